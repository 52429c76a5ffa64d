// Calls on several threads: every number of threads gives the bytes and
// the result of the calling thread alone, on every shape of the coder
// tests and on the sources that need a rule. Pieces are made small, so
// that sources of tens of kilobytes are cut into hundreds of them.
#include <gtest/gtest.h>

#include <squeeze/squeeze.h>

#include <string>
#include <vector>

#include "core/pack.h"
#include "core/pack_pieces.h"
#include "generators.h"
#include "memory_frame.h"
#include "shapes.h"

namespace {

using squeeze::TThreading;

struct TPacked {
  uint8_t Result;
  std::string Bytes;
};

TPacked PackWith(const std::string& data, const TThreading& threading) {
  std::string out(squeeze::PackBound(data.size()), '\0');
  size_t written = 0;
  const uint8_t result = squeeze::PackBuffer(
      {reinterpret_cast<uint8_t*>(out.data()), out.size()},
      {reinterpret_cast<const uint8_t*>(data.data()), data.size()}, written, threading);
  out.resize(written);
  return {result, out};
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
  // Every piece a byte count that is not a multiple of 8, on codes of 1
  // and 2 bits: the seams fall at every bit of a byte.
  sources.emplace_back("one-bit and two-bit codes", [] {
    std::string s;
    for (int i = 0; i < 90001; ++i) s += "aaaabbcd"[i * 7 % 8];
    return s;
  }());
  return sources;
}

TEST(ThreadedPacking, EveryNumberOfThreadsPacksTheSameBytes) {
  for (const auto& [name, data] : Sources()) {
    const TPacked alone = PackWith(data, {});
    ASSERT_EQ(alone.Result, SQUEEZE_PACK_OK) << name;
    for (const size_t piece : {size_t{1024}, size_t{4093}})
      for (unsigned threads = 2; threads <= 16; ++threads) {
        const TPacked packed = PackWith(data, {threads, piece});
        ASSERT_EQ(packed.Result, alone.Result) << name << ", " << threads << " threads";
        ASSERT_EQ(packed.Bytes, alone.Bytes) << name << ", " << threads << " threads, pieces of "
                                             << piece;
      }
  }
}

// Sources of more pieces than the counting pass keeps counts of: each
// piece finds where it begins from the one before it.
TEST(ThreadedPacking, PiecesBeyondTheCountsKeptPackTheSameBytes) {
  for (const auto& [name, data] : Sources()) {
    const TPacked alone = PackWith(data, {});
    const size_t piece = std::max<size_t>(1, data.size() / (squeeze::kPiecesPlanned + 1000));
    if ((data.size() + piece - 1) / piece <= squeeze::kPiecesPlanned) continue;
    for (const unsigned threads : {3u, 16u}) {
      const TPacked packed = PackWith(data, {threads, piece});
      ASSERT_EQ(packed.Result, alone.Result) << name << ", " << threads << " threads";
      ASSERT_EQ(packed.Bytes, alone.Bytes) << name << ", " << threads << " threads";
    }
  }
}

}  // namespace
