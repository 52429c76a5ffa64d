/*
 * Gathers a source's successive pieces into one contiguous block.
 */
#include "blocks.h"

#include <cstring>

namespace squeeze {

size_t FillFrom(TByteSource& source, uint8_t* block, size_t capacity, size_t wanted) {
  size_t have = 0;
  while (have < wanted) {
    // Offers all the room left, so one call may bring more than wanted.
    const std::span<const uint8_t> got = source.Next(block + have, capacity - have);
    if (got.empty()) break;
    if (got.data() != block + have) std::memcpy(block + have, got.data(), got.size());
    have += got.size();
  }
  return have;
}

}  // namespace squeeze
