// The checksum register's forms in the 32-bit build: the folding form (its
// 32-bit code path) and the portable one against the byte loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crc_kernel.h"

namespace {

uint32_t ByteLoop(uint32_t r, const std::vector<uint8_t>& data, size_t n) {
  for (size_t i = 0; i < n; ++i)
    r = ((r << 8) | data[i]) ^ checksum::TableEntry(static_cast<uint8_t>(r >> 24));
  return r;
}

TEST(ChecksumForms, MatchTheByteLoop) {
  std::mt19937 rng(3);
  for (const size_t n : {size_t{0}, size_t{127}, size_t{128}, size_t{1024}, size_t{1153},
                         size_t{100000}, size_t{1} << 20}) {
    std::vector<uint8_t> data(n);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (const uint32_t seed : {0u, 0xFFFFFFFFu, 0x12345678u}) {
      const uint32_t expected = ByteLoop(seed, data, n);
      EXPECT_EQ(checksum::Update(seed, data.data(), n), expected) << n;
      EXPECT_EQ(checksum::UpdatePortable(seed, data.data(), n), expected) << n;
      if (checksum::HasFolding()) {
        const size_t folded = n - n % checksum::kFoldBlock;
        EXPECT_EQ(checksum::UpdateFolded(seed, data.data(), folded), ByteLoop(seed, data, folded))
            << n;
      }
    }
  }
}

}  // namespace
