// Unpacking streams the packed file through the decoder, and takes the
// checksum of the bytes as it writes them, so a destination is never read
// back and may be a pipe. Memory depends on neither file's size.
#include "unpack.h"

#include <algorithm>
#include <cstring>

#include "checksum_taps.h"
#include "huffman/decode.h"
#include "huffman/tree.h"
#include "run_error.h"
#include "unpack_pieces.h"

namespace squeeze {
namespace {

// Unpacking reads the head of a packed file into a block of this size: a
// small file's header, table and stream come in one request.
constexpr size_t kHeadBlock = 16 * 1024;

// Bytes read ahead into a block of the caller's, then the source's own.
class TAheadSource final : public TByteSource {
 public:
  TAheadSource(std::span<const uint8_t> ahead, TByteSource& source)
      : Ahead(ahead), Source(source) {}
  std::span<const uint8_t> Next(uint8_t* block, size_t capacity) override {
    if (Ahead.empty()) return Source.Next(block, capacity);
    const std::span<const uint8_t> bytes = Ahead.first(std::min(capacity, Ahead.size()));
    Ahead = Ahead.subspan(bytes.size());
    return bytes;
  }
  uint64_t Expected() const override {
    const uint64_t rest = Source.Expected();
    return rest == kLengthNotKnown ? rest : rest + Ahead.size();
  }

