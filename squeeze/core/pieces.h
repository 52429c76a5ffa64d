// Pieces of one call on several threads. The calling thread begins the
// pieces in order (reads them, or lays out where a thread that works on
// one reads it), up to a bounded number are under way at a time, the
// other threads work on them, and the calling thread takes the finished
// ones back in order: writes stay on the calling thread and in order.
//
// A failure on any thread stops the others: every thread is joined before
// the failure goes on from the calling thread as the call's own, and no
// piece is taken back after it.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "run_error.h"
#include "threading.h"

namespace squeeze {

// The pool of one call: TPiece is the state of a piece, from its reading
// to its taking back, with a Sequence member that the pool sets to its
// place in the order. Work may run on any thread;
// AwaitBefore and Publish chain a value from each piece to the next
// (piece n may wait for what piece n - 1 published, which is always
// under way or done).
template <typename TPiece>
class TPiecePool {
 public:
  // Room for `slots` pieces under way (2 at least), on up to `threads`
  // threads.
  TPiecePool(unsigned threads, size_t slots) : Slots(std::max<size_t>(slots, 2)) {
    try {
      Workers.reserve(threads - 1);
      for (unsigned t = 1; t < threads; ++t) Workers.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) {
      // The system has no more threads to give: the call goes on with
      // those it has, on the calling thread alone if none.
    } catch (...) {
      JoinAll();
      throw;
    }
  }
  ~TPiecePool() { JoinAll(); }
  TPiecePool(const TPiecePool&) = delete;
  TPiecePool& operator=(const TPiecePool&) = delete;

  // Runs the pieces, `inFlight` at most under way (2 to the room): read(piece)
  // fills the next one (false at the end), work(piece) works on it,
  // take(piece) takes it back, in order. read and take run on the calling
  // thread. A pool runs its passes one after the other.
  template <typename Read, typename Work, typename Take>
  void Run(size_t inFlight, Read read, Work work, Take take) {
    {
      std::lock_guard lock(Mutex);
      RunWork = [&](TPiece& piece) { work(piece); };
      Issued = 0;
      Carried.clear();
    }
    try {
      RunPieces(std::clamp<size_t>(inFlight, 2, Slots.size()), read, take);
    } catch (...) {
      // No thread may still work with what the caller's functions hold.
      JoinAll();
      throw;
    }
  }

  // The value that the piece before `sequence` published; `first` for the
  // first piece.
  uint64_t AwaitBefore(uint64_t sequence, uint64_t first) {
    if (sequence == 0) return first;
    std::unique_lock lock(Mutex);
    Changed.wait(lock, [&] { return Stopping || Carried.contains(sequence - 1); });
    if (Stopping) throw TStopped{};
    const uint64_t value = Carried.at(sequence - 1);
    Carried.erase(sequence - 1);
    return value;
  }
  void Publish(uint64_t sequence, uint64_t value) {
    std::lock_guard lock(Mutex);
    Carried.emplace(sequence, value);
    Changed.notify_all();
  }

 private:
  enum class TState { Free, Ready, Working, Done };
  struct TSlot {
    TPiece Piece{};
    TState State = TState::Free;
  };
  // Thrown to a piece that waits while the pool stops.
  struct TStopped {};

  template <typename Read, typename Take>
  void RunPieces(size_t inFlight, Read& read, Take& take) {
    bool more = true;
    uint64_t taken = 0;
    for (;;) {
      while (more && Issued - taken < inFlight) {
        TSlot& slot = Slots[Issued % Slots.size()];
        if (!read(slot.Piece)) {
          more = false;
          break;
        }
        std::lock_guard lock(Mutex);
        slot.State = TState::Ready;
        slot.Piece.Sequence = Issued++;
        Changed.notify_all();
      }
      if (taken == Issued) break;
      TSlot& next = Slots[taken % Slots.size()];
      AwaitDone(next);
      take(next.Piece);
      std::lock_guard lock(Mutex);
      next.State = TState::Free;
      ++taken;
    }
  }

  // Waits until `slot` is done (working on the pieces itself where no
  // other thread could be started); a failure anywhere goes on from here.
  void AwaitDone(TSlot& slot) {
    std::unique_lock lock(Mutex);
    for (;;) {
      if (Failure) {
        const std::exception_ptr failure = Failure;
        lock.unlock();
        Stop();
        std::rethrow_exception(failure);
      }
      if (slot.State == TState::Done) return;
      if (TSlot* ready = Workers.empty() ? FirstReady() : nullptr) {
        WorkOn(*ready, lock);
        continue;
      }
      Changed.wait(lock);
    }
  }

  void Serve() {
    // A failure of the library's own on this thread unwinds to here.
    TUnwindingFrame frame;
    std::unique_lock lock(Mutex);
    while (!Stopping) {
      if (TSlot* ready = FirstReady()) {
        WorkOn(*ready, lock);
        continue;
      }
      Changed.wait(lock);
    }
  }

  // The ready piece that was read first: pieces are begun in order, so
  // the one that a piece waits for is always under way.
  TSlot* FirstReady() {
    TSlot* first = nullptr;
    for (TSlot& slot : Slots)
      if (slot.State == TState::Ready && (first == nullptr || slot.Piece.Sequence < first->Piece.Sequence))
        first = &slot;
    return first;
  }

  void WorkOn(TSlot& slot, std::unique_lock<std::mutex>& lock) {
    slot.State = TState::Working;
    lock.unlock();
    std::exception_ptr failure;
    try {
      RunWork(slot.Piece);
    } catch (const TStopped&) {
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    slot.State = TState::Done;
    if (failure && !Failure) {
      Failure = failure;
      Stopping = true;
    }
    Changed.notify_all();
  }

  void Stop() {
    std::lock_guard lock(Mutex);
    Stopping = true;
    Changed.notify_all();
  }

  void JoinAll() {
    Stop();
    for (std::thread& worker : Workers)
      if (worker.joinable()) worker.join();
  }

  std::vector<TSlot> Slots;
  std::function<void(TPiece&)> RunWork;
  std::mutex Mutex;
  std::condition_variable Changed;
  std::map<uint64_t, uint64_t> Carried;
  std::exception_ptr Failure;
  bool Stopping = false;
  uint64_t Issued = 0;
  // Last: started once everything above is set up, joined first.
  std::vector<std::thread> Workers;
};

}  // namespace squeeze
