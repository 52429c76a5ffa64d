#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "huffman/decode.h"
#include "huffman/encode.h"
#include "managed_path.h"
#include "reference.h"
#include "test_support.h"

namespace {

using namespace squeeze;

// A tree and its codes, built from counts.
struct Codec {
  explicit Codec(const TFreqTable& counts)
      : tree(TreeFromCounts(counts)), codes(CodesOf(tree.Root())) {}
  OwnedTree tree;
  TCodeTable codes;
};

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// The fast encoder in memory: the bit stream and its fill bits.
reference::Stream FastEncode(const std::string& data, const TCodeTable& codes) {
  const TEncodeTable table = MakeEncodeTable(codes, reference::Counts(data));
  std::vector<uint8_t> out(data.size() * 32 + 16);
  bits::TWriter w{out.data(), 0, 0};
  EncodeBytes(table, reinterpret_cast<const uint8_t*>(data.data()), data.size(), w);
  const int fill = static_cast<int>(bits::Close(w));
  return {std::string(out.data(), w.out), fill};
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
    const reference::Stream stream = FastEncode(c.text, codec.codes);
    EXPECT_EQ(stream.bytes, c.stream) << c.text;
    EXPECT_EQ(stream.fill, c.fill) << c.text;
  }
}

// Inputs of many shapes, with the counts their codes come from.
struct Shape {
  std::string name;
  TFreqTable counts;  // the tree is built from these
  std::string data;   // what is coded with it
};

std::vector<Shape> Shapes() {
  std::mt19937 rng(42);
  std::vector<Shape> shapes;
  auto fromData = [&](std::string name, std::string data) {
    shapes.push_back({std::move(name), reference::Counts(data), std::move(data)});
  };
  fromData("two values", std::string(1000, 'x') + "y");
  std::string skewed;
  std::geometric_distribution<int> geometric(0.3);
  for (int i = 0; i < 50000; ++i) skewed += static_cast<char>(std::min(geometric(rng), 255));
  fromData("skewed", skewed);
  fromData("random", test::RandomBytes(70000, 3));
  std::string dominant = test::RandomBytes(3000, 4) + std::string(60000, '\0');
  std::shuffle(dominant.begin(), dominant.end(), rng);
  fromData("all 256 with one dominant", dominant);

  // Fibonacci counts give a tree about as deep as it has leaves; coding
  // uniform data over its values exercises codes of more than 32 bits (up
  // to 44 here, as a damaged or foreign table can make them).
  const TFreqTable fibonacci = reference::FibonacciCounts(45, 5);
  std::string deep;
  for (int i = 0; i < 40000; ++i) deep += static_cast<char>((rng() % 45) * 5);
  shapes.push_back({"deep tree", fibonacci, deep});
  return shapes;
}

TEST(Encode, MatchesReferenceOnManyShapes) {
  for (const Shape& shape : Shapes()) {
    const Codec codec(shape.counts);
    const reference::Stream expected = reference::Encode(shape.data, codec.codes);
    const reference::Stream actual = FastEncode(shape.data, codec.codes);
    EXPECT_EQ(actual.bytes, expected.bytes) << shape.name;
    EXPECT_EQ(actual.fill, expected.fill) << shape.name;
  }
}

TEST(Encode, DeepTreeHasLongCodes) {
  const Shape deep = Shapes().back();
  const Codec codec(deep.counts);
  uint32_t longest = 0;
  for (const TCode& c : codec.codes) longest = std::max(longest, c.Length);
  EXPECT_GT(longest, 40u);
}

class Coding : public test::TempDirTest {
 protected:
  std::string DecodeFile(const std::string& stream, PUzel root, uint8_t fill) {
    test::WriteFile(Path("stream"), stream);
    const test::ManagedPath in(Path("stream")), out(Path("decoded"));
    TGuardedFile source, destination;
    OpenRead(source, PathOf(in.get()));
    OpenWrite(destination, PathOf(out.get()));
    DecodeStream(destination, source, root, fill);
    CloseFile(destination);
    CloseFile(source);
    return test::ReadFile(Path("decoded"));
  }

