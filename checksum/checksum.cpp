// CRC32_Calc: the checksum of a whole file, read through the C run-time's
// buffered streams in binary mode (no line-end translation, 0x1A is data).
#include <squeeze/checksum.h>

#include <cstdio>

#include "crc_kernel.h"

extern "C" CHECKSUM_API uint32_t CHECKSUM_CALL CRC32_Calc(const char* Path, uint32_t Seed,
                                                          uint32_t Invert) {
  if (Path == nullptr) return checksum::kFailure;
  std::FILE* file = std::fopen(Path, "rb");
  if (file == nullptr) return checksum::kFailure;

  unsigned char block[128 * 1024];
  uint32_t r = Seed;
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) r = checksum::Update(r, block, got);
  // A read that fails before the end would give the checksum of a prefix;
  // report it like a file that cannot be read.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return checksum::kFailure;
  return checksum::Finish(r, (Invert & 0xFF) != 0);
}
