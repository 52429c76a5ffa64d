// The fast kernels against the plain reference forms: the checksum (every
// variant the processor offers), counting, encoding and decoding, on
// generated inputs of many shapes and lengths, deep trees included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "coding_support.h"
#include "crc_kernel.h"
#include "huffman/byte_map.h"
#include "huffman/codes.h"
#include "huffman/counts.h"
#include "huffman/decode.h"
#include "huffman/decode_bits.h"
#include "huffman/decode_lanes.h"
#include "huffman/decode_table.h"
#include "huffman/encode.h"
#include "reference.h"
#include "shapes.h"

namespace {

using namespace squeeze;

const uint8_t* Data(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Lengths around every threshold of the kernels: 16-byte steps, 128-byte
// folding blocks, the folding minimum, 512-byte spans of the wide form with
// 0 to 3 blocks after the last one, counting by one table or four, and a
// few large ones.
std::vector<size_t> Lengths() {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (size_t base : {size_t{127}, size_t{255}, size_t{511}, size_t{639}, size_t{1023},
                      size_t{1279}, size_t{4096}, size_t{8191}, size_t{100000}})
    for (size_t delta = 0; delta < 3; ++delta) lengths.push_back(base + delta);
  lengths.push_back((size_t{1} << 20) + 77);
  return lengths;
}

TEST(ChecksumKernel, EveryFormMatchesTheByteLoop) {
  for (const checksum::TFoldingFormInfo& f : checksum::kFoldingForms)
    if (!f.Available())
      std::printf("this processor has no %s folding form; it is not run\n", f.Name);
  uint32_t seed = 0xFFFFFFFFu;
  for (const size_t n : Lengths()) {
    for (const std::string& data : {test::RandomBytes(n, static_cast<uint32_t>(n)),
                                    test::Geometric(n, 5, 0.25),
                                    std::string(n, '\xFF'), std::string(n, '\0')}) {
      seed = seed * 2654435761u + 1;
      const uint32_t expected = reference::Checksum(data, seed, false);
      EXPECT_EQ(checksum::Finish(checksum::Update(seed, Data(data), n), false), expected) << n;
      EXPECT_EQ(checksum::Finish(checksum::UpdatePortable(seed, Data(data), n), false), expected)
          << n;
      const size_t folded = n - n % checksum::kFoldBlock;
      for (const checksum::TFoldingFormInfo& f : checksum::kFoldingForms) {
        if (!f.Available()) continue;
        const uint32_t r = f.Update(seed, Data(data), folded);
        EXPECT_EQ(checksum::Finish(checksum::UpdatePortable(r, Data(data) + folded, n - folded),
                                   false),
                  expected)
            << f.Name << " " << n;
      }
    }
  }
}

TEST(ChecksumKernel, UpdateFoldsWithTheWidestFormThereIs) {
#ifdef CPU_X86
  const checksum::TFoldingForm widest = checksum::HasWideFolding() ? checksum::UpdateFoldedWide
                                       : checksum::HasFolding()   ? checksum::UpdateFolded
                                                                  : nullptr;
#else
  const checksum::TFoldingForm widest = nullptr;
#endif
  EXPECT_EQ(checksum::ChosenFolding(), widest);
}

TEST(ChecksumKernel, PiecesGiveTheWholeAtAnySplit) {
  const std::string data = test::RandomBytes(20000, 8);
  const uint32_t whole = checksum::Update(0x12345678u, Data(data), data.size());
  for (size_t split : {size_t{1}, size_t{128}, size_t{1000}, size_t{1024}, size_t{13333}}) {
    const uint32_t r = checksum::Update(0x12345678u, Data(data), split);
    EXPECT_EQ(checksum::Update(r, Data(data) + split, data.size() - split), whole) << split;
  }
}

TEST(ByteMapKernel, EveryFormMatchesTheTable) {
  std::vector<TByteMap> maps = {MapBytes};
  for (const TByteMapForm& form : kByteMapForms)
    if (form.Available())
      maps.push_back(form.Map);
    else
      std::printf("this processor has no %s byte map; it is not run\n", form.Name);
  const std::string symbols = test::RandomBytes(256, 9);
  const auto* table = reinterpret_cast<const uint8_t*>(symbols.data());
  for (const size_t n : Lengths()) {
    const std::string in = test::RandomBytes(n, static_cast<uint32_t>(n) + 1);
    std::string expected(n, '\0');
    for (size_t i = 0; i < n; ++i) expected[i] = symbols[static_cast<unsigned char>(in[i])];
    for (const TByteMap map : maps) {
      std::string out(n, '\0');
      map(table, Data(in), reinterpret_cast<uint8_t*>(out.data()), n);
      EXPECT_TRUE(out == expected) << n;
    }
  }
}

TEST(ByteMapKernel, MapBytesTakesTheWidestFormThereIs) {
#ifdef CPU_X86
  const TByteMap widest = HasWideMap() ? MapBytesWide : MapBytesPortable;
#else
  const TByteMap widest = MapBytesPortable;
#endif
  EXPECT_EQ(ChosenByteMap(), widest);
  EXPECT_EQ(kByteMapForms[std::size(kByteMapForms) - 1].Map, MapBytesPortable);
}

TEST(CountKernel, MatchesPlainCounting) {
  for (const size_t n : Lengths()) {
    for (const std::string& data :
         {test::RandomBytes(n, 3), test::Geometric(n, 6, 0.25), std::string(n, 'z')}) {
      TFreqTable counts{};
      counts['a'] = 5;  // counting adds to what is there
      CountBytes(counts, Data(data), n);
      TFreqTable expected = reference::Counts(data);
      expected['a'] += 5;
      EXPECT_EQ(counts, expected) << n;
    }
  }
}

TEST(CountKernel, PairsMatchPlainCountingInAnyPieces) {
  auto pairs = std::make_unique<TPairCounts>();
  ClearPairCounts(*pairs);
  const std::string data = test::Geometric(100000, 9, 0.25) + test::RandomBytes(70001, 4);
  for (const size_t piece :
       {size_t{1}, size_t{7}, size_t{8}, size_t{13}, size_t{4096}, data.size()}) {
    TFreqTable counts{};
    counts['a'] = 5;  // counting adds to what is there
    for (size_t at = 0; at < data.size(); at += piece)
      CountPairs(*pairs, counts, Data(data) + at, std::min(piece, data.size() - at));
    AddPairCounts(*pairs, counts);
    TFreqTable expected = reference::Counts(data);
    expected['a'] += 5;
    EXPECT_EQ(counts, expected) << piece;
    EXPECT_EQ(pairs->Pending, 0u);
  }
}

class Kernels : public test::TCodingTest {
 protected:
  // DecodeBits with a table of `bits` over a whole stream held in memory,
  // with room for `room` output bytes, stopping once `stopAt` of them (at
  // most room) are out. Spans of lanes run where the table runs them and
  // the room allows, of the shape that unpacking would take for the stream
  // unless one is given.
  std::string FastDecode(const test::TShape& c, int bits, const std::string& stream, int fill,
                         size_t room, size_t stopAt = SIZE_MAX) {
    return FastDecode(c, bits, SpanShapeFor(bits, uint64_t{stream.size()} * 8), stream, fill, room,
                      stopAt);
  }
  std::string FastDecode(const test::TShape& c, int bits, std::optional<TSpanShape> shape,
                         const std::string& stream, int fill, size_t room,
                         size_t stopAt = SIZE_MAX) {
    auto table = std::make_unique<TDecodeTable>();
    MakeDecodeTable(c.Root(), *table, bits);
    std::unique_ptr<TDecodeAhead> ahead;
    if (shape && SpansAt(bits)) {
      ahead = std::make_unique<TDecodeAhead>();
      MakeDecodeAhead(*ahead, *shape);
    }
    std::vector<uint8_t> in(stream.begin(), stream.end());
    in.resize(stream.size() + 8, 0);
    const uint64_t held = uint64_t{stream.size()} * 8;
    const uint64_t limit = held > static_cast<uint64_t>(fill) ? held - fill : 0;
    std::vector<uint8_t> out(room);
    uint64_t pos = 0;
    uint8_t* o = out.data();
    const uint8_t* const outStop = out.data() + std::min(stopAt, room);
    while (pos < limit && o < outStop &&
           DecodeBits(*table, ahead.get(), in.data(), pos, limit, limit, o, outStop,
                      out.data() + out.size())) {
    }
    return std::string(out.data(), o);
  }

  const std::vector<test::TShape> Cases = test::Shapes();
  const TOwnedTree Chain = test::ChainTree(256);
};

TEST_F(Kernels, ChainTreeReachesTheLongestCodes) {
  const TCodeTable codes = CodesOf(Chain.Root());
  EXPECT_EQ(codes[0].Length, 1u);
  EXPECT_EQ(codes[254].Length, 255u);
  EXPECT_EQ(codes[255].Length, 255u);
}

TEST_F(Kernels, EncoderMatchesReference) {
  for (const TPairing pairing : {TPairing::Never, TPairing::Always})
    for (const test::TShape& c : Cases) {
      const reference::TStream expected = reference::Encode(c.Data, CodesOf(c.Root()));
      const std::optional<reference::TStream> actual = test::FastEncode(c.Data, c.Root(), pairing);
      ASSERT_TRUE(actual.has_value()) << c.Name;
      EXPECT_EQ(actual->Bytes, expected.Bytes)
          << c.Name << (pairing == TPairing::Always ? ", pairs" : "");
      EXPECT_EQ(actual->Fill, expected.Fill) << c.Name;
    }
}

TEST_F(Kernels, EncoderMatchesReferenceOnEveryPrefixLength) {
  // Each group size of the encoder leaves a different tail.
  for (const TPairing pairing : {TPairing::Never, TPairing::Always})
    for (const test::TShape& c : Cases)
      for (size_t n = 0; n < 30; ++n) {
        const std::string prefix = c.Data.substr(0, n);
        const reference::TStream expected = reference::Encode(prefix, CodesOf(c.Root()));
        const std::optional<reference::TStream> actual = test::FastEncode(prefix, c.Root(), pairing);
        ASSERT_TRUE(actual.has_value()) << c.Name << ", " << n;
        EXPECT_EQ(actual->Bytes, expected.Bytes) << c.Name << ", " << n;
      }
}

TEST_F(Kernels, GroupSizesAreThoseOfTheirDefinition) {
  // The shapes, the chain (codes past the word), and counts whose codes
  // mostly fit: single lengths, and random counts over a few to all values.
  std::vector<std::pair<TCodeTable, TFreqTable>> tables;
  for (const test::TShape& c : Cases) tables.push_back({CodesOf(c.Root()), reference::Counts(c.Data)});
  std::mt19937 rng(17);
  for (int round = 0; round < 300; ++round) {
    TFreqTable counts{};
    const uint32_t present = 1 + static_cast<uint32_t>(rng() % 16);  // in 16
    for (auto& c : counts)
      if (rng() % 16 < present) c = 1 + rng() % (round % 3 == 0 ? 3 : round % 3 == 1 ? 100 : 100000);
    TOwnedTree tree(TreeFromCounts(counts));
    if (tree.Root() != nullptr) tables.push_back({CodesOf(tree.Root()), counts});
  }
  // Geometric counts over n values: codes from 1 bit to long ones.
  for (int values = 2; values <= 256; values += 7)
    for (const double ratio : {0.5, 0.7, 0.8, 0.9, 0.95}) {
      TFreqTable counts{};
      double c = 1 << 24;
      for (int v = 0; v < values; ++v, c *= ratio) counts[v] = 1 + static_cast<uint64_t>(c);
      TOwnedTree tree(TreeFromCounts(counts));
      tables.push_back({CodesOf(tree.Root()), counts});
    }
  // Counts of one source with the codes of another: a chain's codes of 1
  // to 40 bits over the first n values alike, every group size.
  {
    TOwnedTree chain(test::ChainTree(41));
    for (int values = 1; values <= 41; ++values) {
      TFreqTable counts{};
      for (int v = 0; v < values; ++v) counts[v] = 10;
      tables.push_back({CodesOf(chain.Root()), counts});
    }
  }
  // Lengths drawn at random from a range, as no tree need give them: the
  // shortest from 1 bit and the longest past the word, spans of 0 to 63.
  for (int round = 0; round < 300; ++round) {
    const uint32_t shortest = 1 + static_cast<uint32_t>(rng() % 40);
    const uint32_t longest = std::min<uint32_t>(64, shortest + static_cast<uint32_t>(rng() % 64));
    TCodeTable codes{};
    TFreqTable counts{};
    for (int v = 0; v < 256; ++v) {
      codes[v].Length = shortest + static_cast<uint32_t>(rng() % (longest - shortest + 1));
      if (rng() % 4 != 0) counts[v] = 1 + rng() % (round % 2 == 0 ? 10 : 100000);
    }
    tables.push_back({codes, counts});
  }
  const uint32_t wordBits = sizeof(void*) == 4 ? 32 : 64;
  std::array<int, 8> seen{};
  for (const auto& [codes, counts] : tables) {
    const TEncodeTable table = MakeEncodeTable(codes, counts, TPairing::Always);
    EXPECT_EQ(table.Group, reference::GroupSize(codes, counts, 1, wordBits));
    EXPECT_EQ(table.PairGroup, reference::GroupSize(codes, counts, 2, wordBits));
    ++seen[table.Group];
    ++seen[table.PairGroup];
  }
  if (wordBits == 64) {
    for (uint32_t group = 1; group <= 7; ++group) EXPECT_GT(seen[group], 0) << "no group of " << group;
  }
}

TEST(PairedEncoder, GroupsWhoseBitsDoNotFitGoAPairAtATime) {
  // Counted as Fibonacci weights, mostly short codes, so groups are large;
  // encoded are codes of 15 to 25 bits among short ones: each pair fits,
  // many groups of pairs do not.
  const TFreqTable counts = reference::FibonacciCounts(45);
  TOwnedTree tree(TreeFromCounts(counts));
  const TCodeTable codes = CodesOf(tree.Root());
  const TEncodeTable table = MakeEncodeTable(codes, counts, TPairing::Always);
  ASSERT_GE(table.PairGroup, 2u);
  std::string data;
  for (int i = 0; i < 20000; ++i) data += static_cast<char>(i % 3 == 0 ? 44 : 20 + i % 11);
  std::vector<uint8_t> out(data.size() * 8 + 16);
  bits::TWriter w{out.data(), 0, 0};
  EncodeBytes(table, Data(data), data.size(), w);
  const int fill = static_cast<int>(bits::Close(w));
  const reference::TStream expected = reference::Encode(data, codes);
  EXPECT_EQ(std::string(out.data(), w.Out), expected.Bytes);
  EXPECT_EQ(fill, expected.Fill);
}

TEST(Encoder, TellsAByteWithoutCodeInAnyGroup) {
  // Counted without 'z'; a 'z' anywhere in a group of codes or of pairs is
  // noticed.
  const std::string counted(4000, 'a');
  TFreqTable counts = reference::Counts(counted + "bcd");
  TOwnedTree tree(TreeFromCounts(counts));
  for (const TPairing pairing : {TPairing::Never, TPairing::Always}) {
    const TEncodeTable table = MakeEncodeTable(CodesOf(tree.Root()), counts, pairing);
    ASSERT_EQ(table.PairCodes != nullptr, pairing == TPairing::Always);
    ASSERT_GE(pairing == TPairing::Always ? table.PairGroup : table.Group, 2u);
    for (size_t at : {size_t{0}, size_t{1}, size_t{13}, size_t{3998}, size_t{3999}}) {
      std::string now = counted;
      now[at] = 'z';
      std::vector<uint8_t> out(now.size() * 8 + 16);
      bits::TWriter w{out.data(), 0, 0};
      EXPECT_NE(EncodeBytes(table, Data(now), now.size(), w) & kNoCode, 0u) << at;
    }
    std::vector<uint8_t> out(counted.size() * 8 + 16);
    bits::TWriter w{out.data(), 0, 0};
    EXPECT_EQ(EncodeBytes(table, Data(counted), counted.size(), w) & kNoCode, 0u);
  }
}

// Every width of the decoder's table, the narrowest first.
std::vector<int> Widths() {
  std::vector<int> widths;
  for (int bits = kMinLookupBits; bits <= kLookupBits; ++bits) widths.push_back(bits);
  return widths;
}

// The one length of all codes of a tree, or 0.
uint32_t OneLength(PUzel root) {
  uint32_t length = 0;
  for (const TCode& code : CodesOf(root))
    if (code.Length != 0) length = length == 0 || length == code.Length ? code.Length : 999;
  return length == 999 ? 0 : length;
}

// The decoder's table by its definition: a walk of the tree, bit by bit,
// for every prefix.
void ExpectTableIsTheWalkOfEveryPrefix(PUzel root, int bits, const std::string& name) {
  const auto width = static_cast<uint32_t>(bits);
  const auto bitOf = [&](uint32_t prefix, uint32_t at) { return (prefix >> (width - 1 - at)) & 1; };
  auto table = std::make_unique<TDecodeTable>();
  MakeDecodeTable(root, *table, bits);
  ASSERT_EQ(table->Bits, bits);
  for (uint32_t prefix = 0; prefix < (1u << width); ++prefix) {
    // The codes one after another from bit 0, while they end within.
    uint32_t at = 0, count = 0, first = 0;
    uint64_t symbols = 0;
    PUzel inner = nullptr;  // where the first code goes on past the prefix
    while (count < kMultiSymbols) {
      PUzel node = root;
      uint32_t p = at;
      while (node->Left != nullptr && p < width) node = bitOf(prefix, p++) ? node->Right : node->Left;
      if (node->Left != nullptr) {
        if (count == 0) inner = node;
        break;
      }
      symbols |= uint64_t{node->Symbol} << (8 * count);
      if (count == 0) first = node->Symbol | (p - at) << 8;
      at = p;
      ++count;
    }
    const std::string where = name + ", " + std::to_string(bits) + " bits, prefix " + std::to_string(prefix);
    ASSERT_EQ(table->Entry[prefix], first) << where;
    ASSERT_EQ(table->Long[prefix], inner) << where;
    ASSERT_EQ(table->Multi[prefix], at | symbols << 8 | uint64_t{count} << 56) << where;
  }
}

TEST_F(Kernels, DecodeTableMatchesTheWalkOfEveryPrefix) {
  for (const int bits : Widths())
    for (const test::TShape& c : Cases) ExpectTableIsTheWalkOfEveryPrefix(c.Root(), bits, c.Name);
}

// The trees of small files, whose short streams get narrow tables: text
// of a few dozen letters, all 256 values of a few counts each (codes of 5
// to 10 bits, around the widths where entries stop holding two codes),
// and a handful of values.
TEST_F(Kernels, DecodeTableMatchesTheWalkOnTheTreesOfSmallFiles) {
  for (const size_t n : {size_t{300}, size_t{1500}, size_t{6000}})
    for (const auto& [name, data] :
         {std::pair{"text", test::Geometric(n, 3, 0.05, ' ', ' ' + 89)},
          std::pair{"all 256 values", test::RandomBytes(n, 5)},
          std::pair{"few values", test::Geometric(n, 7, 0.4, 'a', 'h')}}) {
      const TOwnedTree tree = TreeFromCounts(reference::Counts(data));
      for (const int bits : Widths())
        ExpectTableIsTheWalkOfEveryPrefix(tree.Root(), bits, name + (", " + std::to_string(n)));
    }
}

TEST_F(Kernels, TableGoesByBytesOrGroupsExactlyWhenEveryCodeHasOneLength) {
  std::vector<uint32_t> bytes, groups;
  for (const test::TShape& c : Cases) {
    const uint32_t length = OneLength(c.Root());
    const bool inBytes = length == 1 || length == 2 || length == 4 || length == 8;
    if (length != 0) (inBytes ? bytes : groups).push_back(length);
    // At every width: narrower than the codes, as wide and wider.
    for (const int bits : Widths()) {
      auto table = std::make_unique<TDecodeTable>();
      MakeDecodeTable(c.Root(), *table, bits);
      const std::string where = c.Name + ", " + std::to_string(bits) + " bits";
      EXPECT_EQ(table->FixedLength, inBytes ? length : 0) << where;
      EXPECT_EQ(table->GroupLength, inBytes ? 0 : length) << where;
      for (uint32_t code = 0; length != 0 && !inBytes && code < (1u << length); ++code) {
        PUzel node = c.Root();
        for (uint32_t k = length; k-- > 0;) node = (code >> k) & 1 ? node->Right : node->Left;
        EXPECT_EQ(table->Symbols[code], node->Symbol) << where << ", code " << code;
      }
    }
  }
  for (std::vector<uint32_t>* lengths : {&bytes, &groups}) {
    std::sort(lengths->begin(), lengths->end());
    lengths->erase(std::unique(lengths->begin(), lengths->end()), lengths->end());
  }
  // The decoder tests cover each.
  EXPECT_EQ(bytes, (std::vector<uint32_t>{1, 2, 4, 8}));
  EXPECT_EQ(groups, (std::vector<uint32_t>{3, 5, 6, 7}));
}

// The code bits of a stream are those of its codes, byte by byte; the
// chain's leaves weigh 1 each.
TEST_F(Kernels, CodeBitsAreThoseOfTheStreamsCodes) {
  for (const test::TShape& c : Cases) {
    const TOwnedTree tree = TreeFromCounts(reference::Counts(c.Data));
    if (tree.Root()->Left == nullptr) continue;
    const TCodeTable codes = CodesOf(tree.Root());
    uint64_t bits = 0;
    for (const char byte : c.Data) bits += codes[static_cast<uint8_t>(byte)].Length;
    EXPECT_EQ(CodeBitsOf(tree), bits) << c.Name;
  }
  uint64_t chainBits = 0;
  for (const TCode& code : CodesOf(Chain.Root())) chainBits += code.Length;
  EXPECT_EQ(CodeBitsOf(Chain), chainBits);
  // Weights whose sums pass 2^32 wrap in the inner nodes.
  TFreqTable large{};
  large['a'] = uint64_t{3} << 30;
  large['b'] = uint64_t{3} << 30;
  large['c'] = 5;
  large['d'] = 7;
  const TOwnedTree heavy = TreeFromCounts(large);
  const TCodeTable codes = CodesOf(heavy.Root());
  uint64_t heavyBits = 0;
  for (int v = 0; v < 256; ++v) heavyBits += large[v] * codes[v].Length;
  EXPECT_EQ(CodeBitsOf(heavy), heavyBits);
}

TEST_F(Kernels, LookupWidthGrowsWithTheStreamUnlessCodesHaveOneLength) {
  for (const test::TShape& c : Cases) {
    const auto length = static_cast<int>(OneLength(c.Root()));
    std::vector<int> widths;
    for (int k = 0; k < 40; ++k) widths.push_back(LookupBitsFor(c.Root(), uint64_t{1} << k));
    if (length != 0) {
      EXPECT_EQ(widths, std::vector<int>(40, std::max(length, kMinLookupBits))) << c.Name;
      continue;
    }
    EXPECT_TRUE(std::is_sorted(widths.begin(), widths.end())) << c.Name;
    EXPECT_EQ(widths.front(), kMinLookupBits) << c.Name;
    EXPECT_EQ(widths.back(), kLookupBits) << c.Name;
  }
}

// A stream gets spans whose reach it holds, of the longest lanes that fit
// it, up to the longest lanes of all.
TEST(SpanShape, FitsTheStream) {
  EXPECT_EQ(LanesOf(kLaneBits).Window, kLongSpan.Window);
  EXPECT_EQ(LanesOf(kLaneBits).WidestWindow, kLongSpan.WidestWindow);
  EXPECT_EQ(LanesOf(kLaneBits).Overshoot, kLongSpan.Overshoot);
  for (const int bits : Widths())
    for (uint64_t codeBits = 0; codeBits < 3 * kSpanReach; codeBits += 97) {
      const std::optional<TSpanShape> shape = SpanShapeFor(bits, codeBits);
      const std::string where = std::to_string(bits) + " bits, " + std::to_string(codeBits);
      if (!SpansAt(bits) || SpanReach(LanesOf(kShortestLaneBits), bits) > codeBits) {
        EXPECT_FALSE(shape.has_value()) << where;
        continue;
      }
      ASSERT_TRUE(shape.has_value()) << where;
      EXPECT_LE(SpanReach(*shape, bits), codeBits) << where;
      EXPECT_EQ(shape->LaneBits % 64, 0u) << where;
      EXPECT_LE(shape->Overshoot, shape->Window / 2) << where;
      EXPECT_LE(shape->Window, shape->WidestWindow) << where;
      if (shape->LaneBits < kLaneBits) {
        EXPECT_GT(SpanReach(LanesOf(shape->LaneBits + 64), bits), codeBits) << where;
      }
    }
  EXPECT_EQ(SpanShapeFor(kLookupBits, kSpanReach)->LaneBits, kLaneBits);
}

TEST_F(Kernels, DecoderMatchesReference) {
  for (const test::TShape& c : Cases) {
    const reference::TStream stream = reference::Encode(c.Data, CodesOf(c.Root()));
    for (const int bits : Widths())
      EXPECT_EQ(FastDecode(c, bits, stream.Bytes, stream.Fill, c.Data.size() + 64), c.Data)
          << c.Name << ", " << bits << " bits";
  }
}

TEST_F(Kernels, DecoderMatchesReferenceOnDamagedStreams) {
  std::mt19937 rng(5);
  for (const test::TShape& c : Cases) {
    const std::string sound = reference::Encode(c.Data.substr(0, 5000), CodesOf(c.Root())).Bytes;
    std::vector<std::string> damaged;
    for (size_t cut : {size_t{1}, size_t{7}, size_t{33}, sound.size() / 3, sound.size() - 1})
      damaged.push_back(sound.substr(0, std::min(cut, sound.size())));
    damaged.push_back(sound + test::RandomBytes(100, 4));
    std::string flipped = sound;
    for (int k = 0; k < 5; ++k) flipped[rng() % flipped.size()] ^= static_cast<char>(1 << (rng() % 8));
    damaged.push_back(flipped);
    damaged.push_back(test::RandomBytes(3000, 12));
    damaged.push_back(std::string(300, '\xFF'));  // the chain's deepest branch, never ending
    for (const std::string& stream : damaged)
      for (int fill : {0, 1, 5, 7}) {
        const std::string expected = reference::Decode(stream, c.Root(), fill);
        for (const int bits : Widths())
          EXPECT_EQ(FastDecode(c, bits, stream, fill, stream.size() * 8 + 64), expected)
              << c.Name << ", " << bits << " bits, " << stream.size() << " bytes, fill " << fill;
      }
  }
}

// Whole streams, many lanes long, damaged inside and cut at points in the
// middle of a span and between a span's bits and its reach, with room for
// spans, so that the lanes side by side meet long codes, flipped bits and
// the limit: lanes of every length, at every width that runs them.
TEST_F(Kernels, DecoderMatchesReferenceOnLongDamagedStreams) {
  std::mt19937 rng(8);
  const TSpanShape shapes[] = {kLongSpan, *SpanShapeFor(kNarrowestSpanBits, 20000),
                               LanesOf(kShortestLaneBits)};
  for (const test::TShape& c : Cases) {
    std::string stream = reference::Encode(c.Data, CodesOf(c.Root())).Bytes;
    for (int k = 0; k < 40; ++k) stream[rng() % stream.size()] ^= static_cast<char>(1 << (rng() % 8));
    for (const TSpanShape& shape : shapes) {
      const int widest = shape.LaneBits == kLaneBits ? kLookupBits : kNarrowLookupBits;
      const auto reach = static_cast<size_t>(SpanReach(shape, widest) / 8);
      const auto span = static_cast<size_t>(SpanBits(shape) / 8);
      for (size_t cut : {stream.size(), stream.size() * 2 / 3, span + 5, span + shape.Overshoot / 8,
                         reach - 1, reach + 1})
        for (int fill : {0, 3, 7}) {
          const std::string part = stream.substr(0, std::min(cut, stream.size()));
          const std::string expected = reference::Decode(part, c.Root(), fill);
          for (const int bits : {kMinLookupBits, kNarrowestSpanBits, kNarrowLookupBits, widest})
            EXPECT_EQ(FastDecode(c, bits, shape, part, fill, part.size() * 8 + kSpanRoom), expected)
                << c.Name << ", " << bits << " bits, lanes of " << shape.LaneBits << ", "
                << part.size() << " bytes, fill " << fill;
        }
    }
  }
}

// Near-uniform codes of 7 to 10 bits, as of short compressed files, resync
// slowly: over many spans of the longest lanes some lanes are missed, and
// the later spans widen their window.
TEST_F(Kernels, DecoderMatchesReferenceWhereLanesResyncSlowly) {
  std::mt19937 rng(23);
  std::vector<double> weights(256);
  for (double& w : weights) w = 0.6 + 0.8 * std::uniform_real_distribution<double>()(rng);
  std::discrete_distribution<int> value(weights.begin(), weights.end());
  std::string data(400000, '\0');
  for (char& byte : data) byte = static_cast<char>(value(rng));
  const TOwnedTree tree = TreeFromCounts(reference::Counts(data));
  const reference::TStream stream = reference::Encode(data, CodesOf(tree.Root()));
  auto table = std::make_unique<TDecodeTable>();
  for (const int bits : {kNarrowLookupBits, kLookupBits}) {
    MakeDecodeTable(tree.Root(), *table, bits);
    TDecodeAhead ahead;
    MakeDecodeAhead(ahead, kLongSpan);
    std::vector<uint8_t> in(stream.Bytes.begin(), stream.Bytes.end());
    in.resize(in.size() + 8, 0);
    const uint64_t limit = uint64_t{stream.Bytes.size()} * 8 - static_cast<uint64_t>(stream.Fill);
    std::vector<uint8_t> out(data.size() + kSpanRoom);
    uint64_t pos = 0;
    uint8_t* o = out.data();
    while (pos < limit && DecodeBits(*table, &ahead, in.data(), pos, limit, limit, o,
                                     out.data() + data.size(), out.data() + out.size())) {
    }
    EXPECT_TRUE(std::string(out.data(), o) == data) << bits << " bits";
    EXPECT_GT(ahead.Shape.Window, kFirstWindow) << bits << " bits";
  }
}

// Every other code longer than the table's width: each lane begins a round
// at each code, three rounds in the bits of two codes where a lookup meets
// the long one, more than its marks hold over a window of the widest. The
// lanes run out of marks and must go on without, never writing past their
// marks (the address checks of the sanitizers see the last lane's), and
// decode as the reference does.
TEST_F(Kernels, LanesThatRunOutOfMarksDecodeAsTheReference) {
  for (const int bits : Widths()) {
    if (!SpansAt(bits)) continue;
    // The chain's code of `bits` is one bit longer than the table's width.
    test::TShape c{"a code of one bit and one just past the table",
                   std::make_unique<TOwnedTree>(test::ChainTree(256)), ""};
    for (int i = 0; i < 12000; ++i) c.Data += {'\0', static_cast<char>(bits)};
    const reference::TStream stream = reference::Encode(c.Data, CodesOf(c.Root()));
    const std::string expected = reference::Decode(stream.Bytes, c.Root(), stream.Fill);
    ASSERT_TRUE(expected == c.Data) << bits << " bits";
    for (const uint32_t laneBits : {8192u, kLaneBits - 64}) {
      const TSpanShape shape = LanesOf(laneBits);
      ASSERT_EQ(shape.Window, kSyncWindow) << laneBits;
      EXPECT_TRUE(FastDecode(c, bits, shape, stream.Bytes, stream.Fill,
                             stream.Bytes.size() * 8 + kSpanRoom) == expected)
          << bits << " bits, lanes of " << laneBits;
    }
  }
}

// Every form of the lanes the processor runs, span after span over long
// damaged streams until a span no longer fits: each must stand where the
// portable form stands, with the same output, at every width with spans.
TEST_F(Kernels, EveryLaneFormDecodesAsThePortableOne) {
  std::vector<TSpanDecoderForm> forms;
  for (const TSpanDecoderForm& form : kSpanDecoderForms)
    if (form.Available())
      forms.push_back(form);
    else
      std::printf("this processor has no %s form of the lanes; it is not run\n", form.Name);
  std::mt19937 rng(31);
  for (const test::TShape& c : Cases) {
    std::string stream = reference::Encode(c.Data, CodesOf(c.Root())).Bytes;
    for (int k = 0; k < 20; ++k) stream[rng() % stream.size()] ^= static_cast<char>(1 << (rng() % 8));
    std::vector<uint8_t> in(stream.begin(), stream.end());
    in.resize(in.size() + 8, 0);
    const uint64_t limit = uint64_t{stream.size()} * 8;
    auto table = std::make_unique<TDecodeTable>();
    for (const int bits : Widths()) {
      const std::optional<TSpanShape> shape = SpanShapeFor(bits, limit);
      if (!shape) continue;
      MakeDecodeTable(c.Root(), *table, bits);
      const auto run = [&](TSpanDecoder decode) {
        TDecodeAhead ahead;
        MakeDecodeAhead(ahead, *shape);
        std::vector<uint8_t> out(stream.size() * 8 + kSpanRoom);
        std::vector<uint64_t> stops;
        uint64_t pos = 0;
        uint8_t* o = out.data();
        while (limit - pos >= SpanReach(ahead.Shape, bits) &&
               static_cast<size_t>(out.data() + out.size() - o) >= SpanRoom(ahead.Shape)) {
          decode(*table, ahead, in.data(), pos, limit, o);
          stops.push_back(pos);
        }
        return std::make_pair(stops, std::string(out.data(), o));
      };
      const auto portable = run(DecodeSpanPortable);
      EXPECT_FALSE(portable.first.empty()) << c.Name << ", " << bits << " bits";
      for (const TSpanDecoderForm& form : forms)
        EXPECT_TRUE(run(form.Decode) == portable) << form.Name << ", " << c.Name << ", " << bits;
    }
  }
}

TEST(LaneForms, DecodeSpanTakesTheFirstFormThereIs) {
#ifdef CPU_X86
  const TSpanDecoder first = HasBmi2() ? DecodeSpanBmi2 : DecodeSpanPortable;
#else
  const TSpanDecoder first = DecodeSpanPortable;
#endif
  EXPECT_EQ(ChosenSpanDecoder(), first);
  EXPECT_EQ(kSpanDecoderForms[std::size(kSpanDecoderForms) - 1].Decode, DecodeSpanPortable);
}

TEST_F(Kernels, DecoderStopsWhenTheOutputIsFull) {
  for (const test::TShape& c : Cases) {
    const reference::TStream stream = reference::Encode(c.Data, CodesOf(c.Root()));
    for (const int bits : Widths())
      for (size_t room : {size_t{1}, size_t{2}, size_t{15}, size_t{16}, size_t{17}, size_t{1001}})
        EXPECT_EQ(FastDecode(c, bits, stream.Bytes, stream.Fill, room), c.Data.substr(0, room))
            << c.Name << ", " << bits << " bits, room " << room;
  }
}

TEST_F(Kernels, DecoderGoesPastItsStopOnlyWithinTheOvershoot) {
  for (const test::TShape& c : Cases) {
    const reference::TStream stream = reference::Encode(c.Data, CodesOf(c.Root()));
    for (const int bits : Widths()) {
      const std::optional<TSpanShape> shape =
          SpanShapeFor(bits, uint64_t{stream.Bytes.size()} * 8);
      const size_t overshoot =
          shape && SpansAt(bits) ? static_cast<size_t>(SpanRoom(*shape)) : kRoundRoom;
      for (size_t stopAt : {size_t{1}, size_t{16}, size_t{1001}, size_t{40000}}) {
        const std::string decoded =
            FastDecode(c, bits, stream.Bytes, stream.Fill, stopAt + overshoot, stopAt);
        const std::string where = c.Name + ", " + std::to_string(bits) + " bits, stop " + std::to_string(stopAt);
        EXPECT_GE(decoded.size(), std::min(stopAt, c.Data.size())) << where;
        EXPECT_EQ(decoded, c.Data.substr(0, decoded.size())) << where;
      }
    }
  }
}

// Short streams through the block decoder, with the trees of the cases and
// with the tree of each stream's own counts, as unpacking builds it: tables
// and blocks sized to the stream, codes up to 255 bits among them. Damaged
// ones too, and one far longer than its counts tell, which outgrows its
// first input block.
TEST_F(Kernels, DecodeStreamMatchesReferenceOnShortStreams) {
  for (const test::TShape& c : Cases)
    for (const size_t n : {size_t{2}, size_t{40}, size_t{1500}, size_t{9000}}) {
      const std::string data = c.Data.substr(0, n);
      const TOwnedTree counted(TreeFromCounts(reference::Counts(data)));
      for (const TOwnedTree* tree : {static_cast<const TOwnedTree*>(c.Tree.get()), &counted}) {
        const PUzel root = tree->Root();
        if (root->Left == nullptr) continue;  // one value: no stream
        const reference::TStream sound = reference::Encode(data, CodesOf(root));
        const std::string where = c.Name + ", " + std::to_string(n) + " bytes" +
                                  (root == c.Root() ? "" : ", its own counts");
        EXPECT_TRUE(DecodeBytes(sound.Bytes, *tree, sound.Fill) == data) << where;
        std::string flipped = sound.Bytes;
        flipped[flipped.size() / 2] ^= 0x08;
        for (const std::string& stream : {sound.Bytes.substr(0, sound.Bytes.size() / 2), flipped,
                                          sound.Bytes + test::RandomBytes(70000, 6)})
          for (const int fill : {sound.Fill, 7})
            EXPECT_TRUE(DecodeBytes(stream, *tree, fill) == reference::Decode(stream, root, fill))
                << where << ", damaged to " << stream.size() << " bytes, fill " << fill;
      }
    }
}

TEST_F(Kernels, DecodeStreamMatchesAcrossBlocks) {
  // Many input and output blocks of the block decoder: codes of up to 255
  // bits straddle the input blocks, and spans of lanes reach past the ends
  // of both.
  struct TStreamCase {
    std::string Name;
    const TOwnedTree* Tree;  // null: the tree of the data's counts
    std::string Data;
  };
  std::mt19937 rng(17);
  std::string chain;
  while (chain.size() < 400000) chain += static_cast<char>(rng() % 4 ? 250 + rng() % 6 : rng() % 256);
  const std::vector<TStreamCase> streams = {
      {"chain", &Chain, chain},
      {"runs of skewed and random bytes", nullptr, test::SkewedAndRandomRuns(3 << 20)},
      {"random", nullptr, test::RandomBytes(1 << 20, 21)},
  };
  for (const TStreamCase& c : streams) {
    const TOwnedTree owned = c.Tree == nullptr ? TreeFromCounts(reference::Counts(c.Data)) : TOwnedTree();
    const TOwnedTree& tree = c.Tree == nullptr ? owned : *c.Tree;
    const reference::TStream stream = reference::Encode(c.Data, CodesOf(tree.Root()));
    EXPECT_TRUE(DecodeBytes(stream.Bytes, tree, stream.Fill) == c.Data) << c.Name;
  }
}

}  // namespace
