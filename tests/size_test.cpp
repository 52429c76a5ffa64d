// Sizes at the edge of the stored 24-bit counts, through the exports: a
// count of 2^24 - 1 keeps the plain layout, a count of 2^24 is scaled.
#include <gtest/gtest.h>

#include <squeeze/squeeze.h>

#include <string>

#include "test_support.h"

namespace {

using test::TManagedPath;
using test::ReadFile;
using test::WriteFile;

class Sizes : public test::TTempDirTest {};

TEST_F(Sizes, LargestCountThatFitsIsStoredAsItIs) {
  struct TCase {
    uint64_t Count;        // of 'x', beside one 'y'
    std::string Entries;   // the table as stored
    uint32_t ReportedSize; // sum of the stored counts
  };
  const uint64_t limit = uint64_t{1} << 24;
  const TCase cases[] = {
      {limit - 1, std::string("x\xFF\xFF\xFF" "y\x01\x00\x00", 8), static_cast<uint32_t>(limit)},
      // Shift 1: 2^23 for 'x'; 1 >> 1 is 0, kept at 1 for 'y'.
      {limit, std::string("x\x00\x00\x80" "y\x01\x00\x00", 8), static_cast<uint32_t>(limit / 2 + 1)},
  };
  for (const TCase& c : cases) {
    const std::string data = std::string(c.Count, 'x') + "y";
    WriteFile(Path("source"), data);
    ASSERT_EQ(PACK_DLL_Compress(TManagedPath(Path("packed")).Get(), TManagedPath(Path("source")).Get()),
              SQUEEZE_PACK_OK);
    const std::string packed = ReadFile(Path("packed"));
    EXPECT_EQ(packed.substr(10, 9), "\x01" + c.Entries) << c.Count;
    TPackInfo info{};
    PACK_DLL_ReadHeaderEx(TManagedPath(Path("packed")).Get(), &info);
    EXPECT_EQ(info.Size, c.ReportedSize) << c.Count;
    EXPECT_EQ(PACK_DLL_Decompress(TManagedPath(Path("out")).Get(), TManagedPath(Path("packed")).Get()),
              SQUEEZE_UNPACK_OK);
    EXPECT_TRUE(ReadFile(Path("out")) == data) << c.Count;
  }
}

}  // namespace