  TEncodeResult EncodeFile(const std::string& data, const TEncodeTable& table) {
    test::WriteFile(Path("source"), data);
    const test::ManagedPath in(Path("source")), out(Path("encoded"));
    TGuardedFile source, destination;
    OpenRead(source, PathOf(in.get()));
    OpenWrite(destination, PathOf(out.get()));
    const TEncodeResult result = EncodeStream(destination, source, table);
    CloseFile(destination);
    CloseFile(source);
    return result;
  }
};

TEST_F(Coding, DecodesEveryShape) {
  for (const Shape& shape : Shapes()) {
    const Codec codec(shape.counts);
    const reference::Stream stream = reference::Encode(shape.data, codec.codes);
    EXPECT_EQ(DecodeFile(stream.bytes, codec.tree.Root(), static_cast<uint8_t>(stream.fill)),
              shape.data)
        << shape.name;
  }
}

TEST_F(Coding, StreamsAcrossManyBlocks) {
  // Several input and output blocks, with codes straddling block ends.
  std::string data = test::RandomBytes(3 * 1024 * 1024 + 5, 11);
  for (size_t i = 0; i < data.size(); i += 3) data[i] = 'e';
  const Codec codec(reference::Counts(data));
  const TEncodeTable table = MakeEncodeTable(codec.codes, reference::Counts(data));
  const TEncodeResult result = EncodeFile(data, table);
  const reference::Stream expected = reference::Encode(data, codec.codes);
  EXPECT_EQ(test::ReadFile(Path("encoded")), expected.bytes);
  EXPECT_EQ(result.Bytes, data.size());
  EXPECT_EQ(result.Bits, expected.bytes.size() * 8 - expected.fill);
  EXPECT_FALSE(result.MissingCode);
  EXPECT_EQ(DecodeFile(expected.bytes, codec.tree.Root(), static_cast<uint8_t>(expected.fill)),
            data);
}

TEST_F(Coding, DamagedStreamsDecodeWhatTheyHold) {
  // Cut, lengthened and bit-flipped streams: every complete code before the
  // fill bits is decoded, an incomplete last code is dropped.
  for (const Shape& shape : Shapes()) {
    const Codec codec(shape.counts);
    const std::string sound = reference::Encode(shape.data.substr(0, 3000), codec.codes).bytes;
    std::vector<std::string> damaged = {sound.substr(0, sound.size() / 2), sound.substr(0, 1), "",
                                        sound + test::RandomBytes(40, 9)};
    std::string flipped = sound;
    flipped[flipped.size() / 3] ^= 0x10;
    damaged.push_back(flipped);
    for (const std::string& stream : damaged)
      for (const uint8_t fill : {uint8_t{0}, uint8_t{3}, uint8_t{7}}) {
        EXPECT_EQ(DecodeFile(stream, codec.tree.Root(), fill),
                  reference::Decode(stream, codec.tree.Root(), fill))
            << shape.name << ", " << stream.size() << " bytes, fill " << int{fill};
      }
  }
}

TEST_F(Coding, SingleLeafWritesItsWeightAndReadsNothing) {
  TFreqTable counts{};
  counts['q'] = 300000;
  const Codec codec(counts);
  EXPECT_EQ(DecodeFile("any bits at all", codec.tree.Root(), 0), std::string(300000, 'q'));
  EXPECT_EQ(DecodeFile("", nullptr, 0), "");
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
    const TEncodeResult result = EncodeFile(c.now, table);
    EXPECT_EQ(result.MissingCode, c.missing) << c.now;
    EXPECT_EQ(result.Bytes, c.now.size()) << c.now;
    const reference::Stream expected = reference::Encode(c.now, codec.codes);
    EXPECT_EQ(result.Bits, expected.bytes.size() * 8 - expected.fill) << c.now;
  }
}

}  // namespace
