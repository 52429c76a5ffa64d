// The packed files of the samples in data/ against the expected files kept
// beside them (NAME.bin packs to NAME.sqz). The Windows DLLs are checked
// against the same files, so both builds write the same bytes.
#include <gtest/gtest.h>

#include <squeeze/squeeze.h>

#include <string>

#include "test_support.h"

namespace {

const std::string kData = SQUEEZE_TEST_DATA;

class GoldenFile : public test::TempDirTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string Sample() const { return kData + "/" + GetParam() + ".bin"; }
  std::string Expected() const { return kData + "/" + GetParam() + ".sqz"; }
};

TEST_P(GoldenFile, PacksToExpectedBytes) {
  const test::ManagedPath dest(Path("packed")), source(Sample());
  ASSERT_EQ(PACK_DLL_Compress(dest.get(), source.get()), SQUEEZE_PACK_OK);
  EXPECT_EQ(test::ReadFile(Path("packed")), test::ReadFile(Expected()));
}

TEST_P(GoldenFile, ExpectedFileUnpacksToSample) {
  const test::ManagedPath dest(Path("unpacked")), source(Expected());
  ASSERT_EQ(PACK_DLL_Decompress(dest.get(), source.get()), SQUEEZE_UNPACK_OK);
  EXPECT_EQ(test::ReadFile(Path("unpacked")), test::ReadFile(Sample()));
}

INSTANTIATE_TEST_SUITE_P(Samples, GoldenFile,
                         ::testing::Values("empty", "aaaa", "abc", "abracadabra", "all256",
                                           "fibonacci"));

}  // namespace
