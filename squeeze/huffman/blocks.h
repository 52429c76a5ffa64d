// Where the coders take their bytes from and give them to: a source of
// blocks and a sink of blocks, whatever lies behind them (a file, a
// descriptor, memory). The coders never learn which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace squeeze {

inline constexpr uint64_t kLengthNotKnown = UINT64_MAX;

class TByteSource {
 public:
  // The next bytes in order, at most `capacity` of them: either read into
  // `block` or, where the source holds them already (memory), its own. An
  // empty block only at the end. The bytes stay valid until the next call.
  virtual std::span<const uint8_t> Next(uint8_t* block, size_t capacity) = 0;
  // How many bytes the source still expects to give (a regular file's rest
  // by its size), or kLengthNotKnown: a hint for block sizes, no limit.
  virtual uint64_t Expected() const { return kLengthNotKnown; }

 protected:
  ~TByteSource() = default;
};

class TByteSink {
 public:
  // Takes all of `bytes`, in order.
  virtual void Write(std::span<const uint8_t> bytes) = 0;

 protected:
  ~TByteSink() = default;
};

// Up to `capacity` bytes of the source into `block` until it holds
// `wanted` of them or the source ends; gives how many it holds.
size_t FillFrom(TByteSource& source, uint8_t* block, size_t capacity, size_t wanted);

}  // namespace squeeze
