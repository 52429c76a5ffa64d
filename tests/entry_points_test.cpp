// Every entry point on the same cases: the exports, the path API, the
// descriptor API and the in-memory API give the same packed bytes, the
// same results, the same output and the same header figures, on the golden
// set of tests/data, on sources of many shapes and on packed files of every
// outcome, damaged ones among them. Each case is one line of a table.
#include <gtest/gtest.h>

#include <squeeze/api.h>
#include <squeeze/squeeze.h>

#include <string>
#include <vector>

#include "entry_points.h"
#include "golden_set.h"
#include "test_support.h"

namespace {

using test::ReadFile;
using test::SameBytes;

const std::string kData = SQUEEZE_TEST_DATA;

class EntryPoints : public test::TEntryPointTest {};

std::string DistinctValues(int n) {
  std::string s;
  for (int i = 0; i < 3 * n; ++i) s += static_cast<char>(i % n);
  return s;
}

std::string ChecksumAltered() {
  std::string altered = ReadFile(kData + "/abracadabra.sqz");
  altered[7] ^= 1;
  return altered;
}

TEST(GoldenSet, EveryFileHasItsPair) {
  EXPECT_EQ(test::UnpairedGoldenFiles(kData), std::vector<std::string>{});
  EXPECT_GE(test::GoldenNames(kData).size(), 6u);
}

TEST_F(EntryPoints, GiveEachGoldenFileItsPackedBytes) {
  for (const std::string& name : test::GoldenNames(kData)) {
    const std::string source = ReadFile(kData + "/" + name + ".bin");
    const std::string packed = ReadFile(kData + "/" + name + ".sqz");
    EXPECT_TRUE(SameBytes(VerifyPack(name, source), packed)) << name;
    const test::TUnpacked unpacked = VerifyUnpack(name, packed);
    EXPECT_EQ(unpacked.Result, SQUEEZE_UNPACK_OK) << name;
    EXPECT_TRUE(SameBytes(unpacked.Output, source)) << name;
    const test::THeaderRead read = VerifyHeader(name, packed);
    ASSERT_EQ(read.Result, 0) << name;
    EXPECT_EQ(read.Header.info.Size, source.size()) << name;
    EXPECT_EQ(read.Header.total, source.size()) << name;
    EXPECT_EQ(read.Header.total_is_size, 1) << name;
    EXPECT_EQ(read.Header.has_magic, 1) << name;
    EXPECT_EQ(packed.substr(6, 4), std::string(reinterpret_cast<const char*>(&read.Header.checksum), 4))
        << name;
  }
}

TEST_F(EntryPoints, AgreeOnSourcesOfEveryShape) {
  struct TCase {
    std::string Name, Source;
  };
  const std::vector<TCase> cases = {
      {"one byte", "z"},
      {"255 values", DistinctValues(255)},
      {"256 values", DistinctValues(256)},
      {"random", test::RandomBytes(300000, 9)},
      {"skewed", test::Geometric(200000, 3, 0.3)},
  };
  for (const TCase& c : cases) {
    const std::string packed = VerifyPack(c.Name, c.Source);
    const test::TUnpacked unpacked = VerifyUnpack(c.Name, packed);
    EXPECT_EQ(unpacked.Result, SQUEEZE_UNPACK_OK) << c.Name;
    EXPECT_TRUE(SameBytes(unpacked.Output, c.Source)) << c.Name;
    EXPECT_EQ(VerifyHeader(c.Name, packed).Header.total, c.Source.size()) << c.Name;
  }
}

// Packed files of every outcome, the failure of a table cut short among
// them (which the exports make their fatal error).
TEST_F(EntryPoints, AgreeOnPackedFilesOfEveryOutcome) {
  struct TCase {
    std::string Name, Packed;
    int Result, Header;  // of unpacking and of reading the header
  };
  const std::string abc = test::kAbcPacked;
  const std::vector<TCase> cases = {
      {"abc", abc, SQUEEZE_UNPACK_OK, 0},
      {"one value", ReadFile(kData + "/aaaa.sqz"), SQUEEZE_UNPACK_OK, 0},
      {"checksum altered", ChecksumAltered(), SQUEEZE_UNPACK_CHECKSUM_MISMATCH, 0},
      {"lengthened", abc + test::RandomBytes(300, 5), SQUEEZE_UNPACK_CHECKSUM_MISMATCH, 0},
      {"sixteen zeros", std::string(16, '\0'), SQUEEZE_UNPACK_BAD_MAGIC, 0},
      {"foreign", test::RandomBytes(5000, 8), SQUEEZE_UNPACK_BAD_MAGIC, 0},
      {"magic in other case", "kwz!" + abc.substr(4), SQUEEZE_UNPACK_BAD_MAGIC, 0},
      {"too short", "KWZ!", SQUEEZE_UNPACK_TOO_SHORT, -100},
      {"empty", "", SQUEEZE_UNPACK_TOO_SHORT, -100},
      {"15 bytes, not one value", "KWZ!\x00\x80\x01\x02\x03\x04\x05\x06\x07\x08\x09",
       SQUEEZE_UNPACK_TOO_SHORT, -100},
      {"table cut short", abc.substr(0, 16), -100, -100},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(VerifyUnpack(c.Name, c.Packed).Result, c.Result) << c.Name;
    EXPECT_EQ(VerifyHeader(c.Name, c.Packed).Result, c.Header) << c.Name;
  }
}

// Every golden file cut, lengthened and with bits of its header flipped.
// What each of them must give is the part of the damaged files' tests
// (reliability_tests); here the entry points must agree.
TEST_F(EntryPoints, AgreeOnDamagedFiles) {
  for (const std::string& name : test::GoldenNames(kData)) {
    const std::string whole = ReadFile(kData + "/" + name + ".sqz");
    std::vector<std::pair<std::string, std::string>> damaged;
    for (size_t n = 0; n < whole.size(); n += 1 + n / 16)
      damaged.emplace_back(name + " cut to " + std::to_string(n), whole.substr(0, n));
    for (size_t bit = 0; bit < 8 * std::min<size_t>(whole.size(), 24); bit += 3) {
      std::string flipped = whole;
      flipped[bit / 8] ^= static_cast<char>(1 << bit % 8);
      damaged.emplace_back(name + " bit " + std::to_string(bit) + " flipped", flipped);
    }
    damaged.emplace_back(name + " lengthened", whole + test::RandomBytes(300, 5));
    for (const auto& [what, packed] : damaged) {
      VerifyUnpack(what, packed);
      VerifyHeader(what, packed);
    }
  }
}

}  // namespace
