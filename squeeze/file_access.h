// File access: the only way the packing library reaches a file. Only the
// frames over paths and descriptors use it; the coders work on memory.
//
// Every operation checks its own outcome: a failure is the fatal run-time
// error (run_error.h) and never comes back to the caller.
//
// Writes are not buffered: each is one request to the operating system
// (repeated only when the system moves fewer bytes than asked), so every
// byte handed to WriteBytes is in the file when it returns. Reads are one
// request each, into blocks the callers choose, and a regular file known
// to be at its end is not asked again. Besides, a large destination has
// room set aside ahead of its writes, a hint to the file system whose
// refusal changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace squeeze {

// A path as the host passed it: its characters and its stored length.
struct TPathArg {
  const char* Chars;  // nullptr for the empty string
  uint32_t Length;
};

// The path as the file layer opens it: its stored length of characters
// and a NUL, or the fatal run-time error when it is empty (3) or longer
// than the name buffer (206).
struct TFileName {
  char Chars[platform::kMaxPathLength + 1];
};
void MakeFileName(TFileName& name, TPathArg path);

class TGuardedFile;

void OpenRead(TGuardedFile& file, const TFileName& name);
void OpenRead(TGuardedFile& file, TPathArg path);
void OpenWrite(TGuardedFile& file, TPathArg path);
// A descriptor the host opened: used as it stands, never closed here.
void AdoptForReading(TGuardedFile& file, platform::TFileHandle handle);
void AdoptForWriting(TGuardedFile& file, platform::TFileHandle handle);
// Error 132 unless the open file is a regular file, which Rewind needs.
void RequireRegularFile(const TGuardedFile& file);
// Back to the file's first byte, for another pass.
void Rewind(TGuardedFile& file);
// Whether the open file is a regular file, which has a position to move.
bool IsRegularFile(const TGuardedFile& file);
// Moves a regular file's position back by `count` bytes that its reads
// gave: the next reads give them again.
void GiveBack(TGuardedFile& file, uint64_t count);
// Reads up to capacity bytes in one request; 0 only at the end of the file.
size_t ReadBlock(TGuardedFile& file, void* buffer, size_t capacity);
// The bytes a regular file still holds by the size it had when it was
// opened, from where its reads stand; kLengthUnknown for other files and
// for one that has grown past that size.
inline constexpr uint64_t kLengthUnknown = UINT64_MAX;
uint64_t BytesLeft(const TGuardedFile& file);
// Reads a regular file's bytes from `offset` on, until `count` of them or
// its end, on any thread at once: the file's own reads are left as they
// stand. Gives how many it read.
size_t ReadBytesAt(const TGuardedFile& file, uint64_t offset, void* buffer, size_t count);
// Writes all count bytes.
void WriteBytes(TGuardedFile& file, const void* buffer, size_t count);
void CloseFile(TGuardedFile& file);

// True when path names the file that `file` has open (any spelling or link).
bool IsSameFile(const TGuardedFile& file, TPathArg path);
// True when both open files are one file.
bool IsSameFile(const TGuardedFile& file, const TGuardedFile& other);

// The file object: one per file a call works on, local to the call. Its
// state is reached through the functions above only.
class TGuardedFile {
 public:
  TGuardedFile() = default;
  TGuardedFile(const TGuardedFile&) = delete;
  TGuardedFile& operator=(const TGuardedFile&) = delete;
  // Closes what the call opened and did not close itself: a file only read
  // from on an early return, every file when a failure unwinds. Files that
  // were written are closed by CloseFile, whose failure counts. Room set
  // aside past the end is given back here too, also in a descriptor the
  // host handed over, which stays open.
  ~TGuardedFile();

 private:
  friend void OpenRead(TGuardedFile&, const TFileName&);
  friend void OpenWrite(TGuardedFile&, TPathArg);
  friend void AdoptForReading(TGuardedFile&, platform::TFileHandle);
  friend void AdoptForWriting(TGuardedFile&, platform::TFileHandle);
  friend void RequireRegularFile(const TGuardedFile&);
  friend void Rewind(TGuardedFile&);
  friend bool IsRegularFile(const TGuardedFile&);
  friend void GiveBack(TGuardedFile&, uint64_t);
  friend size_t ReadBlock(TGuardedFile&, void*, size_t);
  friend uint64_t BytesLeft(const TGuardedFile&);
  friend size_t ReadBytesAt(const TGuardedFile&, uint64_t, void*, size_t);
  friend void WriteBytes(TGuardedFile&, const void*, size_t);
  friend void CloseFile(TGuardedFile&);
  friend bool IsSameFile(const TGuardedFile&, TPathArg);
  friend bool IsSameFile(const TGuardedFile&, const TGuardedFile&);
  friend struct TFileSteps;

  platform::TFileHandle Handle{};
  bool IsOpen = false;
  bool OwnsHandle = true;  // false for a descriptor the host handed over
  char Name[platform::kMaxPathLength + 1] = {};
  // What one query told of the file when it was opened or adopted: the
  // type, size and identity that the checks and the reads below go by.
  platform::TFileFacts Facts{};
  // A regular file ends once the bytes taken from it, counted in Position
  // from where reading began, reach the size the query saw with a read
  // that came up short: see ReadFromFile.
  bool EndKnown = false;
  bool AtEnd = false;
  uint64_t Position = 0;
  // A file opened for writing has room set aside ahead of its writes, a
  // step at a time once it has grown past the first; what is left past its
  // end is given back when it is closed or the call leaves it.
  bool Reserving = false;
  uint64_t Base = 0;  // where the writes began
  bool BaseKnown = true;
  uint64_t Written = 0;
  uint64_t Reserved = 0;
};

}  // namespace squeeze
