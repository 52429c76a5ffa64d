/*
 * Checks how the flags word is put together and taken apart, and how a packed file's header and
 * count table look as bytes. The header tests write through PutHeader and compare with literal
 * bytes or lengths, or read bytes back through ReadHeader, the step unpacking uses. Reading from
 * literals as well covers tables that the writing tests do not produce.
 */
#include <gtest/gtest.h>

#include <string>

#include "coding_support.h"
#include "golden_set.h"
#include "core/unpack.h"
#include "huffman/format.h"

namespace {

using namespace squeeze;

// Bit 15 marks a table of all 256 values and bits 14 to 12 hold the fill bits: true with 3 gives
// 0x8000 + 0x3000 = 0xB000.
TEST(Flags, MakeAndSplit) {
  EXPECT_EQ(MakeFlags(false, 3), 0x3000);
  EXPECT_EQ(MakeFlags(true, 3), 0xB000);
  EXPECT_EQ(MakeFlags(false, 0), 0x0000);
  EXPECT_EQ(MakeFlags(true, 7), 0xF000);
  EXPECT_EQ(SplitFlags(0xB000), 3);
  EXPECT_EQ(SplitFlags(0x3000), 3);
  EXPECT_EQ(SplitFlags(0x8000), 0);
  EXPECT_EQ(SplitFlags(0x7000), 7);
  EXPECT_EQ(SplitFlags(0x3FFF), 3);  // bits 11..0 are ignored
  EXPECT_TRUE(HasAllSymbols(0x8FFF));
  EXPECT_FALSE(HasAllSymbols(0x7FFF));
}

// Header and table put into bytes, and read back by the header step of
// unpacking, which must take exactly their bytes.
class HeaderFile : public ::testing::Test {
 protected:
  std::string Write(const TPackHeader& header, const TFreqTable& counts) {
    uint8_t bytes[kLongestHeaderLength];
    return std::string(reinterpret_cast<const char*>(bytes), PutHeader(bytes, header, counts));
  }
  void Read(const std::string& bytes, TPackHeader& header, TFreqTable& counts) {
    // The expected length comes from the header just read, so a reader that stops early or runs on
    // into the stream fails here.
    test::TStringSource source(bytes);
    ReadHeader(source, header, counts);
    EXPECT_EQ(source.Taken(), static_cast<size_t>(HeaderLength(header)));
  }
};

TPackHeader Header(uint16_t flags, uint32_t checksum, uint8_t lastSymbol) {
  TPackHeader h{{'K', 'W', 'Z', '!'}, flags, checksum, lastSymbol};
  return h;
}

TEST_F(HeaderFile, AbcHeaderBytes) {
  TFreqTable counts{};
  counts['a'] = counts['b'] = counts['c'] = 1;
  // The worked example's packed file without its one byte of stream.
  EXPECT_EQ(Write(Header(0x3000, 0x96AC8C94, 2), counts), test::kAbcPacked.substr(0, 23));
}

TEST_F(HeaderFile, LengthsByNumberOfValues) {
  struct TCase {
    int Values;
    size_t Length;
  };
  // Up to 255 values take 11 + 4n bytes, so 3 give 23. All 256 take 10 + 256 * 3 = 778, as the
  // value bytes and the last-entry byte are left out.
  for (const TCase& c : {TCase{1, 15}, TCase{2, 19}, TCase{3, 23}, TCase{255, 1031}, TCase{256, 778}}) {
    TFreqTable counts{};
    // Counts start at 1 so that no value drops out of the table.
    for (int v = 0; v < c.Values; ++v) counts[v] = v + 1;
    const bool all = c.Values == 256;
    const TPackHeader written =
        Header(MakeFlags(all, 5), 0x01020304, static_cast<uint8_t>(c.Values - 1));
    const std::string bytes = Write(written, counts);
    EXPECT_EQ(bytes.size(), c.Length) << c.Values;

    TPackHeader header;
    TFreqTable read;
    Read(bytes, header, read);
    EXPECT_EQ(read, counts);
    EXPECT_EQ(header.Flags, written.Flags);
    EXPECT_EQ(header.Checksum, 0x01020304u);
    EXPECT_EQ(header.LastSymbol, c.Values - 1);
  }
}

TEST_F(HeaderFile, LargestStoredCount) {
  TFreqTable counts{};
  // 2^24 - 1, the most that three bytes hold.
  counts[9] = 16777215;
  const std::string bytes = Write(Header(0, 0, 0), counts);
  EXPECT_EQ(bytes.substr(11), std::string("\x09\xFF\xFF\xFF", 4));
  TPackHeader header;
  TFreqTable read;
  Read(bytes, header, read);
  EXPECT_EQ(read[9], 16777215u);
}

TEST_F(HeaderFile, EmptyTableIsOneZeroEntry) {
  const std::string bytes = Write(Header(0, 0xAC0D09D2, 0), TFreqTable{});
  EXPECT_EQ(bytes, std::string("KWZ!\x00\x00\xD2\x09\x0D\xAC\x00\x00\x00\x00\x00", 15));
}

TEST_F(HeaderFile, ReadingTakesTheTableAsItIs) {
  // A flag-clear table naming 'x' twice: the later count wins.
  TPackHeader header;
  // Left unset on purpose of the comparison below: reading must also zero the values the table
  // does not name.
  TFreqTable counts;
  Read(std::string("KWZ!\x00\x00\x00\x00\x00\x00\x01x\x05\x00\x00x\x07\x00\x00", 19), header,
       counts);
  TFreqTable expected{};
  expected['x'] = 7;
  EXPECT_EQ(counts, expected);
  // Whatever the magic, the all-symbols flag means 256 three-byte counts.
  std::string all("XXXX\x00\x80\x00\x00\x00\x00", 10);
  for (int v = 0; v < 256; ++v) all += std::string{static_cast<char>(v), 0, 0};
  Read(all, header, counts);
  // These bytes hold no last entry, so reading has to supply 255 itself.
  EXPECT_EQ(header.LastSymbol, 255);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(counts[v], static_cast<uint64_t>(v));
}

}  // namespace
