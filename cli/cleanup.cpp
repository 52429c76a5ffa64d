#include "cleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace cli {
namespace {

// Fixed storage, so that the handler needs nothing but unlinkat(). A job
// holds two names at most (an output's and, for a moment, a spool's), and
// there are 256 jobs at most.
constexpr int kSlots = 512;

struct TSlot {
  std::atomic<int> Used{0};  // 0 free, 2 being filled in, 1 to remove
  int DirFd = -1;
  char Name[NAME_MAX + 1] = {};
};

TSlot g_slots[kSlots];

// Set when a signal is ending the tool: no name is made from then on.
std::atomic<bool> g_ending{false};
// The names being made, on any thread.
std::atomic<int> g_making{0};
// A handler may only touch what needs no lock.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// The signals that the handler takes, and those of them that come from
// outside; both are filled in before any thread starts.
sigset_t g_handled;
sigset_t g_outside;

void RemoveRemembered() {
  for (TSlot& slot : g_slots)
    if (slot.Used.load(std::memory_order_acquire) == 1) unlinkat(slot.DirFd, slot.Name, 0);
}

void OnSignal(int number) {
  // The signal raised again stays blocked until the handler returns, so
  // the handler does return, and like every handler leaves errno as the
  // interrupted code had it.
  const int interrupted = errno;
  // A maker on another thread counts itself in before it looks at the
  // flag, in one order with this: either it sees the tool ending and makes
  // nothing, or it is counted here, and the count falls only once its name
  // is made and remembered (or forgotten, when the making failed).
  g_ending.store(true);
  while (g_making.load() != 0) poll(nullptr, 0, 1);
  RemoveRemembered();
  signal(number, SIG_DFL);
  raise(number);
  errno = interrupted;
}

// Signals whose default action is to go on (or that cannot be caught).
bool EndsTheProcess(int number) {
  switch (number) {
    case SIGKILL: case SIGSTOP: case SIGCHLD: case SIGCONT: case SIGTSTP:
    case SIGTTIN: case SIGTTOU: case SIGURG: case SIGWINCH:
      return false;
    default:
      return true;
  }
}

// Signals that a thread brings on itself, and that go to that thread.
bool ComesFromTheThread(int number) {
  switch (number) {
    case SIGSEGV: case SIGBUS: case SIGFPE: case SIGILL: case SIGTRAP: case SIGSYS:
    case SIGPIPE: case SIGABRT:
      return true;
    default:
      return false;
  }
}

int RememberTemporary(int dirFd, const char* name) {
  const size_t length = std::strlen(name);
  if (length > NAME_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    // Claimed (2) while it is filled in, so that the handler skips it.
    if (!g_slots[i].Used.compare_exchange_strong(expected, 2, std::memory_order_acquire))
      continue;
    g_slots[i].DirFd = dirFd;
    std::memcpy(g_slots[i].Name, name, length + 1);
    g_slots[i].Used.store(1, std::memory_order_release);
    return i;
  }
  errno = EMFILE;
  return -1;
}

}  // namespace

void InstallSignalCleanup() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, nullptr);
  struct sigaction handler {};
  handler.sa_handler = OnSignal;
  sigfillset(&handler.sa_mask);
  sigemptyset(&g_handled);
  sigemptyset(&g_outside);
  for (int number = 1; number <= SIGRTMAX; ++number) {
    if (number == SIGXFSZ || !EndsTheProcess(number)) continue;
    struct sigaction previous;
    // The threads library keeps some real-time signals for itself: those
    // refuse to be asked about.
    if (sigaction(number, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) continue;
    if (sigaction(number, &handler, nullptr) != 0) continue;
    sigaddset(&g_handled, number);
    if (!ComesFromTheThread(number)) sigaddset(&g_outside, number);
  }
}

TOutsideSignalsHeld::TOutsideSignalsHeld() { pthread_sigmask(SIG_BLOCK, &g_outside, &Previous); }

TOutsideSignalsHeld::~TOutsideSignalsHeld() { pthread_sigmask(SIG_SETMASK, &Previous, nullptr); }

TNameInTheMaking::TNameInTheMaking(int dirFd, const char* name) {
  pthread_sigmask(SIG_BLOCK, &g_handled, &Previous);
  g_making.fetch_add(1);
  if (g_ending.load()) {
    errno = ECANCELED;
    return;
  }
  Taken = RememberTemporary(dirFd, name);
}

TNameInTheMaking::~TNameInTheMaking() {
  const int error = errno;
  g_making.fetch_sub(1);
  pthread_sigmask(SIG_SETMASK, &Previous, nullptr);
  errno = error;
}

int TNameInTheMaking::KeepIfMade(bool made) {
  if (made) return Taken;
  const int error = errno;
  ForgetTemporary(Taken);
  Taken = -1;
  errno = error;
  return -1;
}

void ForgetTemporary(int slot) {
  if (slot >= 0) g_slots[slot].Used.store(0, std::memory_order_release);
}

}  // namespace cli
