/*
 * Runs the packer and unpacker over two blocks of the caller's memory. Each call builds an input
 * over the source and an output over the destination and hands both to Pack or Unpack. The input
 * refuses to open when the two blocks overlap, and otherwise gives out successive views of the
 * source. The output places each block behind the last and keeps its running total in the caller's
 * own variable.
 */
#include "memory_frame.h"

#include <cstring>
#include <functional>

#include "core/pack.h"
#include "core/unpack.h"
#include "run_error.h"

namespace squeeze {
namespace {

// The caller's bytes, given in blocks of their own memory: nothing is
// copied on their way to the coders.
class TMemoryBytes {
 public:
  explicit TMemoryBytes(std::span<const uint8_t> bytes) : Bytes(bytes) {}
  std::span<const uint8_t> Next(size_t capacity) {
    // The view is cut to what is left: with 10 bytes, At = 8 and capacity 4 it holds 2. At the end
    // it is empty.
    const std::span<const uint8_t> block = Bytes.subspan(At, std::min(capacity, Bytes.size() - At));
    At += block.size();
    return block;
  }
  uint64_t Left() const { return Bytes.size() - At; }
  void Restart() { At = 0; }
  std::span<const uint8_t> All() const { return Bytes; }

 private:
  std::span<const uint8_t> Bytes;
  size_t At = 0;
};

// Whether two blocks share a byte: then the destination would overwrite
// the source as it is read, as a file packed onto itself would.
bool Overlap(std::span<const uint8_t> a, std::span<uint8_t> b) {
  if (a.empty() || b.empty()) return false;
  // The blocks may belong to unrelated arrays, where the built-in < promises no order; std::less
  // orders any two pointers. The ends are exclusive, so blocks that merely touch do not overlap.
  const std::less<const uint8_t*> before;
  return before(a.data(), b.data() + b.size()) && before(b.data(), a.data() + a.size());
}

class TMemoryPackInput final : public TPackInput {
 public:
  TMemoryPackInput(std::span<const uint8_t> bytes, std::span<uint8_t> dest)
      : Bytes(bytes), Dest(dest) {}
  bool Open() override { return !Overlap(Bytes.All(), Dest); }
  std::span<const uint8_t> Next(uint8_t*, size_t capacity) override { return Bytes.Next(capacity); }
  uint64_t Expected() const override { return Bytes.Left(); }
  bool EncodesHeldBytes() const override { return true; }
  void Restart() override { Bytes.Restart(); }
  // The caller's bytes do not change while the call reads them.
  bool MayChange() const override { return false; }

 private:
  TMemoryBytes Bytes;
  std::span<uint8_t> Dest;
};

class TMemoryUnpackInput final : public TUnpackInput {
 public:
  TMemoryUnpackInput(std::span<const uint8_t> bytes, std::span<uint8_t> dest)
      : Bytes(bytes), Dest(dest) {}
  bool Open() override { return !Overlap(Bytes.All(), Dest); }
  std::span<const uint8_t> Next(uint8_t*, size_t capacity) override { return Bytes.Next(capacity); }
  uint64_t Expected() const override { return Bytes.Left(); }

 private:
  TMemoryBytes Bytes;
  std::span<uint8_t> Dest;
};

class TMemoryOutput final : public TOutput {
 public:
  TMemoryOutput(std::span<uint8_t> dest, size_t& written) : Dest(dest), Written(written) {
    // Cleared before any input is opened, so a refused overlap reports 0 bytes.
    Written = 0;
  }
  void Write(std::span<const uint8_t> bytes) override {
    // Written never exceeds Dest.size(), so the subtraction cannot wrap. Fail must not return, as
    // the copy below relies on this check.
    if (bytes.size() > Dest.size() - Written) Fail(kErrorDestinationTooSmall);
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(Dest.data() + Written, bytes.data(), bytes.size());
    Written += bytes.size();
  }

 private:
  std::span<uint8_t> Dest;
  size_t& Written;
};

}  // namespace

uint8_t PackBuffer(std::span<uint8_t> dest, std::span<const uint8_t> source, size_t& written,
                   const TThreading& threading) {
  TMemoryPackInput in(source, dest);
  TMemoryOutput out(dest, written);
  return Pack(in, out, threading);
}

uint8_t UnpackBuffer(std::span<uint8_t> dest, std::span<const uint8_t> source, size_t& written,
                     const TThreading& threading) {
  TMemoryUnpackInput in(source, dest);
  TMemoryOutput out(dest, written);
  return Unpack(in, out, threading);
}

void ReadHeaderBuffer(std::span<const uint8_t> source, TPackHeader& header, TFreqTable& counts) {
  // With an empty destination Overlap is false, so Open accepts any source.
  TMemoryUnpackInput in(source, {});
  ReadHeader(in, header, counts);
}

}  // namespace squeeze
