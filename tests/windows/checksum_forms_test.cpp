// The checksum register's forms in the 32-bit build: each folding form (its
// 32-bit code path) and the portable one against the byte loop, and the
// form that Update picks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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
  for (const checksum::TFoldingFormInfo& f : checksum::kFoldingForms)
    if (!f.Available())
      std::printf("this processor has no %s folding form; it is not run\n", f.Name);
  std::mt19937 rng(3);
  // Around the 128-byte blocks, the 512-byte spans and the folding minimum.
  for (const size_t n : {size_t{0}, size_t{127}, size_t{128}, size_t{255}, size_t{256},
                         size_t{511}, size_t{512},
                         size_t{640}, size_t{1024}, size_t{1153}, size_t{1407}, size_t{100000},
                         size_t{1} << 20}) {
    std::vector<uint8_t> data(n);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (const uint32_t seed : {0u, 0xFFFFFFFFu, 0x12345678u}) {
      const uint32_t expected = ByteLoop(seed, data, n);
      EXPECT_EQ(checksum::Update(seed, data.data(), n), expected) << n;
      EXPECT_EQ(checksum::UpdatePortable(seed, data.data(), n), expected) << n;
      const size_t folded = n - n % checksum::kFoldBlock;
      for (const checksum::TFoldingFormInfo& f : checksum::kFoldingForms) {
        if (!f.Available()) continue;
        EXPECT_EQ(f.Update(seed, data.data(), folded), ByteLoop(seed, data, folded))
            << f.Name << " " << n;
      }
    }
  }
}

TEST(ChecksumForms, UpdateFoldsWithTheWidestFormThereIs) {
  const checksum::FoldingForm widest = checksum::HasWideFolding() ? checksum::UpdateFoldedWide
                                       : checksum::HasFolding()   ? checksum::UpdateFolded
                                                                  : nullptr;
  EXPECT_EQ(checksum::ChosenFolding(), widest);
}

}  // namespace