 private:
  std::span<const uint8_t> Ahead;
  TByteSource& Source;
};

void ReadExactly(TByteSource& source, uint8_t* bytes, size_t count) {
  if (FillFrom(source, bytes, count, count) < count) Fail(kErrorReadPastEnd);
}

// A 15-byte file is a packed file only in the single-value form: the magic,
// the all-symbols flag clear and one table entry.
bool IsSingleValueHeader(const TPackHeader& header) {
  return HasMagic(header) && !HasAllSymbols(header.Flags) && header.LastSymbol == 0;
}

// Reads header and table into `block` when the file can be a packed file:
// 0, or the result that refuses it (too short, no magic). The first bytes
// tell the length; a pipe is read until they have come, a file in one
// request of up to the block's size. `used` is the length of header and
// table, `have` the bytes in the block.
uint8_t ReadPackedHeader(TUnpackInput& source, uint8_t (&block)[kHeadBlock], TPackHeader& header,
                         TFreqTable& counts, size_t& used, size_t& have) {
  // Enough bytes for the length test, or the whole file when it is shorter.
  have = FillFrom(source, block, sizeof block, kSingleValueFileLength + 1);
  if (have < kSingleValueFileLength) return SQUEEZE_UNPACK_TOO_SHORT;
  ParseFixedHeader(block, header);
  if (HasLastSymbolByte(header)) header.LastSymbol = block[kFixedHeaderLength];
  if (!IsSingleValueHeader(header)) {
    // Its table goes on past the 15 bytes that every packed file has, or
    // it is none: a source told to stop at those goes on to the table's
    // end, and to the 16th byte that the length test asks for.
    source.AllowAtLeast(std::max(HeaderLength(header), kSingleValueFileLength + 1));
    if (have == kSingleValueFileLength)
      have += FillFrom(source, block + have, sizeof block - have, 1);
    if (have == kSingleValueFileLength) return SQUEEZE_UNPACK_TOO_SHORT;
  }
  used = static_cast<size_t>(HeaderLength(header));
  if (have < used) have += FillFrom(source, block + have, sizeof block - have, used - have);
  if (have < used) Fail(kErrorReadPastEnd);
  ParseSymbolTable(block + used - TableLength(header), header, counts);
  if (!HasMagic(header)) return SQUEEZE_UNPACK_BAD_MAGIC;
  return 0;
}

uint64_t PackedLengthOf(const TPackHeader& header, const TFreqTable& counts,
                        const TOwnedTree& tree) {
  const bool stream = tree.Root() != nullptr && tree.Root()->Left != nullptr;
  if (stream && !AreCountedCounts(counts)) return kLengthNotKnown;
  return HeaderLength(header) + (stream ? StreamBytesOf(tree) : 0);
}

int DistinctValues(const TFreqTable& counts) {
  int distinct = 0;
  for (uint64_t c : counts) distinct += c != 0;
  return distinct;
}

// Decodes the stream into the destination; gives the checksum of the
// bytes written.
uint32_t DecodeInto(TOutput& destination, TByteSource& stream, const TOwnedTree& tree,
                    const TFreqTable& counts, uint8_t fill, const TThreading& threading) {
  if constexpr (kThreadedCalls)
    if (DecodesInPieces(tree, counts, threading))
      return DecodePieces(destination, stream, tree, fill, threading);
  TChecksummedSink written(destination);
  DecodeStream(written, stream, tree, fill);
  return written.Checksum();
}

}  // namespace

uint8_t Unpack(TUnpackInput& source, TOutput& destination, const TThreading& threading) {
  if (!source.Open()) return SQUEEZE_UNPACK_SAME_FILE;
  uint8_t block[kHeadBlock];
  TPackHeader header;
  TFreqTable counts;
  size_t used = 0, have = 0;
  if (const uint8_t refused = ReadPackedHeader(source, block, header, counts, used, have);
      refused != 0)
    return refused;
  TOwnedTree tree(TreeFromCounts(counts));
  // Where others may follow, the block keeps only this packed file's bytes.
  have = static_cast<size_t>(
      std::min<uint64_t>(have, source.StopAt(PackedLengthOf(header, counts, tree))));
  destination.Open();
  TAheadSource stream({block + used, have - used}, source);
  const uint32_t checksum =
      DecodeInto(destination, stream, tree, counts, SplitFlags(header.Flags), threading);
  destination.Close();
  source.Close();
  return checksum == header.Checksum ? SQUEEZE_UNPACK_OK : SQUEEZE_UNPACK_CHECKSUM_MISMATCH;
}

void ReadHeader(TByteSource& source, TPackHeader& header, TFreqTable& counts) {
  uint8_t bytes[kLongestHeaderLength];
  ReadExactly(source, bytes, kFixedHeaderLength);
  ParseFixedHeader(bytes, header);
  if (HasLastSymbolByte(header)) ReadExactly(source, &header.LastSymbol, 1);
  const size_t table = TableLength(header);
  ReadExactly(source, bytes, table);
  ParseSymbolTable(bytes, header, counts);
}

bool ReadHeaderIfAny(TByteSource& source, TPackHeader& header, TFreqTable& counts) {
  // No more than the fixed header, which any packed file holds.
  uint8_t first[kFixedHeaderLength];
  const size_t have = FillFrom(source, first, sizeof first, 1);
  if (have == 0) return false;
  TAheadSource ahead({first, have}, source);
  ReadHeader(ahead, header, counts);
  return true;
}

uint64_t PackedLength(const TPackHeader& header, const TFreqTable& counts) {
  return PackedLengthOf(header, counts, TOwnedTree(TreeFromCounts(counts)));
}

void ReadHeaderAhead(TByteSource& source, TPackHeader& header, TFreqTable& counts) {
  uint8_t block[kLongestHeaderLength];
  const size_t have = FillFrom(source, block, sizeof block, 1);
  TAheadSource ahead({block, have}, source);
  ReadHeader(ahead, header, counts);
}

TPackInfo SummaryOf(const TPackHeader& header, const TFreqTable& counts) {
  TPackInfo info;
  info.FillBits = SplitFlags(header.Flags);
  uint32_t size = 0;
  for (uint64_t c : counts) size += static_cast<uint32_t>(c);
  info.LastSymbol = static_cast<uint8_t>(DistinctValues(counts) - 1);
  info.Size = size;
  return info;
}

}  // namespace squeeze
