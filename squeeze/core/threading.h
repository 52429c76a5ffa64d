// How many threads one call may run. Calls on several threads are a
// service of the error-returning API, which only the POSIX build carries;
// the Windows DLLs' exports run on their caller's thread alone, and their
// build has no threads of the standard library to run pieces with, so
// there every call takes the one-thread path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace squeeze {

#ifdef SQUEEZE_THREADED_CALLS
inline constexpr bool kThreadedCalls = true;
#else
inline constexpr bool kThreadedCalls = false;
#endif

// How many threads a call may run and how large its pieces are. A call
// runs on its calling thread alone for Threads 0 or 1, and for a source of
// fewer than kPiecesForThreads pieces. PieceBytes is smaller only in tests.
struct TThreading {
  unsigned Threads = 1;
  size_t PieceBytes = size_t{512} * 1024;
};
inline constexpr uint64_t kPiecesForThreads = 8;

// Whether a source of `size` bytes (kLengthNotKnown: not known) is worked
// on in pieces on several threads.
inline bool UsesPieces(const TThreading& threading, uint64_t size) {
  return kThreadedCalls && threading.Threads > 1 && size != UINT64_MAX &&
         size >= kPiecesForThreads * threading.PieceBytes;
}

}  // namespace squeeze
