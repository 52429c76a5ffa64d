// The in-memory API beside the exports and the file API: the same packed
// bytes and the same results on the golden files and on damaged ones, a
// destination too small as a status of its own, and the bound and the
// header that size a destination.
#include <gtest/gtest.h>

#include <squeeze/api.h>
#include <squeeze/squeeze.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "export_calls.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

const std::string kData = SQUEEZE_TEST_DATA;

class BufferApi : public test::TempDirTest {};

// A call's result, status and output.
struct TCallOutcome {
  int Result;
  uint32_t Error;
  std::string Output;
  bool operator==(const TCallOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TCallOutcome& c) {
  return out << "result " << c.Result << ", error " << c.Error << ", " << c.Output.size()
             << " bytes";
}

// The in-memory call into a destination of `capacity`, with guard bytes
// behind it that must stay as they were.
template <typename Call>
TCallOutcome IntoBuffer(Call call, const std::string& input, size_t capacity) {
  constexpr size_t kGuard = 64;
  std::vector<unsigned char> dest(capacity + kGuard, 0xA5);
  size_t written = SIZE_MAX;
  squeeze_status status{};
  const int result = call(dest.data(), capacity, input.data(), input.size(), &written, &status);
  EXPECT_EQ(result, result < 0 ? -static_cast<int>(status.error) : status.result);
  EXPECT_LE(written, capacity);
  EXPECT_TRUE(std::all_of(dest.begin() + capacity, dest.end(), [](unsigned char b) { return b == 0xA5; }))
      << "written past the capacity";
  return {result, status.error, std::string(dest.begin(), dest.begin() + std::min(written, capacity))};
}

TCallOutcome PackIntoBuffer(const std::string& source) {
  return IntoBuffer(squeeze_pack_buffer, source, squeeze_pack_bound(source.size()));
}

// The unpacked length of a sound packed file whose header tells it. Any
// other gives at most its header's total (one value, repeated) or one byte
// a bit of its stream.
size_t UnpackedLength(const std::string& packed, bool sound) {
  squeeze_header header{};
  const bool read = squeeze_read_header_buffer(packed.data(), packed.size(), &header, nullptr) == 0;
  if (read && sound && header.total_is_size) return static_cast<size_t>(header.total);
  return std::max<size_t>(read ? header.total : 0, 8 * packed.size()) + 64;
}

TCallOutcome UnpackIntoBuffer(const std::string& packed, bool sound = true) {
  return IntoBuffer(squeeze_unpack_buffer, packed, UnpackedLength(packed, sound));
}

std::vector<std::string> GoldenFiles(const std::string& extension) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kData))
    if (entry.path().extension() == extension) names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(BufferApi, PacksEveryGoldenFileToItsPackedBytes) {
  const std::vector<std::string> names = GoldenFiles(".bin");
  ASSERT_GE(names.size(), 6u);
  for (const std::string& name : names) {
    const std::string source = ReadFile(kData + "/" + name + ".bin");
    ASSERT_EQ(test::Pack(Path("export.sqz"), kData + "/" + name + ".bin"), SQUEEZE_PACK_OK);
    const TCallOutcome packed = PackIntoBuffer(source);
    EXPECT_EQ(packed, (TCallOutcome{SQUEEZE_PACK_OK, 0, ReadFile(Path("export.sqz"))})) << name;
    EXPECT_TRUE(packed.Output == ReadFile(kData + "/" + name + ".sqz")) << name;
    // Exactly the packed size is room enough; a byte less is not.
    const size_t size = packed.Output.size();
    EXPECT_EQ(IntoBuffer(squeeze_pack_buffer, source, size).Result, SQUEEZE_PACK_OK) << name;
    const TCallOutcome cramped = IntoBuffer(squeeze_pack_buffer, source, size - 1);
    EXPECT_EQ(cramped.Result, -122) << name;
    EXPECT_EQ(cramped.Error, 122u) << name;
  }
}

