// Microbenchmarks of the in-memory kernels, in bytes per second of source
// (for the decoder: of decoded bytes), plus CRC32_Calc over a file.
#include <benchmark/benchmark.h>

#include <squeeze/checksum.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/unpack_pieces.h"
#include "crc_kernel.h"
#include "file_frames.h"
#include "huffman/codes.h"
#include "huffman/counts.h"
#include "huffman/decode_bits.h"
#include "huffman/decode_lanes.h"
#include "huffman/decode_table.h"
#include "huffman/encode.h"
#include "huffman/tree.h"
#include "managed_path.h"
#include "reference.h"
#include "shapes.h"

namespace {

using namespace squeeze;

constexpr size_t kBytes = 4 << 20;

// Byte values as in text (a geometric spread over printable letters) or
// uniform random bytes.
std::vector<uint8_t> Data(bool textLike) {
  const std::string data =
      textLike ? test::Geometric(kBytes, 7, 0.12, ' ', '~') : test::RandomBytes(kBytes, 7);
  return std::vector<uint8_t>(data.begin(), data.end());
}

TFreqTable CountsOf(const std::vector<uint8_t>& data) {
  TFreqTable counts{};
  CountBytes(counts, data.data(), data.size());
  return counts;
}

void Checksum(benchmark::State& state) {
  const std::vector<uint8_t> data = Data(false);
  uint32_t r = 0xFFFFFFFFu;
  for (auto _ : state) {
    r = checksum::Update(r, data.data(), data.size());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(Checksum);

// Each form on its own (0 portable, then the folding forms, widest first),
// over a buffer that the second-level cache holds and one that it does not.
void ChecksumForm(benchmark::State& state) {
  constexpr auto kAlways = [] { return true; };
  const checksum::TFoldingFormInfo portable{"portable", kAlways, checksum::UpdatePortable};
  const checksum::TFoldingFormInfo form =
      state.range(0) == 0 ? portable : checksum::kFoldingForms[state.range(0) - 1];
  if (!form.Available()) {
    state.SkipWithError("not on this processor");
    return;
  }
  state.SetLabel(form.Name);
  const std::vector<uint8_t> data = Data(false);
  const size_t n = static_cast<size_t>(state.range(1));
  uint32_t r = 0xFFFFFFFFu;
  for (auto _ : state) {
    r = form.Update(r, data.data(), n);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(ChecksumForm)
    ->ArgNames({"form", "bytes"})
    ->ArgsProduct({{0, 1, 2}, {128 << 10, kBytes}});

void Count(benchmark::State& state) {
  const std::vector<uint8_t> data = Data(state.range(0) != 0);
  for (auto _ : state) {
    TFreqTable counts{};
    CountBytes(counts, data.data(), data.size());
    benchmark::DoNotOptimize(counts);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(Count)->ArgName("text")->Arg(1)->Arg(0);

// Counting by byte pairs, as large sources count.
void CountByPairs(benchmark::State& state) {
  const std::vector<uint8_t> data = Data(state.range(0) != 0);
  auto pairs = std::make_unique<TPairCounts>();
  for (auto _ : state) {
    TFreqTable counts{};
    ClearPairCounts(*pairs);
    CountPairs(*pairs, counts, data.data(), data.size());
    AddPairCounts(*pairs, counts);
    benchmark::DoNotOptimize(counts);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(CountByPairs)->ArgName("text")->Arg(1)->Arg(0);

void Encode(benchmark::State& state) {
  const std::vector<uint8_t> data = Data(state.range(0) != 0);
  const TFreqTable counts = CountsOf(data);
  TOwnedTree tree(TreeFromCounts(counts));
  const TEncodeTable table = MakeEncodeTable(CodesOf(tree.Root()), counts);
  std::vector<uint8_t> out(data.size() * 2 + 64);
  for (auto _ : state) {
    bits::TWriter w{out.data(), 0, 0};
    benchmark::DoNotOptimize(EncodeBytes(table, data.data(), data.size(), w));
    bits::Close(w);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(Encode)->ArgName("text")->Arg(1)->Arg(0);

// The data coded with the tree, as the encoder writes it, and the bit
// position where its codes end.
struct TCodedStream {
  std::vector<uint8_t> Bytes;
  uint64_t Limit;
};

// The stream is followed by zero bytes that the decoder may read ahead.
TCodedStream Encoded(const std::vector<uint8_t>& data, PUzel root) {
  const reference::TStream stream =
      test::FastEncode(std::string(data.begin(), data.end()), root).value();
  TCodedStream coded{std::vector<uint8_t>(stream.Bytes.begin(), stream.Bytes.end()),
                     uint64_t{stream.Bytes.size()} * 8 - static_cast<uint64_t>(stream.Fill)};
  coded.Bytes.resize(coded.Bytes.size() + 64);
  return coded;
}

// The table of the width that unpacking takes for the tree's stream, and
// the lanes' work space where that width runs spans, with the shape that
// each call begins with (its window widens within a call).
struct TDecoderParts {
  std::unique_ptr<TDecodeTable> Table;
  std::unique_ptr<TDecodeAhead> Ahead;
  TSpanShape Shape{};

  TDecodeAhead* Begin() const {
    if (Ahead != nullptr) Ahead->Shape = Shape;
    return Ahead.get();
  }
};

TDecoderParts PartsFor(const TOwnedTree& tree) {
  const PUzel root = tree.Root();
  TDecoderParts parts{std::make_unique<TDecodeTable>(), nullptr};
  const uint64_t codeBits = CodeBitsOf(tree);
  MakeDecodeTable(root, *parts.Table, LookupBitsFor(root, codeBits));
  if (const std::optional<TSpanShape> shape = SpanShapeFor(parts.Table->Bits, codeBits)) {
    parts.Ahead = std::make_unique<TDecodeAhead>();
    MakeDecodeAhead(*parts.Ahead, *shape);
    parts.Shape = *shape;
  }
  return parts;
}

void Decode(benchmark::State& state) {
  const std::vector<uint8_t> data = Data(state.range(0) != 0);
  const TFreqTable counts = CountsOf(data);
  TOwnedTree tree(TreeFromCounts(counts));
  const auto [stream, limit] = Encoded(data, tree.Root());
  const TDecoderParts parts = PartsFor(tree);
  std::vector<uint8_t> out(data.size() + 64);
  for (auto _ : state) {
    uint64_t pos = 0;
    uint8_t* o = out.data();
    DecodeBits(*parts.Table, parts.Begin(), stream.data(), pos, limit, limit, o,
               out.data() + out.size(), out.data() + out.size());
    benchmark::DoNotOptimize(o);
    benchmark::ClobberMemory();
    if (static_cast<size_t>(o - out.data()) != data.size()) state.SkipWithError("short decode");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(Decode)->ArgName("text")->Arg(1)->Arg(0);

// The decoder over the first kFileBytes of a real file, coded with the tree
// of its counts as a packed file stores them. The files are those of the
// folder SQUEEZE_BENCH_CORPUS names (scripts/bench.sh names its corpus),
// one benchmark each; none without it.
constexpr size_t kFileBytes = 16 << 20;

// The first kFileBytes of the file; nothing when it cannot be read.
std::vector<uint8_t> FileStart(const std::string& name) {
  std::vector<uint8_t> data(kFileBytes);
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return {};
  data.resize(std::fread(data.data(), 1, data.size(), f));
  std::fclose(f);
  return data;
}

// The encoder over the first kFileBytes of a real file, in source blocks
// of the size that packing reads, each written over the last one's output.
void EncodeFile(benchmark::State& state, const std::string& name) {
  const std::vector<uint8_t> data = FileStart(name);
  if (data.empty()) return state.SkipWithError("cannot read the file");
  const TFreqTable counts = CountsOf(data);
  TOwnedTree tree(TreeFromCounts(StoredCounts(counts)));
  const TEncodeTable table = MakeEncodeTable(CodesOf(tree.Root()), counts);
  constexpr size_t kInBlock = 128 * 1024;
  std::vector<uint8_t> out(kInBlock * (table.MaxLength / 8 + 1) + 16);
  for (auto _ : state) {
    bits::TWriter w{out.data(), 0, 0};
    for (size_t at = 0; at < data.size(); at += kInBlock) {
      const size_t n = std::min(kInBlock, data.size() - at);
      benchmark::DoNotOptimize(EncodeBytes(table, data.data() + at, n, w));
      w.Out = out.data();  // the pending bits stay in the writer
    }
    bits::Close(w);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void DecodeFile(benchmark::State& state, const std::string& name) {
  const std::vector<uint8_t> data = FileStart(name);
  if (data.empty()) return state.SkipWithError("cannot read the file");
  const TFreqTable counts = CountsOf(data);
  TOwnedTree tree(TreeFromCounts(StoredCounts(counts)));
  if (tree.Root()->Left == nullptr) return state.SkipWithError("a single value");
  const auto [stream, limit] = Encoded(data, tree.Root());
  const TDecoderParts parts = PartsFor(tree);
  // Output blocks of the size DecodeStream writes, so that they stay in the
  // cache as there.
  constexpr size_t kBlock = 256 * 1024;
  std::vector<uint8_t> out(kBlock + kSpanRoom);
  for (auto _ : state) {
    uint64_t pos = 0;
    size_t decoded = 0;
    TDecodeAhead* const ahead = parts.Begin();
    while (pos < limit) {
      uint8_t* o = out.data();
      if (!DecodeBits(*parts.Table, ahead, stream.data(), pos, limit, limit, o,
                      out.data() + kBlock, out.data() + out.size()))
        break;
      decoded += static_cast<size_t>(o - out.data());
      benchmark::ClobberMemory();
    }
    if (decoded != data.size()) state.SkipWithError("short decode");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// The stream of the first kFileBytes of a real file decoded in pieces on
// `threads` threads, as unpacking a large file does, into a sink that
// keeps nothing: the pieces' decoding, their meeting and their joining.
void DecodePiecesFile(benchmark::State& state, const std::string& name, unsigned threads) {
  const std::vector<uint8_t> data = FileStart(name);
  if (data.empty()) return state.SkipWithError("cannot read the file");
  TOwnedTree tree(TreeFromCounts(StoredCounts(CountsOf(data))));
  if (tree.Root()->Left == nullptr) return state.SkipWithError("a single value");
  const reference::TStream stream =
      test::FastEncode(std::string(data.begin(), data.end()), tree.Root()).value();
  struct TNull final : TByteSink {
    void Write(std::span<const uint8_t> bytes) override { Bytes += bytes.size(); }
    uint64_t Bytes = 0;
  };
  struct TMemory final : TByteSource {
    explicit TMemory(const std::string& b) : Bytes(b) {}
    std::span<const uint8_t> Next(uint8_t*, size_t capacity) override {
      const size_t n = std::min(capacity, Bytes.size() - At);
      const auto* at = reinterpret_cast<const uint8_t*>(Bytes.data()) + At;
      At += n;
      return {at, n};
    }
    uint64_t Expected() const override { return Bytes.size() - At; }
    const std::string& Bytes;
    size_t At = 0;
  };
  for (auto _ : state) {
    TNull sink;
    TMemory source(stream.Bytes);
    benchmark::DoNotOptimize(DecodePieces(sink, source, tree,
                                          static_cast<uint8_t>(stream.Fill), {threads}));
    if (sink.Bytes != data.size()) state.SkipWithError("short decode");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// The table and the decoding of one small stream, as an unpack call does
// them: of bytes over all 256 values (codes of 7 to 10 bits, as in
// compressed files) or of text over 90 letters; at the width the library
// picks (0) or at a given one.
void SmallDecode(benchmark::State& state) {
  const bool text = state.range(0) == 1;
  const auto n = static_cast<size_t>(state.range(1));
  const std::string data = text ? test::Geometric(n, 3, 0.05, ' ', ' ' + 89) : test::RandomBytes(n, 3);
  TOwnedTree tree(TreeFromCounts(reference::Counts(data)));
  const reference::TStream s = reference::Encode(data, CodesOf(tree.Root()));
  std::vector<uint8_t> in(s.Bytes.begin(), s.Bytes.end());
  in.resize(in.size() + 8, 0);
  const uint64_t limit = uint64_t{s.Bytes.size()} * 8 - static_cast<uint64_t>(s.Fill);
  std::vector<uint8_t> out(n + kSpanRoom);
  int bits = static_cast<int>(state.range(2));
  if (bits == 0) bits = LookupBitsFor(tree.Root(), CodeBitsOf(tree));
  const std::optional<TSpanShape> shape = SpanShapeFor(bits, limit);
  state.SetLabel(std::to_string(bits) + " bits" + (shape ? ", lanes" : ""));
  for (auto _ : state) {
    TDecodeTable table;
    MakeDecodeTable(tree.Root(), table, bits);
    TDecodeAhead ahead;
    if (shape) MakeDecodeAhead(ahead, *shape);
    uint64_t pos = 0;
    uint8_t* o = out.data();
    while (pos < limit && DecodeBits(table, shape ? &ahead : nullptr, in.data(), pos, limit, limit,
                                     o, out.data() + n, out.data() + out.size())) {
    }
    if (static_cast<size_t>(o - out.data()) != n) return state.SkipWithError("short decode");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(SmallDecode)
    ->ArgNames({"text", "bytes", "bits"})
    ->ArgsProduct({{0, 1}, {600, 1500, 3000, 6000, 12000, 48000}, {0, 9, 10, 11, 12}})
    ->Unit(benchmark::kMicrosecond);

// Building the decoder's table, which every unpack pays once: for the
// text-like tree and for the deepest trees stored counts make, at the
// narrowest width, the widest without spans and the width of spans; and
// for small files of 1.5 KB (90 letters as in text, or all 256 values as
// in compressed manual pages) at the narrow widths they get, and as an
// unpack builds it (bits 0: the code bits, the width LookupBitsFor picks
// and the table).
TFreqTable MakeTableCounts(int64_t tree) {
  if (tree == 0) return CountsOf(Data(true));
  if (tree == 2) return reference::Counts(test::Geometric(1500, 3, 0.05, ' ', ' ' + 89));
  if (tree == 3) return reference::Counts(test::RandomBytes(1500, 3));
  TFreqTable counts{};
  uint64_t a = 1, b = 1;  // Fibonacci counts over all 256 values, capped
  for (int v = 0; v < 256; ++v) {
    counts[v] = std::min<uint64_t>(a, (uint64_t{1} << 24) - 1);
    const uint64_t next = a + b;
    a = b;
    b = next;
  }
  return counts;
}

void MakeTable(benchmark::State& state) {
  TOwnedTree tree(TreeFromCounts(MakeTableCounts(state.range(0))));
  const PUzel root = tree.Root();
  const auto bits = static_cast<int>(state.range(1));
  if (bits == 0) state.SetLabel(std::to_string(LookupBitsFor(root, CodeBitsOf(tree))) + " bits");
  auto table = std::make_unique<TDecodeTable>();
  for (auto _ : state) {
    MakeDecodeTable(root, *table, bits != 0 ? bits : LookupBitsFor(root, CodeBitsOf(tree)));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(MakeTable)
    ->ArgNames({"tree", "bits"})
    ->ArgsProduct({{0, 1}, {kMinLookupBits, kNarrowLookupBits, kLookupBits}})
    ->ArgsProduct({{2, 3}, {0, 8, 10}})
    ->Unit(benchmark::kMicrosecond);

// Building the tree of a small file, which every call pays once: the
// counts of 1.5 KB of bytes drawn evenly from a number of values (256: the
// compressed manual pages), merged from the weight groups or by a scan per
// merge.
void Tree(benchmark::State& state) {
  const int values = static_cast<int>(state.range(0));
  std::string data = test::RandomBytes(1500, 3);
  for (char& c : data) c = static_cast<char>(static_cast<uint8_t>(c) % values);
  const TFreqTable counts = reference::Counts(data);
  const bool scans = state.range(1) == 1;
  for (auto _ : state) {
    TkelPUzelArray nodes;
    uint8_t lastSymbol;
    TNodeBlock block;
    BuildLeaves(counts, nodes, lastSymbol, block);
    benchmark::DoNotOptimize(scans ? BuildTreeByScans(nodes, nodes.Length, block)
                                   : BuildTree(nodes, nodes.Length, block));
  }
}
BENCHMARK(Tree)->ArgNames({"values", "scans"})->ArgsProduct({{32, 48, 64, 96, 128, 192, 256}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The rest of what a small file of 1.5 KB costs in memory, stage by
// stage: counting it, deriving its codes from the tree (by the pass over
// its block, as packing does), the encoder's table, encoding it; over 90
// letters or all 256 values, as Tree above. Each stage runs over the same
// data again and again, so that branches on its shape come out better
// predicted than in a call.
void SmallSource(benchmark::State& state) {
  const bool allValues = state.range(1) == 256;
  const std::string text = allValues ? test::RandomBytes(1500, 3)
                                     : test::Geometric(1500, 3, 0.05, ' ', ' ' + 89);
  const std::vector<uint8_t> data(text.begin(), text.end());
  const TFreqTable counts = CountsOf(data);
  TOwnedTree tree(TreeFromCounts(counts));
  const TCodeTable codes = CodesOf(tree.Root());
  const TEncodeTable table = MakeEncodeTable(codes, counts);
  std::vector<uint8_t> out(data.size() * 4 + 64);
  const int64_t stage = state.range(0);
  state.SetLabel(stage == 0 ? "count" : stage == 1 ? "codes" : stage == 2 ? "table" : "encode");
  for (auto _ : state) {
    if (stage == 0) {
      TFreqTable c{};
      CountBytes(c, data.data(), data.size());
      benchmark::DoNotOptimize(c);
    } else if (stage == 1) {
      benchmark::DoNotOptimize(CodesOf(tree));
    } else if (stage == 2) {
      benchmark::DoNotOptimize(MakeEncodeTable(codes, counts));
    } else {
      bits::TWriter w{out.data(), 0, 0};
      benchmark::DoNotOptimize(EncodeBytes(table, data.data(), data.size(), w));
      bits::Close(w);
      benchmark::ClobberMemory();
    }
  }
}
BENCHMARK(SmallSource)
    ->ArgNames({"stage", "values"})
    ->ArgsProduct({{0, 1, 2, 3}, {90, 256}})
    ->Unit(benchmark::kNanosecond);

// The whole export over a file that the page cache holds.
void Crc32Calc(benchmark::State& state) {
  const std::string name = "/tmp/squeeze-bench-" + std::to_string(getpid());
  const std::vector<uint8_t> data = Data(false);
  std::FILE* f = std::fopen(name.c_str(), "wb");
  const size_t copies = static_cast<size_t>(state.range(0)) / kBytes;
  for (size_t i = 0; i < copies; ++i) std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  for (auto _ : state) benchmark::DoNotOptimize(CRC32_Calc(name.c_str(), 0xFFFFFFFFu, 1));
  std::remove(name.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * copies * kBytes));
}
BENCHMARK(Crc32Calc)->ArgName("bytes")->Arg(64 << 20)->Unit(benchmark::kMillisecond);

// A managed path string in memory of its own.
struct TPath {
  explicit TPath(const std::string& name)
      : Block((SQUEEZE_PATH_BLOCK_SIZE(name.size()) + 7) / 8),
        Chars(SqueezeMakePath(Block.data(), Block.size() * 8, name.c_str(), SQUEEZE_PATH_CONSTANT)) {}
  std::vector<uint64_t> Block;
  const char* Chars;
};

// Reading a packed file's header costs the same whatever the file's size.
void ReadHeader(benchmark::State& state) {
  const std::string source = "/tmp/squeeze-bench-source-" + std::to_string(getpid());
  const std::string packed = source + ".sqz";
  const std::vector<uint8_t> data = Data(true);
  std::FILE* f = std::fopen(source.c_str(), "wb");
  for (int64_t left = state.range(0); left > 0; left -= static_cast<int64_t>(data.size()))
    std::fwrite(data.data(), 1, std::min<size_t>(data.size(), static_cast<size_t>(left)), f);
  std::fclose(f);
  const TPath from(source), to(packed);
  squeeze::Compress(PathOf(to.Chars), PathOf(from.Chars));
  for (auto _ : state) {
    TPackInfo info;
    squeeze::ReadHeaderInfo(PathOf(to.Chars), info);
    benchmark::DoNotOptimize(info);
  }
  std::remove(source.c_str());
  std::remove(packed.c_str());
}
BENCHMARK(ReadHeader)->ArgName("source_bytes")->Arg(1 << 10)->Arg(64 << 20);

}  // namespace

int main(int argc, char** argv) {
  if (const char* folder = std::getenv("SQUEEZE_BENCH_CORPUS"))
    for (const char* name : {"text", "binary", "skewed", "random", "repeat"}) {
      benchmark::RegisterBenchmark((std::string("EncodeFile/") + name).c_str(), EncodeFile,
                                   std::string(folder) + "/" + name);
      benchmark::RegisterBenchmark((std::string("DecodeFile/") + name).c_str(), DecodeFile,
                                   std::string(folder) + "/" + name);
      for (const unsigned threads : {1u, 8u, 15u})
        benchmark::RegisterBenchmark(
            (std::string("DecodePiecesFile/") + name + "/threads:" + std::to_string(threads))
                .c_str(),
            DecodePiecesFile, std::string(folder) + "/" + name, threads)
            ->UseRealTime();
    }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
