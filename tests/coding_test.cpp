#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "coding_support.h"
#include "huffman/encode.h"
#include "reference.h"
#include "shapes.h"

namespace {

using namespace squeeze;

// A tree and its codes, built from counts.
struct Codec {
  explicit Codec(const TFreqTable& counts)
      : tree(TreeFromCounts(counts)), codes(CodesOf(tree.Root())) {}
  TOwnedTree tree;
  TCodeTable codes;
};

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

TEST(Encode, WorkedExamples) {
  struct Case {
    std::string text;
    std::string stream;
    int fill;
  };
  for (const Case& c : {Case{"abracadabra", Bytes({0x4D, 0x4B, 0x4C}), 1},
                        Case{"abcd", Bytes({0x1E}), 0}, Case{"ab", Bytes({0x40}), 6},
                        Case{"abc", Bytes({0x18}), 3}, Case{"aaaa", "", 0}}) {
    const Codec codec(reference::Counts(c.text));
    EXPECT_EQ(CountFillBits(reference::Counts(c.text), codec.codes), c.fill) << c.text;
    const reference::Stream stream = test::FastEncode(c.text, codec.tree.Root()).value();
    EXPECT_EQ(stream.bytes, c.stream) << c.text;
    EXPECT_EQ(stream.fill, c.fill) << c.text;
  }
}

TEST(Encode, MatchesReferenceOnManyShapes) {
  for (const test::Shape& shape : test::Shapes()) {
    const reference::Stream expected = reference::Encode(shape.Data, CodesOf(shape.Root()));
    const reference::Stream actual = test::FastEncode(shape.Data, shape.Root()).value();
    EXPECT_EQ(actual.bytes, expected.bytes) << shape.Name;
    EXPECT_EQ(actual.fill, expected.fill) << shape.Name;
  }
}

TEST(Encode, DeepTreeHasLongCodes) {
  const std::vector<test::Shape> shapes = test::Shapes();
  const auto deep = std::find_if(shapes.begin(), shapes.end(),
                                 [](const test::Shape& s) { return s.Name == "deep tree"; });
  ASSERT_NE(deep, shapes.end());
  uint32_t longest = 0;
  for (const TCode& c : CodesOf(deep->Root())) longest = std::max(longest, c.Length);
  EXPECT_GT(longest, 40u);
}

class Coding : public test::CodingTest {
 protected:
  // EncodeStream over the bytes of `data`; its stream goes to encoded_.
  TEncodeResult EncodeBytes(const std::string& data, const TEncodeTable& table) {
    test::StringSource source(data);
    test::StringSink sink;
    const TEncodeResult result = EncodeStream(sink, source, table);
    encoded_ = sink.Bytes();
    return result;
  }
  std::string encoded_;
};

TEST_F(Coding, DecodesEveryShape) {
  for (const test::Shape& shape : test::Shapes()) {
    const reference::Stream stream = reference::Encode(shape.Data, CodesOf(shape.Root()));
    EXPECT_EQ(DecodeBytes(stream.bytes, *shape.Tree, stream.fill), shape.Data) << shape.Name;
  }
}

TEST_F(Coding, StreamsAcrossManyBlocks) {
  // Several input and output blocks, with codes straddling block ends.
  std::string data = test::RandomBytes(3 * 1024 * 1024 + 5, 11);
  for (size_t i = 0; i < data.size(); i += 3) data[i] = 'e';
  const Codec codec(reference::Counts(data));
  const TEncodeTable table = MakeEncodeTable(codec.codes, reference::Counts(data));
  const TEncodeResult result = EncodeBytes(data, table);
  const reference::Stream expected = reference::Encode(data, codec.codes);
  EXPECT_EQ(encoded_, expected.bytes);
  EXPECT_EQ(result.Bytes, data.size());
  EXPECT_EQ(result.Bits, expected.bytes.size() * 8 - expected.fill);
  EXPECT_FALSE(result.MissingCode);
  EXPECT_EQ(DecodeBytes(expected.bytes, codec.tree, expected.fill), data);
}

TEST_F(Coding, DamagedStreamsDecodeWhatTheyHold) {
  // Cut, lengthened and bit-flipped streams: every complete code before the
  // fill bits is decoded, an incomplete last code is dropped.
  for (const test::Shape& shape : test::Shapes()) {
    const std::string sound =
        reference::Encode(shape.Data.substr(0, 3000), CodesOf(shape.Root())).bytes;
    std::vector<std::string> damaged = {sound.substr(0, sound.size() / 2), sound.substr(0, 1), "",
                                        sound + test::RandomBytes(40, 9)};
    std::string flipped = sound;
    flipped[flipped.size() / 3] ^= 0x10;
    damaged.push_back(flipped);
    for (const std::string& stream : damaged)
      for (const uint8_t fill : {uint8_t{0}, uint8_t{3}, uint8_t{7}}) {
        EXPECT_EQ(DecodeBytes(stream, *shape.Tree, fill),
                  reference::Decode(stream, shape.Root(), fill))
            << shape.Name << ", " << stream.size() << " bytes, fill " << int{fill};
      }
  }
}

TEST_F(Coding, SingleLeafWritesItsWeightAndReadsNothing) {
  TFreqTable counts{};
  counts['q'] = 300000;
  const Codec codec(counts);
  EXPECT_EQ(DecodeBytes("any bits at all", codec.tree, 0), std::string(300000, 'q'));
  EXPECT_EQ(DecodeBytes("", TOwnedTree(), 0), "");
}

TEST_F(Coding, EncoderTellsAChangedSource) {
  const std::string counted = "abracadabra";
  const Codec codec(reference::Counts(counted));
  const TEncodeTable table = MakeEncodeTable(codec.codes, reference::Counts(counted));
  struct Case {
    std::string now;
    bool missing;
  };
  for (const Case& c : {Case{"abracadabra", false}, Case{"abracadabr", false},
                        Case{"abracadabrab", false}, Case{"abracadabrz", true},
                        Case{"aaaaaaaaaaa", false}}) {
    const TEncodeResult result = EncodeBytes(c.now, table);
    EXPECT_EQ(result.MissingCode, c.missing) << c.now;
    EXPECT_EQ(result.Bytes, c.now.size()) << c.now;
    const reference::Stream expected = reference::Encode(c.now, codec.codes);
    EXPECT_EQ(result.Bits, expected.bytes.size() * 8 - expected.fill) << c.now;
  }
}

// A stream decoded from any bit on, up to a known end bit, reading no byte
// past the one that holds it, or up to a count of output bytes, in blocks
// of any size the source gives.
TEST_F(Coding, DecodesBetweenGivenBitsAndStopsAtAnOutputCount) {
  for (const test::Shape& shape : test::Shapes()) {
    const std::string data = shape.Data.substr(0, 20000);
    const reference::Stream stream = reference::Encode(data, CodesOf(shape.Root()));
    const uint64_t codeBits = stream.bytes.size() * 8 - stream.fill;
    for (const uint64_t skip : {uint64_t{0}, uint64_t{3}, uint64_t{13}, uint64_t{64}}) {
      // The stream shifted `skip` bits in, behind bits of junk, and junk after it.
      std::string shifted((skip + codeBits + 7) / 8, '\0');
      for (uint64_t i = 0; i < skip; ++i) shifted[i / 8] |= static_cast<char>(0x80 >> (i % 8) & 0x5A);
      for (uint64_t i = 0; i < codeBits; ++i)
        if (bits::BitAt(reinterpret_cast<const uint8_t*>(stream.bytes.data()), i))
          shifted[(skip + i) / 8] |= static_cast<char>(0x80 >> ((skip + i) % 8));
      const size_t end = shifted.size();
      shifted += test::RandomBytes(500, 7);
      for (const size_t most : {SIZE_MAX, size_t{7}}) {
        test::StringSource source(shifted, most);
        test::StringSink sink;
        DecodeStream(sink, source, *shape.Tree, 0, TStreamBounds{skip, skip + codeBits});
        EXPECT_TRUE(sink.Bytes() == data) << shape.Name << ", from bit " << skip;
        EXPECT_LE(source.Taken(), end) << shape.Name << ": read past the stream's end";
      }
    }
    for (const uint64_t count : {uint64_t{0}, uint64_t{1}, uint64_t{777}, uint64_t{data.size()}}) {
      const std::string decoded = DecodeBytes(stream.bytes, *shape.Tree, stream.fill,
                                              TStreamBounds{0, kLengthNotKnown, count});
      EXPECT_TRUE(decoded == data.substr(0, count)) << shape.Name << ", " << count << " bytes";
    }
  }
}

// Pieces encoded apart, each from the bit where the one before ended,
// join into the stream of the whole.
TEST_F(Coding, EncodesFromAnyBitSoThatPiecesJoin) {
  const std::string data = test::SkewedAndRandomRuns(200000);
  const Codec codec(reference::Counts(data));
  const TEncodeTable table = MakeEncodeTable(codec.codes, reference::Counts(data));
  const reference::Stream whole = reference::Encode(data, codec.codes);
  for (const size_t cut : {size_t{1}, size_t{1000}, size_t{77777}}) {
    const std::string first = data.substr(0, cut), second = data.substr(cut);
    test::StringSink a;
    const TEncodeResult one = EncodeHeld(a, {reinterpret_cast<const uint8_t*>(first.data()), first.size()}, table, {});
    test::StringSink joined;
    const std::string head = a.Bytes();
    EncodeHeld(joined, {reinterpret_cast<const uint8_t*>(second.data()), second.size()}, table,
               {reinterpret_cast<const uint8_t*>(head.data()), head.size()}, one.Bits);
    EXPECT_TRUE(joined.Bytes() == whole.bytes) << cut;
  }
}

}  // namespace