TEST_F(BufferApi, UnpacksEveryGoldenFileAsTheExportDoes) {
  for (const std::string& name : GoldenFiles(".sqz")) {
    const std::string packed = kData + "/" + name + ".sqz";
    fs::remove(Path("out"));
    const int expected = test::Unpack(Path("out"), packed);
    const TCallOutcome unpacked = UnpackIntoBuffer(ReadFile(packed));
    EXPECT_EQ(unpacked.Result, expected) << name;
    if (test::Exists(Path("out"))) {
      EXPECT_TRUE(unpacked.Output == ReadFile(Path("out"))) << name;
    }
    if (expected == SQUEEZE_UNPACK_OK) {
      EXPECT_TRUE(unpacked.Output == ReadFile(kData + "/" + name + ".bin")) << name;
    }
  }
}

// Damaged packed files: the file API stands for the exports (it gives
// their results, and their fatal errors as a status).
TEST_F(BufferApi, DamagedInputsGiveTheResultsOfTheFileApi) {
  std::vector<std::pair<std::string, std::string>> cases;
  for (const char* name : {"abc", "abracadabra", "all256", "fibonacci", "aaaa", "empty"}) {
    const std::string whole = ReadFile(kData + "/" + name + ".sqz");
    for (size_t n = 0; n < whole.size(); n += 1 + n / 16)
      cases.emplace_back(std::string(name) + " cut to " + std::to_string(n), whole.substr(0, n));
    for (size_t bit = 0; bit < 8 * std::min<size_t>(whole.size(), 24); bit += 3) {
      std::string flipped = whole;
      flipped[bit / 8] ^= static_cast<char>(1 << bit % 8);
      cases.emplace_back(std::string(name) + " bit " + std::to_string(bit) + " flipped", flipped);
    }
    cases.emplace_back(std::string(name) + " lengthened", whole + test::RandomBytes(300, 5));
  }
  cases.emplace_back("sixteen zeros", std::string(16, '\0'));
  cases.emplace_back("15 bytes, not one value", "KWZ!\x00\x80\x01\x02\x03\x04\x05\x06\x07\x08\x09");
  cases.emplace_back("foreign", test::RandomBytes(5000, 8));
  for (const auto& [name, packed] : cases) {
    WriteFile(Path("packed"), packed);
    fs::remove(Path("out"));
    squeeze_status status{};
    const int expected = squeeze_unpack_file(Path("out").c_str(), Path("packed").c_str(), &status);
    const TCallOutcome unpacked = UnpackIntoBuffer(packed, false);
    EXPECT_EQ(unpacked.Result, expected) << name;
    EXPECT_EQ(unpacked.Error, status.error) << name;
    if (expected >= 0 && test::Exists(Path("out"))) {
      EXPECT_TRUE(unpacked.Output == ReadFile(Path("out"))) << name;
    }

    squeeze_header fromFile{}, fromBuffer{};
    squeeze_status fileStatus{}, bufferStatus{};
    const int fileResult = squeeze_read_header_file(Path("packed").c_str(), &fromFile, &fileStatus);
    const int bufferResult =
        squeeze_read_header_buffer(packed.data(), packed.size(), &fromBuffer, &bufferStatus);
    EXPECT_EQ(bufferResult, fileResult) << name;
    EXPECT_EQ(bufferStatus.error, fileStatus.error) << name;
    if (fileResult == 0) {
      EXPECT_EQ(fromBuffer.total, fromFile.total) << name;
      EXPECT_EQ(fromBuffer.checksum, fromFile.checksum) << name;
      EXPECT_EQ(fromBuffer.header_length, fromFile.header_length) << name;
      EXPECT_EQ(fromBuffer.info.LastSymbol, fromFile.info.LastSymbol) << name;
    }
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
  for (const std::string& name : GoldenFiles(".bin")) sources.push_back(ReadFile(kData + "/" + name + ".bin"));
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

}  // namespace
