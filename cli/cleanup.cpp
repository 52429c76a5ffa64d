#include "cleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace cli {
namespace {

// Fixed storage, so that the handler needs nothing but unlinkat(). One
// slot per job at a time suffices; there are more jobs than that only past
// the cap on jobs.
constexpr int kSlots = 512;

struct TSlot {
  std::atomic<int> Used{0};  // 0 free, 2 being filled in, 1 to remove
  int DirFd = -1;
  char Name[NAME_MAX + 1] = {};
};

TSlot g_slots[kSlots];

void RemoveRemembered() {
  for (TSlot& slot : g_slots)
    if (slot.Used.load(std::memory_order_acquire) == 1) unlinkat(slot.DirFd, slot.Name, 0);
}

void OnSignal(int number) {
  RemoveRemembered();
  signal(number, SIG_DFL);
  raise(number);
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

}  // namespace

void InstallSignalCleanup() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, nullptr);
  struct sigaction handler {};
  handler.sa_handler = OnSignal;
  sigfillset(&handler.sa_mask);
  for (int number = 1; number <= SIGRTMAX; ++number) {
    if (number == SIGXFSZ || !EndsTheProcess(number)) continue;
    struct sigaction previous;
    // The threads library keeps some real-time signals for itself: those
    // refuse to be asked about.
    if (sigaction(number, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) continue;
    sigaction(number, &handler, nullptr);
  }
}

int RememberTemporary(int dirFd, const char* name) {
  const size_t length = std::strlen(name);
  if (length > NAME_MAX) return -1;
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
  return -1;
}

void ForgetTemporary(int slot) {
  if (slot >= 0) g_slots[slot].Used.store(0, std::memory_order_release);
}

}  // namespace cli
