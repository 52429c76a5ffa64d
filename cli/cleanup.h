// What a signal that ends the tool must not leave behind: the temporary
// names of outputs in the making. Every signal whose default action ends
// the process removes them first; SIGXFSZ is ignored instead, so that a
// write past a file-size limit fails ("file too large") for that one file
// and the batch goes on.
//
// A name is remembered before it is made, and a signal cannot come between
// its making and its being remembered: on the thread that makes it, the
// signals wait meanwhile; a handler on another thread waits until the
// making is over before it removes what is remembered, and once the tool is
// ending no name is made any more.
#pragma once

#include <signal.h>

namespace cli {

// Sets up the handlers; signals that the caller ignores (nohup, a
// background job) stay ignored, and those whose default is not to end the
// process keep it.
void InstallSignalCleanup();

// While it lives, the calling thread (and every thread it starts
// meanwhile, which inherits its mask) holds back the signals that end the
// tool and come from outside it, so that these reach the thread that
// started the tool. Those that a thread brings on itself (a fault, a write
// to a pipe without a reader, abort) still reach that thread.
class TOutsideSignalsHeld {
 public:
  TOutsideSignalsHeld();
  ~TOutsideSignalsHeld();
  TOutsideSignalsHeld(const TOutsideSignalsHeld&) = delete;
  TOutsideSignalsHeld& operator=(const TOutsideSignalsHeld&) = delete;

 private:
  sigset_t Previous;
};

// The making of one temporary name; MakeTemporary below is its use.
class TNameInTheMaking {
 public:
  // Remembers `name` in the folder `dirFd`; Slot() is -1 with errno set
  // when nothing may be made (the tool is ending: ECANCELED; every slot is
  // taken: EMFILE; the name is too long: ENAMETOOLONG).
  TNameInTheMaking(int dirFd, const char* name);
  ~TNameInTheMaking();
  TNameInTheMaking(const TNameInTheMaking&) = delete;
  TNameInTheMaking& operator=(const TNameInTheMaking&) = delete;
  int Slot() const { return Taken; }
  // The slot for ForgetTemporary when the name was made; else forgets it
  // and gives -1. errno is left as it was.
  int KeepIfMade(bool made);

 private:
  sigset_t Previous;
  int Taken = -1;
};

// Runs `make`, which creates the name `name` in the folder `dirFd` and
// returns a descriptor or 0, or a negative number with errno set when it
// made nothing; `slot` gets the slot for ForgetTemporary. Until forgotten,
// a signal that ends the tool removes the name.
template <typename Make>
int MakeTemporary(int dirFd, const char* name, int& slot, Make make) {
  TNameInTheMaking making(dirFd, name);
  if (making.Slot() < 0) {
    slot = -1;
    return -1;
  }
  const int result = make();
  slot = making.KeepIfMade(result >= 0);
  return result;
}

// Once the name of `slot` is gone (removed, or renamed to the final name),
// it is no longer removed by a signal. A negative slot is nothing.
void ForgetTemporary(int slot);

}  // namespace cli
