// Unpacking on several threads: every number of threads gives the writes,
// the bytes and the result of the calling thread alone, on every shape of
// the coder tests and on damaged streams. Pieces are made small, so that
// streams of tens of kilobytes are cut into hundreds of them.
#include <gtest/gtest.h>

#include <squeeze/squeeze.h>

#include <string>
#include <thread>
#include <vector>

#include "core/pack.h"
#include "core/unpack_pieces.h"
#include "generators.h"
#include "huffman/decode.h"
#include "memory_frame.h"
#include "reference.h"
#include "run_error.h"
#include "shapes.h"

namespace {

using squeeze::TThreading;

// A sink that keeps every write apart.
class TWrites final : public squeeze::TByteSink {
 public:
  void Write(std::span<const uint8_t> bytes) override {
    Sizes.push_back(bytes.size());
    Bytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::vector<size_t> Sizes;
  std::string Bytes;
};

class TStringSource final : public squeeze::TByteSource {
 public:
  explicit TStringSource(const std::string& bytes) : Bytes(bytes) {}
  std::span<const uint8_t> Next(uint8_t* block, size_t capacity) override {
    const size_t n = std::min(capacity, Bytes.size() - At);
    std::memcpy(block, Bytes.data() + At, n);
    At += n;
    return {block, n};
  }
  uint64_t Expected() const override { return Bytes.size() - At; }

