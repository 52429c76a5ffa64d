#include <gtest/gtest.h>

#include <squeeze/checksum.h>

#include <string>

#include "crc_kernel.h"
#include "reference.h"
#include "test_support.h"

namespace {

using reference::Checksum;

TEST(ChecksumTable, KnownEntries) {
  EXPECT_EQ(checksum::TableEntry(0), 0u);
  EXPECT_EQ(checksum::TableEntry(1), 0x77073096u);
  EXPECT_EQ(checksum::TableEntry(128), 0xEDB88320u);
  EXPECT_EQ(checksum::TableEntry(255), 0x2D02EF8Du);
}

struct TCheckValue {
  std::string Content;
  uint32_t Seed;
  uint32_t Invert;
  uint32_t Expected;
};

void PrintTo(const TCheckValue& c, std::ostream* os) {
  *os << '"' << c.Content << "\" seed " << std::hex << c.Seed << " invert " << c.Invert;
}

class ChecksumOfFile : public test::TTempDirTest, public ::testing::WithParamInterface<TCheckValue> {};

TEST_P(ChecksumOfFile, MatchesCheckValue) {
  const TCheckValue& c = GetParam();
  const std::string name = Path("data");
  test::WriteFile(name, c.Content);
  EXPECT_EQ(CRC32_Calc(name.c_str(), c.Seed, c.Invert), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    CheckValues, ChecksumOfFile,
    ::testing::Values(TCheckValue{"", 0xFFFFFFFF, 1, 0xAC0D09D2}, TCheckValue{"a", 0xFFFFFFFF, 1, 0xC5DE837F},
                      TCheckValue{"abc", 0xFFFFFFFF, 1, 0x96AC8C94},
                      TCheckValue{"123456789", 0xFFFFFFFF, 1, 0xF8F3D43D},
                      TCheckValue{"", 0xFFFFFFFF, 0, 0x53F2F62D}, TCheckValue{"", 0, 0, 0},
                      TCheckValue{"", 0, 1, 0xFFFFFFFF},
                      // only the low 8 bits of Invert count
                      TCheckValue{"", 0xFFFFFFFF, 0x100, 0x53F2F62D}));

class ChecksumFile : public test::TTempDirTest {};

TEST_F(ChecksumFile, ReadsBytesUntranslated) {
  // 1A and CR LF are ordinary data, not an end of file or a line end.
  const std::string data("x\x1A\r\ny\x00z", 7);
  test::WriteFile(Path("binary"), data);
  EXPECT_EQ(CRC32_Calc(Path("binary").c_str(), 0xFFFFFFFF, 1), Checksum(data, 0xFFFFFFFF, true));
}

TEST_F(ChecksumFile, UnreadableFileGivesFailureValue) {
  for (uint32_t seed : {0u, 0x12345678u, 0xFFFFFFFFu})
    for (uint32_t invert : {0u, 1u}) {
      EXPECT_EQ(CRC32_Calc(Path("missing").c_str(), seed, invert), 0xFFFFFFFFu);
      EXPECT_EQ(CRC32_Calc("", seed, invert), 0xFFFFFFFFu);
      EXPECT_EQ(CRC32_Calc(nullptr, seed, invert), 0xFFFFFFFFu);
      EXPECT_EQ(CRC32_Calc(Dir().c_str(), seed, invert), 0xFFFFFFFFu);  // a folder
    }
}

// Files that end at, just after and just before the ends of the blocks
// the reads fill (16 KiB, then 512 KiB at a time), and a large one.
TEST_F(ChecksumFile, FilesOfEverySizeAroundTheBlocksMatchReference) {
  constexpr size_t kFirst = 16 * 1024, kBlock = 512 * 1024;
  for (const size_t n : {kFirst - 1, kFirst, kFirst + 1, kFirst + kBlock - 1, kFirst + kBlock,
                         kFirst + kBlock + 1, kFirst + 2 * kBlock, size_t{3 * 1024 * 1024 + 17}}) {
    const std::string data = test::RandomBytes(n, static_cast<uint32_t>(n));
    test::WriteFile(Path("file"), data);
    EXPECT_EQ(CRC32_Calc(Path("file").c_str(), 0xFFFFFFFF, 1), Checksum(data, 0xFFFFFFFF, true))
        << n;
  }
}

// The block form against the byte loop at every length and alignment that
// the 16-byte steps can meet.
TEST(ChecksumKernel, BlockFormMatchesByteLoop) {
  const std::string data = test::RandomBytes(300, 1);
  for (size_t start = 0; start < 16; ++start)
    for (size_t n = 0; start + n <= data.size(); n += 7) {
      const std::string part = data.substr(start, n);
      const auto* bytes = reinterpret_cast<const uint8_t*>(part.data());
      const uint32_t seed = static_cast<uint32_t>(n * 2654435761u);
      ASSERT_EQ(checksum::Finish(checksum::Update(seed, bytes, part.size()), false),
                Checksum(part, seed, false))
          << "start " << start << " length " << n;
    }
}

}  // namespace

namespace {

// Checksums of pieces taken apart from the register 0 join into the
// checksum of the whole, at every cut, with lengths up to past the
// folding forms' blocks.
TEST(ChecksumKernel, PiecesJoinIntoTheWhole) {
  const std::string data = test::RandomBytes(4096 + 37, 2);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  const uint32_t whole = checksum::Update(0xFFFFFFFFu, bytes, data.size());
  for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, size_t{255}, size_t{256}, size_t{1000},
                     size_t{4096}, data.size()}) {
    const uint32_t front = checksum::Update(0xFFFFFFFFu, bytes, cut);
    const uint32_t back = checksum::Update(0, bytes + cut, data.size() - cut);
    EXPECT_EQ(checksum::ShiftBytes(front, data.size() - cut) ^ back, whole) << "cut " << cut;
  }
}

// Moving on by n zero bytes is n steps with the byte 0, for counts whose
// bits the squaring meets in every pattern.
TEST(ChecksumKernel, ShiftIsStepsOfZeroBytes) {
  const std::string zeros(5000, '\0');
  const auto* bytes = reinterpret_cast<const uint8_t*>(zeros.data());
  for (uint64_t n : {0, 1, 2, 3, 8, 255, 1024, 4097, 5000})
    EXPECT_EQ(checksum::ShiftBytes(0x12345678u, n),
              checksum::UpdatePortable(0x12345678u, bytes, static_cast<size_t>(n)))
        << n;
}

}  // namespace
