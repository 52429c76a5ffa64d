// CRC32_Calc: the checksum of a whole file, read in blocks through the C
// run-time's streams in binary mode (no line-end translation, 0x1A is data).
#include <squeeze/checksum.h>

#include <cstdio>
#include <memory>
#include <new>

#include "crc_kernel.h"

namespace {

// Reads of this size go straight from the file into the block, and the
// block stays in the processor's second-level cache while it is summed.
// With the folding forms the copy out of the file cache costs more than the
// sum; fewer, larger reads make it cheaper, up to about half that cache.
constexpr size_t kBlock = 512 * 1024;

// The block starts on a page, so that the kernel's copy into it writes
// whole cache lines from the first (a few percent faster than the 16-byte
// alignment of an ordinary allocation).
constexpr std::align_val_t kBlockAlignment{4096};

struct TAlignedFree {
  void operator()(unsigned char* p) const { ::operator delete[](p, kBlockAlignment); }
};

}  // namespace

extern "C" CHECKSUM_API uint32_t CHECKSUM_CALL CRC32_Calc(const char* Path, uint32_t Seed,
                                                          uint32_t Invert) {
  if (Path == nullptr) return checksum::kFailure;
  std::FILE* file = std::fopen(Path, "rb");
  if (file == nullptr) return checksum::kFailure;
  // The reads below are of whole blocks, which an unbuffered stream hands
  // straight to the file; a buffer of its own would cost every call an
  // allocation and a look at the file's block size, and copy nothing less.
  std::setvbuf(file, nullptr, _IONBF, 0);

  // Most files fit in a first block on the stack; only a larger one gets
  // the large block, so that a small file costs no fresh mapping of it.
  // Without memory for that block, the first one serves the whole file.
  unsigned char first[16 * 1024];
  uint32_t r = Seed;
  size_t got = std::fread(first, 1, sizeof first, file);
  r = checksum::Update(r, first, got);
  if (got == sizeof first) {
    std::unique_ptr<unsigned char[], TAlignedFree> heap(
        static_cast<unsigned char*>(::operator new[](kBlock, kBlockAlignment, std::nothrow)));
    unsigned char* const block = heap ? heap.get() : first;
    const size_t size = heap ? kBlock : sizeof first;
    // An unbuffered stream's short read has met the end or a failure
    // already: asking again would cost a request that brings nothing.
    do {
      got = std::fread(block, 1, size, file);
      r = checksum::Update(r, block, got);
    } while (got == size);
  }
  // A read that fails before the end would give the checksum of a prefix;
  // report it like a file that cannot be read.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return checksum::kFailure;
  return checksum::Finish(r, (Invert & 0xFF) != 0);
}