 private:
  const std::string& Bytes;
  size_t At = 0;
};

// Runs of a value with a code of 3 bits, each longer than a piece's window,
// amid bytes of codes of every length: a guess that falls in a run a bit
// or two off the true boundaries stays off to the run's end.
std::string ZeroRunsOutOfStep() {
  std::string s = test::RandomBytes(160000, 11);
  for (char& c : s)
    if (c == 0) c = 1;
  for (int run = 0; run < 6; ++run) s.insert(run * 25000 + 777, std::string(6000, '\0'));
  return s;
}

// Threads, and pieces from a few hundred bits (the window of every piece
// reaches its end) to more than spans of lanes.
constexpr size_t kPieceSizes[] = {64, 999, 40000};

// The pieces decode the stream of every shape, whatever the tree (one
// code length, lengths sharing a factor, codes up to 255 bits), into the
// writes of the one-thread decoder, with the checksum of what it wrote.
TEST(ThreadedUnpacking, PiecesDecodeEveryShapeAsOneThread) {
  std::vector<test::TShape> shapes = test::Shapes();
  {
    std::string data = ZeroRunsOutOfStep();
    auto tree = std::make_unique<squeeze::TOwnedTree>(squeeze::TreeFromCounts(reference::Counts(data)));
    shapes.push_back({"zero runs out of step", std::move(tree), std::move(data)});
  }
  for (const test::TShape& shape : shapes) {
    const auto stream = test::FastEncode(shape.Data, shape.Root());
    ASSERT_TRUE(stream) << shape.Name;
    // Whole, and cut off inside its last piece's codes.
    for (const size_t cut : {size_t{0}, size_t{37}}) {
      const std::string bytes = stream->Bytes.substr(0, stream->Bytes.size() - cut);
      const uint8_t fill = cut == 0 ? static_cast<uint8_t>(stream->Fill) : 3;
      TWrites alone;
      TStringSource aloneSource(bytes);
      squeeze::DecodeStream(alone, aloneSource, *shape.Tree, fill);
      if (cut == 0) {
        ASSERT_EQ(alone.Bytes, shape.Data) << shape.Name;
      }
      const uint32_t checksum = reference::Checksum(alone.Bytes, 0xFFFFFFFF, true);
      for (const size_t piece : kPieceSizes)
        for (unsigned threads = 1; threads <= 16; threads += piece == 64 ? 5 : 1) {
          TWrites pieces;
          TStringSource source(bytes);
          const uint32_t got =
              squeeze::DecodePieces(pieces, source, *shape.Tree, fill, {threads, piece});
          ASSERT_TRUE(pieces.Bytes == alone.Bytes)
              << shape.Name << ", cut " << cut << ", " << threads << " threads, pieces of " << piece;
          ASSERT_EQ(pieces.Sizes, alone.Sizes) << shape.Name << ", " << threads << " threads";
          ASSERT_EQ(got, checksum) << shape.Name << ", " << threads << " threads";
        }
    }
  }
}

// The result, or the failure's number (a destination too small is 122)
// plus 1000.
struct TUnpacked {
  uint32_t Result;
  size_t Written;
  std::string Bytes;
};

TUnpacked UnpackWith(const std::string& packed, size_t capacity, const TThreading& threading) {
  std::string out(capacity, '\0');
  size_t written = 0;
  const squeeze::TUnwindingFrame frame;
  uint32_t result;
  try {
    result = squeeze::UnpackBuffer(
        {reinterpret_cast<uint8_t*>(out.data()), out.size()},
        {reinterpret_cast<const uint8_t*>(packed.data()), packed.size()}, written, threading);
  } catch (const squeeze::TCallFailure& failure) {
    result = 1000 + failure.Number;
  }
  return {result, written, out.substr(0, written)};
}

std::string Packed(const std::string& data) {
  std::string out(squeeze::PackBound(data.size()), '\0');
  size_t written = 0;
  EXPECT_EQ(squeeze::PackBuffer({reinterpret_cast<uint8_t*>(out.data()), out.size()},
                                {reinterpret_cast<const uint8_t*>(data.data()), data.size()},
                                written),
            SQUEEZE_PACK_OK);
  out.resize(written);
  return out;
}

std::vector<std::pair<std::string, std::string>> Sources() {
  std::vector<std::pair<std::string, std::string>> sources;
  for (test::TShape& shape : test::Shapes()) sources.emplace_back(shape.Name, std::move(shape.Data));
  sources.emplace_back("one value", std::string(100000, 'a'));
  sources.emplace_back("long zero runs", [] {
    std::string s = test::RandomBytes(20000, 7);
    s.insert(5000, std::string(150000, '\0'));
    s.insert(100, std::string(33333, '\0'));
    return s;
  }());
  sources.emplace_back("zero runs out of step", ZeroRunsOutOfStep());
  return sources;
}

// Packed files whole and damaged: cut inside the stream, cut to the fill
// bits, with bytes after them, with a flipped bit, with a wrong checksum.
std::vector<std::pair<std::string, std::string>> Damaged(const std::string& packed) {
  std::vector<std::pair<std::string, std::string>> files = {{"whole", packed}};
  if (packed.size() < 2000) return files;
  files.emplace_back("cut in the middle", packed.substr(0, packed.size() / 2 + 3));
  files.emplace_back("last byte missing", packed.substr(0, packed.size() - 1));
  files.emplace_back("bytes after the stream", packed + std::string(5000, '\x5A'));
  std::string flipped = packed;
  flipped[flipped.size() / 3] ^= 0x10;
  files.emplace_back("a flipped bit", flipped);
  std::string checksum = packed;
  checksum[7] ^= 1;
  files.emplace_back("a wrong checksum", checksum);
  return files;
}

// Through the in-memory frame: every number of threads gives the result,
// the bytes and the count written of one thread, the destination large
// enough or too small.
TEST(ThreadedUnpacking, EveryNumberOfThreadsUnpacksTheSameBytes) {
  for (const auto& [name, data] : Sources()) {
    for (const auto& [damage, file] : Damaged(Packed(data))) {
      for (const size_t capacity : {data.size() + 100000, data.size() / 2}) {
        const TUnpacked alone = UnpackWith(file, capacity, {});
        if (damage == "whole" && capacity > data.size()) {
          ASSERT_EQ(alone.Bytes, data) << name;
        }
        for (unsigned threads = 2; threads <= 16; ++threads) {
          const TUnpacked got = UnpackWith(file, capacity, {threads, 997});
          ASSERT_EQ(got.Result, alone.Result) << name << ", " << damage << ", " << threads;
          ASSERT_EQ(got.Written, alone.Written) << name << ", " << damage << ", " << threads;
          ASSERT_TRUE(got.Bytes == alone.Bytes) << name << ", " << damage << ", " << threads;
        }
      }
    }
  }
}

// Counts scaled down (a value 2^24 times and more): the stream's length is
// not told, and it is decoded in pieces to its end, whole or cut short.
TEST(ThreadedUnpacking, ScaledCountsUnpackAsOneThread) {
  std::string data = test::RandomBytes(300000, 8) + std::string(size_t{17} << 20, 'q');
  const std::string packed = Packed(data);
  for (const size_t cut : {size_t{0}, size_t{1}, packed.size() / 3}) {
    const std::string file = packed.substr(0, packed.size() - cut);
    const TUnpacked alone = UnpackWith(file, data.size(), {});
    if (cut == 0) {
      ASSERT_TRUE(alone.Bytes == data);
    }
    for (const unsigned threads : {2u, 7u, 16u}) {
      const TUnpacked got = UnpackWith(file, data.size(), {threads, 65536});
      ASSERT_EQ(got.Result, alone.Result) << "cut " << cut << ", " << threads << " threads";
      ASSERT_TRUE(got.Bytes == alone.Bytes) << "cut " << cut << ", " << threads << " threads";
    }
  }
}

// Threaded unpacking calls from several host threads at once, each
// checked against one thread.
TEST(ThreadedUnpacking, UnpackCallsOverlapOnSeveralThreads) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& [name, data] : Sources()) files.emplace_back(data, Packed(data));
  std::vector<std::thread> callers;
  std::vector<int> failures(4, 0);
  for (unsigned c = 0; c < 4; ++c)
    callers.emplace_back([&, c] {
      for (size_t i = c; i < files.size(); i += 2) {
        const TUnpacked got = UnpackWith(files[i].second, files[i].first.size(), {3 + c, 1500});
        if (got.Result != SQUEEZE_UNPACK_OK || got.Bytes != files[i].first) ++failures[c];
      }
    });
  for (std::thread& caller : callers) caller.join();
  for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(failures[c], 0) << "caller " << c;
}

}  // namespace
