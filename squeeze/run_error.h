// Run-time errors: the numbers of the library's failures, and the frames
// that turn a failure into the fatal run-time error or into a status.
//
// No failure ever comes back to the packing logic. A failure is stored in
// the calling thread's I/O result and checked at once (HaltOnError); a
// nonzero result is the fatal run-time error, which shows
// "Runtime error NNN at XXXXXXXX" and ends the process with exit status NNN.
//
// A call of the error-returning API (api.h) runs inside a TUnwindingFrame:
// there the same failure throws TCallFailure instead, which unwinds to the
// frame, releasing everything the call held on the way. The coders know
// none of this: an allocation of theirs that fails throws std::bad_alloc,
// which the frames turn into error 203 (RunFatal, and the API's frame).
#pragma once

#include <cstdint>
#include <new>

namespace squeeze {

// Error numbers that come from the library itself; the others are the
// operating system's (platform.h).
inline constexpr uint32_t kErrorReadPastEnd = 100;
inline constexpr uint32_t kErrorShortWrite = 101;
inline constexpr uint32_t kErrorFileNotOpen = 103;
// A destination in memory that cannot hold the output.
inline constexpr uint32_t kErrorDestinationTooSmall = 122;
// A descriptor handed to a call that must read its source twice.
inline constexpr uint32_t kErrorNotRegularFile = 132;
inline constexpr uint32_t kErrorOutOfMemory = 203;
inline constexpr uint32_t kErrorNoThreadStorage = 226;

// The failure that ends an error-returning call: the fatal run-time error's
// number, and the operating system's own code behind it (0 if none).
struct TCallFailure {
  uint32_t Number;
  int SystemError;
};

// While one lives on the calling thread, failures throw TCallFailure.
class TUnwindingFrame {
 public:
  TUnwindingFrame();
  ~TUnwindingFrame();
  TUnwindingFrame(const TUnwindingFrame&) = delete;
  TUnwindingFrame& operator=(const TUnwindingFrame&) = delete;
};

// Stores the failure `number` (never 0) in the thread's I/O result and
// checks it at once. `system` says whether the number came from the
// operating system, whose own code then goes with it.
[[noreturn]] void Fail(uint32_t number, bool system = false);

// The fatal run-time error if the calling thread's I/O result is nonzero.
void HaltOnError();

// The fatal run-time error 203.
[[noreturn]] void HaltOutOfMemory();

// Ends the process with the fatal run-time error `number` (reduced to its
// low 8 bits); `address` is the code address shown in the message. Inside
// a TUnwindingFrame it throws TCallFailure instead.
[[noreturn]] void RaiseRunError(uint32_t number, uint32_t address);

// Writes "Runtime error NNN at XXXXXXXX" and its NUL into message.
void FormatRunError(char (&message)[30], uint32_t number, uint32_t address);

// The exports' frame: runs body, and a failed allocation of the coders
// (std::bad_alloc) is the fatal run-time error 203. Nothing else is thrown
// outside an unwinding frame.
template <typename Body>
auto RunFatal(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    HaltOutOfMemory();
  }
}

}  // namespace squeeze
