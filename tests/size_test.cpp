// Sizes at the edge of the stored 24-bit counts, through the exports: a
// count of 2^24 - 1 keeps the plain layout, a count of 2^24 is scaled.
#include <gtest/gtest.h>

#include <squeeze/squeeze.h>

#include <string>

#include "test_support.h"

namespace {

using test::ManagedPath;
using test::ReadFile;
using test::WriteFile;

class Sizes : public test::TempDirTest {};

TEST_F(Sizes, LargestCountThatFitsIsStoredAsItIs) {
  struct Case {
    uint64_t count;        // of 'x', beside one 'y'
    std::string entries;   // the table as stored
    uint32_t reportedSize; // sum of the stored counts
  };
  const uint64_t limit = uint64_t{1} << 24;
  const Case cases[] = {
      {limit - 1, std::string("x\xFF\xFF\xFF" "y\x01\x00\x00", 8), static_cast<uint32_t>(limit)},
      // Shift 1: 2^23 for 'x'; 1 >> 1 is 0, kept at 1 for 'y'.
      {limit, std::string("x\x00\x00\x80" "y\x01\x00\x00", 8), static_cast<uint32_t>(limit / 2 + 1)},
  };
  for (const Case& c : cases) {
    const std::string data = std::string(c.count, 'x') + "y";
    WriteFile(Path("source"), data);
    ASSERT_EQ(PACK_DLL_Compress(ManagedPath(Path("packed")).get(), ManagedPath(Path("source")).get()),
              SQUEEZE_PACK_OK);
    const std::string packed = ReadFile(Path("packed"));
    EXPECT_EQ(packed.substr(10, 9), "\x01" + c.entries) << c.count;
    TPackInfo info{};
    PACK_DLL_ReadHeaderEx(ManagedPath(Path("packed")).get(), &info);
    EXPECT_EQ(info.Size, c.reportedSize) << c.count;
    EXPECT_EQ(PACK_DLL_Decompress(ManagedPath(Path("out")).get(), ManagedPath(Path("packed")).get()),
              SQUEEZE_UNPACK_OK);
    EXPECT_TRUE(ReadFile(Path("out")) == data) << c.count;
  }
}

}  // namespace
