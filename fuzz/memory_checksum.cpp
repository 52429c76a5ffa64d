// CRC32_Calc over the files in memory: the checksum library as the fuzz
// targets bind it, with the kernel of the real one.
#include <squeeze/checksum.h>

#include "crc_kernel.h"
#include "memory_files.h"

extern "C" uint32_t CRC32_Calc(const char* Path, uint32_t Seed, uint32_t Invert) {
  if (Path == nullptr) return checksum::kFailure;
  const fuzz::TBytes* file = fuzz::FindFile(Path);
  if (file == nullptr) return checksum::kFailure;
  const uint32_t r = checksum::Update(Seed, file->data(), file->size());
  return checksum::Finish(r, (Invert & 0xFF) != 0);
}
