/*
 * Checks the Huffman encoder and decoder bit for bit against the coder in the reference namespace.
 * A case usually goes from byte counts to a tree, from the tree to codes, and then through both
 * coders, whose streams and fill bits must be equal. Decoding tests mostly start from the
 * reference's stream rather than the encoder's, so an error shared by encoder and decoder cannot
 * cancel out. The fixture runs the streaming calls over in-memory sources and sinks, which also
 * lets tests limit the size of a read and see how many bytes were taken.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "coding_support.h"
#include "huffman/codes.h"
#include "huffman/encode.h"
#include "reference.h"
#include "shapes.h"

namespace {

using namespace squeeze;

// A tree and its codes, built from counts.
struct TCodec {
  explicit TCodec(const TFreqTable& counts)
      : Tree(TreeFromCounts(counts)), Codes(CodesOf(Tree.Root())) {}
  // Must stay declared before Codes: members are initialized in declaration order, and Codes is
  // computed from Tree.Root().
  TOwnedTree Tree;
  TCodeTable Codes;
};

// Takes ints so that values above 0x7F can be listed without a cast, and appends one by one so
// that a zero byte does not end the string.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

TEST(Encode, WorkedExamples) {
  struct TCase {
    std::string Text;
    std::string Stream;
    int Fill;
  };
  // In the first case the codes are a=0, b=100, c=1010, d=1011 and r=11, so the text takes 5 + 6 +
  // 4 + 4 + 4 = 23 bits: three bytes with 1 fill bit. A text of one distinct value needs no code
  // bits, so "aaaa" gives an empty stream.
  for (const TCase& c : {TCase{"abracadabra", Bytes({0x4D, 0x4B, 0x4C}), 1},
                         TCase{"abcd", Bytes({0x1E}), 0}, TCase{"ab", Bytes({0x40}), 6},
                         TCase{"abc", Bytes({0x18}), 3}, TCase{"aaaa", "", 0}}) {
    const TCodec codec(reference::Counts(c.Text));
    EXPECT_EQ(CountFillBits(reference::Counts(c.Text), codec.Codes), c.Fill) << c.Text;
    const reference::TStream stream = test::FastEncode(c.Text, codec.Tree.Root()).value();
    EXPECT_EQ(stream.Bytes, c.Stream) << c.Text;
    EXPECT_EQ(stream.Fill, c.Fill) << c.Text;
  }
}

TEST(Encode, MatchesReferenceOnManyShapes) {
  for (const test::TShape& shape : test::Shapes()) {
    const reference::TStream expected = reference::Encode(shape.Data, CodesOf(shape.Root()));
    const reference::TStream actual = test::FastEncode(shape.Data, shape.Root()).value();
    EXPECT_EQ(actual.Bytes, expected.Bytes) << shape.Name;
    EXPECT_EQ(actual.Fill, expected.Fill) << shape.Name;
  }
}

// Guards the shape list itself: the tests that loop over Shapes() exercise codes longer than 40
// bits only while this shape keeps such a depth.
TEST(Encode, DeepTreeHasLongCodes) {
  const std::vector<test::TShape> shapes = test::Shapes();
  const auto deep = std::find_if(shapes.begin(), shapes.end(),
                                 [](const test::TShape& s) { return s.Name == "deep tree"; });
  // Has to be an ASSERT, since the loop below dereferences the iterator.
  ASSERT_NE(deep, shapes.end());
  uint32_t longest = 0;
  for (const TCode& c : CodesOf(deep->Root())) longest = std::max(longest, c.Length);
  EXPECT_GT(longest, 40u);
}

class Coding : public test::TCodingTest {
 protected:
  // EncodeStream over the bytes of `data`; its stream goes to encoded_.
  TEncodeResult EncodeBytes(const std::string& data, const TEncodeTable& table) {
    test::TStringSource source(data);
    test::TStringSink sink;
    const TEncodeResult result = EncodeStream(sink, source, table);
    // Replaces the result of the call before, so a test must look at Encoded before it encodes
    // again.
    Encoded = sink.Bytes();
    return result;
  }
  std::string Encoded;
};

TEST_F(Coding, DecodesEveryShape) {
  for (const test::TShape& shape : test::Shapes()) {
    const reference::TStream stream = reference::Encode(shape.Data, CodesOf(shape.Root()));
    EXPECT_EQ(DecodeBytes(stream.Bytes, *shape.Tree, stream.Fill), shape.Data) << shape.Name;
  }
}

TEST_F(Coding, StreamsAcrossManyBlocks) {
  // Several input and output blocks, with codes straddling block ends.
  std::string data = test::RandomBytes(3 * 1024 * 1024 + 5, 11);
  // Random bytes alone have nearly equal counts and would get codes of about eight bits that
  // mostly end on byte boundaries. Making every third byte 'e' skews the tree, so code lengths
  // differ and codes cross bytes and blocks.
  for (size_t i = 0; i < data.size(); i += 3) data[i] = 'e';
  const TCodec codec(reference::Counts(data));
  const TEncodeTable table = MakeEncodeTable(codec.Codes, reference::Counts(data));
  const TEncodeResult result = EncodeBytes(data, table);
  const reference::TStream expected = reference::Encode(data, codec.Codes);
  EXPECT_EQ(Encoded, expected.Bytes);
  EXPECT_EQ(result.Bytes, data.size());
  // Bits counts code bits only, so the fill bits of the last byte are taken off.
  EXPECT_EQ(result.Bits, expected.Bytes.size() * 8 - expected.Fill);
  EXPECT_FALSE(result.MissingCode);
  EXPECT_EQ(DecodeBytes(expected.Bytes, codec.Tree, expected.Fill), data);
}

TEST_F(Coding, DamagedStreamsDecodeWhatTheyHold) {
  // Cut, lengthened and bit-flipped streams: every complete code before the
  // fill bits is decoded, an incomplete last code is dropped.
  for (const test::TShape& shape : test::Shapes()) {
    // The codes come from the whole shape's tree even though only a prefix is encoded, because the
    // decoder below is given that same tree.
    const std::string sound =
        reference::Encode(shape.Data.substr(0, 3000), CodesOf(shape.Root())).Bytes;
    std::vector<std::string> damaged = {sound.substr(0, sound.size() / 2), sound.substr(0, 1), "",
                                        sound + test::RandomBytes(40, 9)};
    std::string flipped = sound;
    flipped[flipped.size() / 3] ^= 0x10;
    damaged.push_back(flipped);
    for (const std::string& stream : damaged)
      for (const uint8_t fill : {uint8_t{0}, uint8_t{3}, uint8_t{7}}) {
        // Damaged bytes have no original text to compare with, so the reference's decoding of the
        // same bytes and fill is the expected result.
        EXPECT_EQ(DecodeBytes(stream, *shape.Tree, fill),
                  reference::Decode(stream, shape.Root(), fill))
            << shape.Name << ", " << stream.size() << " bytes, fill " << int{fill};
      }
  }
}

TEST_F(Coding, SingleLeafWritesItsWeightAndReadsNothing) {
  TFreqTable counts{};
  counts['q'] = 300000;
  const TCodec codec(counts);
  // With a single leaf the output length comes from the weight in the tree, here 300000, whatever
  // the stream holds.
  EXPECT_EQ(DecodeBytes("any bits at all", codec.Tree, 0), std::string(300000, 'q'));
  // A tree without any nodes built from counts decodes to nothing.
  EXPECT_EQ(DecodeBytes("", TOwnedTree(), 0), "");
}

TEST_F(Coding, EncoderTellsAChangedSource) {
  const std::string counted = "abracadabra";
  const TCodec codec(reference::Counts(counted));
  const TEncodeTable table = MakeEncodeTable(codec.Codes, reference::Counts(counted));
  struct TCase {
    std::string Now;
    bool Missing;
  };
  // A byte without a code, 'z', sets MissingCode but still counts in Bytes. The other changes use
  // known values, so only the totals reveal them: a run of 'a' costs one bit a byte, against 23
  // bits for the counted text.
  for (const TCase& c : {TCase{"abracadabra", false}, TCase{"abracadabr", false},
                         TCase{"abracadabrab", false}, TCase{"abracadabrz", true},
                         TCase{"aaaaaaaaaaa", false}}) {
    const TEncodeResult result = EncodeBytes(c.Now, table);
    EXPECT_EQ(result.MissingCode, c.Missing) << c.Now;
    EXPECT_EQ(result.Bytes, c.Now.size()) << c.Now;
    const reference::TStream expected = reference::Encode(c.Now, codec.Codes);
    EXPECT_EQ(result.Bits, expected.Bytes.size() * 8 - expected.Fill) << c.Now;
  }
}

// A stream decoded from any bit on, up to a known end bit, reading no byte
// past the one that holds it, or up to a count of output bytes, in blocks
// of any size the source gives.
TEST_F(Coding, DecodesBetweenGivenBitsAndStopsAtAnOutputCount) {
  for (const test::TShape& shape : test::Shapes()) {
    const std::string data = shape.Data.substr(0, 20000);
    const reference::TStream stream = reference::Encode(data, CodesOf(shape.Root()));
    const uint64_t codeBits = stream.Bytes.size() * 8 - stream.Fill;
    // Starts at a byte boundary, inside the first byte, inside a later byte and after eight whole
    // bytes.
    for (const uint64_t skip : {uint64_t{0}, uint64_t{3}, uint64_t{13}, uint64_t{64}}) {
      // The stream shifted `skip` bits in, behind bits of junk, and junk after it.
      std::string shifted((skip + codeBits + 7) / 8, '\0');
      // The junk is deliberately not all zeros: for a skip of 3 the first byte begins with bits
      // 010. A decoder that ignored the start bit would read them as code.
      for (uint64_t i = 0; i < skip; ++i) shifted[i / 8] |= static_cast<char>(0x80 >> (i % 8) & 0x5A);
      for (uint64_t i = 0; i < codeBits; ++i)
        if (bits::BitAt(reinterpret_cast<const uint8_t*>(stream.Bytes.data()), i))
          shifted[(skip + i) / 8] |= static_cast<char>(0x80 >> ((skip + i) % 8));
      // Taken before the trailing junk is added, so it is the number of bytes up to the one
      // holding the last code bit. With 3 skipped and 23 code bits that is (3 + 23 + 7) / 8 = 4.
      const size_t end = shifted.size();
      shifted += test::RandomBytes(500, 7);
      for (const size_t most : {SIZE_MAX, size_t{7}}) {
        test::TStringSource source(shifted, most);
        test::TStringSink sink;
        // Fill is 0 because the end bit in the bounds marks where the codes stop.
        DecodeStream(sink, source, *shape.Tree, 0, TStreamBounds{skip, skip + codeBits});
        // Compared inside EXPECT_TRUE so that a failure does not print both strings, up to 20000
        // bytes each.
        EXPECT_TRUE(sink.Bytes() == data) << shape.Name << ", from bit " << skip;
        EXPECT_LE(source.Taken(), end) << shape.Name << ": read past the stream's end";
      }
    }
    // The end bit is left unknown here, so the output count alone must stop the decoder early;
    // substr shortens the expectation in the same way when the data is shorter than the count.
    for (const uint64_t count : {uint64_t{0}, uint64_t{1}, uint64_t{777}, uint64_t{data.size()}}) {
      const std::string decoded = DecodeBytes(stream.Bytes, *shape.Tree, stream.Fill,
                                              TStreamBounds{0, kLengthNotKnown, count});
      EXPECT_TRUE(decoded == data.substr(0, count)) << shape.Name << ", " << count << " bytes";
    }
  }
}

// Pieces encoded apart, each from the bit where the one before ended,
// join into the stream of the whole.
TEST_F(Coding, EncodesFromAnyBitSoThatPiecesJoin) {
  const std::string data = test::SkewedAndRandomRuns(200000);
  const TCodec codec(reference::Counts(data));
  // Both pieces use the table made from the whole data's counts; tables of their own would give
  // different codes and the pieces could not join.
  const TEncodeTable table = MakeEncodeTable(codec.Codes, reference::Counts(data));
  const reference::TStream whole = reference::Encode(data, codec.Codes);
  for (const size_t cut : {size_t{1}, size_t{1000}, size_t{77777}}) {
    const std::string first = data.substr(0, cut), second = data.substr(cut);
    test::TStringSink a;
    const TEncodeResult one = EncodeHeld(a, {reinterpret_cast<const uint8_t*>(first.data()), first.size()}, table, {});
    test::TStringSink joined;
    const std::string head = a.Bytes();
    // The start is one.Bits, not head.size() * 8, because the last byte of head may be only partly
    // used. If the first piece ended after 13 bits, head would have 2 bytes and the next code
    // would begin in the 3 bits left over. The result in joined includes the head's bytes, so it
    // is compared with the whole stream.
    EncodeHeld(joined, {reinterpret_cast<const uint8_t*>(second.data()), second.size()}, table,
               {reinterpret_cast<const uint8_t*>(head.data()), head.size()}, one.Bits);
    EXPECT_TRUE(joined.Bytes() == whole.Bytes) << cut;
  }
}

}  // namespace
