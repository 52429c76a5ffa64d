/*
 * Turns a failure number into its consequence. Fail stores the number in the thread's I/O result,
 * and HaltOnError reads it back and hands it to RaiseRunError, which throws if a TUnwindingFrame
 * is open on the thread and otherwise shows a message and ends the process. The frame count and
 * the system's code are per thread, so a frame on one thread leaves failures on another fatal.
 */
#include "run_error.h"

#include <cstring>

#include "platform/platform.h"

namespace squeeze {
namespace {

#if defined(_WIN32)
// The Windows DLLs have no error-returning calls: every failure is fatal.
bool FailuresUnwind() { return false; }
int SystemError() { return 0; }
#else
// A count, not a flag: when an inner frame ends, the outer one still unwinds.
thread_local int t_unwindingFrames = 0;
thread_local int t_systemError = 0;
bool FailuresUnwind() { return t_unwindingFrames > 0; }
int SystemError() { return t_systemError; }
#endif

uint32_t CodeAddress(void* address) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

uint32_t& IoResult() {
  uint32_t* slot = platform::ThreadIoResult();
  // Raised directly, since Fail would need the very slot that is missing.
  if (slot == nullptr)
    RaiseRunError(kErrorNoThreadStorage, CodeAddress(__builtin_return_address(0)));
  return *slot;
}

}  // namespace

TUnwindingFrame::TUnwindingFrame() {
#if !defined(_WIN32)
  ++t_unwindingFrames;
#endif
}

TUnwindingFrame::~TUnwindingFrame() {
#if !defined(_WIN32)
  --t_unwindingFrames;
#endif
}

// Nothing runs between storing the failure and its check.
void Fail(uint32_t number, bool system) {
#if !defined(_WIN32)
  // Read first, before a later call could change the system's code.
  t_systemError = system ? platform::LastSystemError() : 0;
#else
  (void)system;
#endif
  IoResult() = number;
  HaltOnError();
  __builtin_unreachable();
}

// Not inlined, so that the return address lies in the caller.
__attribute__((noinline)) void HaltOnError() {
  const uint32_t number = IoResult();
  if (number != 0) RaiseRunError(number, CodeAddress(__builtin_return_address(0)));
}

__attribute__((noinline)) void HaltOutOfMemory() {
  RaiseRunError(kErrorOutOfMemory, CodeAddress(__builtin_return_address(0)));
}

void FormatRunError(char (&message)[30], uint32_t number, uint32_t address) {
  std::memcpy(message, "Runtime error     at 00000000", 30);
  uint32_t n = number & 0xFF;
  int at = 16;  // character 17, counted from 1
  // Right-aligned in three places: 5 follows two extra blanks, 255 fills them.
  do {
    message[at--] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  at = 28;  // character 29
  for (uint32_t a = address; a != 0; a >>= 4) message[at--] = "0123456789ABCDEF"[a & 0xF];
}

void RaiseRunError(uint32_t number, uint32_t address) {
  if (FailuresUnwind()) {
    // The thread goes on, so its next call must start clean.
    if (uint32_t* slot = platform::ThreadIoResult()) *slot = 0;
    throw TCallFailure{number, SystemError()};
  }
  char message[30];
  FormatRunError(message, number, address);
  platform::ShowMessageAndExit(message, number & 0xFF);
}

}  // namespace squeeze
