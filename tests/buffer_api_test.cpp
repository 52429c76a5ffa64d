// The in-memory API on what only it has: a destination too small as a
// status of its own, the bound and the header that size a destination,
// blocks that overlap, calls on threads. That it gives the bytes and
// results of the other entry points is the part of entry_points_test.cpp.
#include <gtest/gtest.h>

#include <squeeze/api.h>
#include <squeeze/squeeze.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "entry_points.h"
#include "golden_set.h"
#include "test_support.h"

namespace {

using test::ReadFile;

const std::string kData = SQUEEZE_TEST_DATA;

class BufferApi : public test::TTempDirTest {};

using test::IntoBuffer;
using test::TCallOutcome;

TCallOutcome PackIntoBuffer(const std::string& source) {
  return IntoBuffer(squeeze_pack_buffer, source, squeeze_pack_bound(source.size()));
}

// Unpacks into room for exactly the length that the header tells (a
// source with no byte value 2^23 times).
TCallOutcome UnpackIntoBuffer(const std::string& packed) {
  squeeze_header header{};
  EXPECT_EQ(squeeze_read_header_buffer(packed.data(), packed.size(), &header, nullptr), 0);
  EXPECT_EQ(header.total_is_size, 1);
  return IntoBuffer(squeeze_unpack_buffer, packed, static_cast<size_t>(header.total));
}

// Exactly the packed size is room enough for packing; a byte less is not.
TEST_F(BufferApi, ThePackedSizeIsRoomEnoughAndAByteLessIsNot) {
  for (const std::string& name : test::GoldenNames(kData)) {
    const std::string source = ReadFile(kData + "/" + name + ".bin");
    const size_t size = ReadFile(kData + "/" + name + ".sqz").size();
    EXPECT_EQ(IntoBuffer(squeeze_pack_buffer, source, size).Result, SQUEEZE_PACK_OK) << name;
    const TCallOutcome cramped = IntoBuffer(squeeze_pack_buffer, source, size - 1);
    EXPECT_EQ(cramped.Result, -122) << name;
    EXPECT_EQ(cramped.Error, 122u) << name;
  }
}

TEST_F(BufferApi, ADestinationTooSmallIsAStatusOfItsOwn) {
  const std::string source = test::RandomBytes(40000, 3) + std::string(30000, 'e');
  const std::string packed = PackIntoBuffer(source).Output;
  for (size_t capacity : {size_t{0}, size_t{1}, source.size() / 2, source.size() - 1}) {
    const TCallOutcome unpacked = IntoBuffer(squeeze_unpack_buffer, packed, capacity);
    EXPECT_EQ(unpacked.Result, -122) << capacity;
    squeeze_status status{};
    squeeze_unpack_buffer(nullptr, 0, packed.data(), packed.size(), nullptr, &status);
    EXPECT_EQ(status.result, -1);
    EXPECT_STREQ(status.text, "the destination is too small");
    // What it wrote is the start of the output.
    EXPECT_TRUE(source.compare(0, unpacked.Output.size(), unpacked.Output) == 0) << capacity;
  }
  EXPECT_EQ(IntoBuffer(squeeze_unpack_buffer, packed, source.size()).Output, source);
}

TEST_F(BufferApi, TheBoundHoldsEveryPackedFile) {
  std::vector<std::string> sources = {"", "a", "ab", test::RandomBytes(100000, 4),
                                      test::Geometric(200000, 2, 0.5)};
  for (const std::string& name : test::GoldenNames(kData)) sources.push_back(ReadFile(kData + "/" + name + ".bin"));
  for (const std::string& source : sources) {
    const TCallOutcome packed = PackIntoBuffer(source);
    EXPECT_EQ(packed.Result, SQUEEZE_PACK_OK) << source.size();
    EXPECT_LE(packed.Output.size(), squeeze_pack_bound(source.size())) << source.size();
  }
  // Counts that give the deepest tree a total allows: a Fibonacci sequence.
  std::string deep;
  uint64_t a = 1, b = 1;
  for (int v = 0; v < 30; ++v) {
    deep += std::string(a, static_cast<char>(v));
    b = std::exchange(a, b) + b;
  }
  const TCallOutcome packed = PackIntoBuffer(deep);
  ASSERT_EQ(packed.Result, SQUEEZE_PACK_OK);
  EXPECT_LE(packed.Output.size(), squeeze_pack_bound(deep.size()));
  EXPECT_EQ(squeeze_pack_bound(0), 15u);
  EXPECT_GE(squeeze_pack_bound(UINT64_MAX), size_t{1} << 40);
  // Random bytes come within the header's length of it: the bound wastes
  // no more than that.
  const std::string random = test::RandomBytes(500000, 6);
  EXPECT_LE(squeeze_pack_bound(random.size()), PackIntoBuffer(random).Output.size() + 1031);
  // Counts scaled to fit: a value 2^24 times, the others rare, whose
  // stored counts of 1 cost the real ones more bits than they are worth.
  std::string scaled = std::string((1u << 24) + 100, 'a');
  for (int v = 0; v < 256; ++v) scaled += std::string(200, static_cast<char>(v));
  const TCallOutcome big = PackIntoBuffer(scaled);
  EXPECT_EQ(big.Result, SQUEEZE_PACK_OK);
  EXPECT_LE(big.Output.size(), squeeze_pack_bound(scaled.size()));
}

TEST_F(BufferApi, OverlappingBlocksAreRefusedAsTheSourceItself) {
  std::string block = "abracadabra" + std::string(2000, 'x');
  size_t written = 1;
  EXPECT_EQ(squeeze_pack_buffer(block.data() + 5, 200, block.data(), 11, &written, nullptr),
            SQUEEZE_PACK_SAME_FILE);
  EXPECT_EQ(written, 0u);
  const std::string packed = PackIntoBuffer("abracadabra").Output;
  std::string room = packed + std::string(64, '\0');
  EXPECT_EQ(squeeze_unpack_buffer(room.data(), room.size(), room.data(), packed.size(), &written,
                                  nullptr),
            SQUEEZE_UNPACK_SAME_FILE);
  EXPECT_TRUE(room.substr(0, packed.size()) == packed);
}

TEST_F(BufferApi, CallsOverlapOnSeveralThreads) {
  std::vector<std::string> sources;
  for (uint32_t k = 0; k < 8; ++k) sources.push_back(test::Geometric(150000 + 1000 * k, k, 0.1 + 0.05 * k));
  std::vector<std::string> expected;
  for (const std::string& s : sources) expected.push_back(PackIntoBuffer(s).Output);
  std::vector<int> good(sources.size(), 0);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < sources.size(); ++k)
    threads.emplace_back([&, k] {
      for (int round = 0; round < 5; ++round) {
        const TCallOutcome packed = PackIntoBuffer(sources[k]);
        const TCallOutcome unpacked = UnpackIntoBuffer(packed.Output);
        good[k] += packed.Output == expected[k] && unpacked.Output == sources[k] &&
                   unpacked.Result == SQUEEZE_UNPACK_OK;
      }
    });
  for (std::thread& t : threads) t.join();
  for (size_t k = 0; k < sources.size(); ++k) EXPECT_EQ(good[k], 5) << k;
}

// Packing in memory on several threads from host threads that overlap,
// with options of every size a host may know: the bytes of one thread.
TEST_F(BufferApi, ThreadedCallsOverlapOnSeveralThreads) {
  const std::string source = test::Geometric(5 << 20, 5, 0.15);
  const std::string expected = PackIntoBuffer(source).Output;
  std::vector<int> good(4, 0);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < good.size(); ++k)
    threads.emplace_back([&, k] {
      squeeze_options options = SQUEEZE_OPTIONS_INIT;
      options.threads = static_cast<unsigned>(2 + 3 * k);
      // A host that knows only the size field: the defaults.
      if (k == 3) options.size = sizeof options.size;
      std::string out(squeeze_pack_bound(source.size()), '\0');
      size_t written = 0;
      const int result = squeeze_pack_buffer_ex(out.data(), out.size(), source.data(),
                                                source.size(), &written, &options, nullptr);
      out.resize(written);
      good[k] = result == SQUEEZE_PACK_OK && out == expected;
    });
  for (std::thread& t : threads) t.join();
  for (size_t k = 0; k < good.size(); ++k) EXPECT_EQ(good[k], 1) << k;
}

}  // namespace
