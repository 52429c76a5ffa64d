// Packing reads its source twice (count, then encode) instead of holding
// it; unpacking streams the packed file through the decoder. Memory depends
// on neither file's size.
//
// Both directions check the bytes themselves rather than a file by name:
// packing takes the checksum of what its encoding pass reads and compares
// it with the stored one (a difference means the source changed while it
// was packed), and unpacking takes the checksum of the bytes as it writes
// them, so a destination is never opened again and may be a pipe.
#include "pack.h"

#include <squeeze/checksum.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "decode.h"
#include "encode.h"
#include "tree.h"

namespace squeeze {
namespace {

// Unpacking reads the head of a packed file into a block of this size: a
// small file's header, table and stream come in one request.
constexpr size_t kHeadBlock = 16 * 1024;

// What the counting pass learns: the counts, the codes and their table.
struct TPackPlan {
  TFreqTable Counts;  // as counted
  TFreqTable Stored;  // as the header stores them
  TCodeTable Codes;
  TEncodeTable Table;
  int Distinct;
  uint8_t Fill;
};

uint64_t Total(const TFreqTable& counts) {
  uint64_t total = 0;
  for (uint64_t c : counts) total += c;
  return total;
}

int DistinctValues(const TFreqTable& counts) {
  int distinct = 0;
  for (uint64_t c : counts) distinct += c != 0;
  return distinct;
}

TPackHeader MakeHeader(uint32_t checksum, const TPackPlan& plan) {
  TPackHeader header;
  std::memcpy(header.Magic, kMagic, sizeof kMagic);
  header.Flags = MakeFlags(plan.Distinct == 256, plan.Fill);
  header.Checksum = checksum;
  // An empty source still announces its one table entry.
  header.LastSymbol = static_cast<uint8_t>(plan.Distinct == 0 ? 0 : plan.Distinct - 1);
  return header;
}

// Counts the source from where it stands to its end and works out its codes.
void PlanPacking(TGuardedFile& source, TPackPlan& plan) {
  CountSymbols(source, plan.Counts);
  plan.Stored = StoredCounts(plan.Counts);
  plan.Distinct = DistinctValues(plan.Stored);
  {
    TOwnedTree tree(TreeFromCounts(plan.Stored));
    plan.Codes = CodesOf(tree);
  }
  // Fill bits and the encode table come from the real counts: with scaled
  // counts the codes still encode every real byte.
  plan.Fill = CountFillBits(plan.Counts, plan.Codes);
  plan.Table = MakeEncodeTable(plan.Codes, plan.Counts);
}

// Whether the encoding pass met the bytes that the plan was made from, as
// far as their number, their code bits and the codes present tell.
bool EncodedAsPlanned(const TEncodeResult& encoded, const TPackPlan& plan) {
  return !encoded.MissingCode && encoded.Bytes == Total(plan.Counts) &&
         encoded.Bits == TotalCodeBits(plan.Counts, plan.Codes);
}

// Writes header and bit stream, reading the source once more from its
// start. Result 2 when the second pass read other bytes than those the
// plan and the stored checksum were made from.
uint8_t WritePacked(TGuardedFile& dest, TGuardedFile& source, const TPackPlan& plan,
                    uint32_t checksum) {
  uint8_t head[kLongestHeaderLength];
  const size_t headLength = PutHeader(head, MakeHeader(checksum, plan), plan.Stored);
  StartChecksum(source);
  const TEncodeResult encoded = EncodeStream(dest, source, plan.Table, {head, headLength});
  const bool unchanged = EncodedAsPlanned(encoded, plan) && FinishChecksum(source) == checksum;
  return unchanged ? SQUEEZE_PACK_OK : SQUEEZE_PACK_SOURCE_CHANGED;
}

// Writes header and bit stream from the source's bytes that the counting
// pass kept: they are the bytes that the plan and the checksum were made
// from.
uint8_t WriteHeld(TGuardedFile& dest, std::span<const uint8_t> source, const TPackPlan& plan,
                  uint32_t checksum) {
  uint8_t head[kLongestHeaderLength];
  const size_t headLength = PutHeader(head, MakeHeader(checksum, plan), plan.Stored);
  const TEncodeResult encoded = EncodeHeld(dest, source, plan.Table, {head, headLength});
  return EncodedAsPlanned(encoded, plan) ? SQUEEZE_PACK_OK : SQUEEZE_PACK_SOURCE_CHANGED;
}

// A 15-byte file is a packed file only in the single-value form: the magic,
// the all-symbols flag clear and one table entry.
bool IsSingleValueHeader(const TPackHeader& header) {
  return HasMagic(header) && !HasAllSymbols(header.Flags) && header.LastSymbol == 0;
}

// Reads header and table when the file can be a packed file: 0, or the
// result that refuses it (too short, no magic). The first bytes tell the
// length; a pipe is read until they have come, a file in one request of
// up to `block`'s size, which the reads of table and stream then take
// their bytes from first.
uint8_t ReadPackedHeader(TGuardedFile& source, uint8_t (&block)[kHeadBlock], TPackHeader& header,
                         TFreqTable& counts) {
  // Enough bytes for the length test, or the whole file when it is shorter.
  size_t length = ReadAhead(source, block, sizeof block, kSingleValueFileLength + 1);
  if (length < kSingleValueFileLength) return SQUEEZE_UNPACK_TOO_SHORT;
  ReadFixedHeader(source, header);
  if (!IsSingleValueHeader(header)) {
    // Its table goes on past the 15 bytes that every packed file has, or it
    // is none: reads that were to stop at those go on to its table's end,
    // and to the 16th byte that the length test asks for.
    WidenReadEnd(source, std::max(HeaderLength(header), kSingleValueFileLength + 1));
    if (length == kSingleValueFileLength)
      length = ReadAhead(source, block, sizeof block, kSingleValueFileLength + 1);
    if (length == kSingleValueFileLength) return SQUEEZE_UNPACK_TOO_SHORT;
  }
  ReadSymbolTable(source, header, counts);
  if (!HasMagic(header)) return SQUEEZE_UNPACK_BAD_MAGIC;
  return 0;
}

void DecodePacked(TGuardedFile& dest, TGuardedFile& source, const TOwnedTree& tree,
                  const TPackHeader& header) {
  StartChecksum(dest);
  DecodeStream(dest, source, tree, SplitFlags(header.Flags));
}

uint8_t Verified(const TGuardedFile& dest, const TPackHeader& header) {
  return FinishChecksum(dest) == header.Checksum ? SQUEEZE_UNPACK_OK
                                                 : SQUEEZE_UNPACK_CHECKSUM_MISMATCH;
}

// Where a packed file ends, when its header and table tell: its bit stream
// holds the code bits of the counted counts, padded to a byte, which the
// stored counts give unless they were scaled; a single value (or none) has
// no bit stream whatever its count.
uint64_t PackedLength(const TPackHeader& header, const TFreqTable& counts, const TOwnedTree& tree) {
  const bool stream = tree.Root() != nullptr && tree.Root()->Left != nullptr;
  if (stream && !AreCountedCounts(counts)) return kUnknownPackedLength;
  return HeaderLength(header) + (stream ? StreamBytesOf(tree) : 0);
}

// Tells, on every way out, how far the file was read on.
struct TConsumedTeller {
  const TGuardedFile& File;
  uint64_t* Consumed;
  ~TConsumedTeller() {
    if (Consumed != nullptr) *Consumed = File.Position;
  }
};

}  // namespace

uint8_t Compress(TPathArg dest, TPathArg source) {
  // The checksum library gets exactly the name that is opened.
  TFileName name;
  MakeFileName(name, source);
  const uint32_t checksum = CRC32_Calc(name.Chars, kChecksumSeed, 1);

  TGuardedFile in;
  OpenRead(in, name);
  if (IsSameFile(in, dest)) return SQUEEZE_PACK_SAME_FILE;
  TPackPlan plan;
  PlanPacking(in, plan);
  CloseFile(in);

  OpenRead(in, name);
  TGuardedFile out;
  OpenWrite(out, dest);
  const uint8_t result = WritePacked(out, in, plan, checksum);
  CloseFile(out);
  CloseFile(in);
  return result;
}

uint8_t CompressOpen(platform::FileHandle dest, platform::FileHandle source) {
  TGuardedFile in, out;
  AdoptForReading(in, source);
  AdoptForWriting(out, dest);
  // Read twice from its start: the type is checked once, before anything.
  RequireRegularFile(in);
  Rewind(in);
  if (IsSameFile(in, out)) return SQUEEZE_PACK_SAME_FILE;
  // With no name to give the checksum library, the counting pass takes it.
  // A source that ends within the first block is counted from it and
  // encoded from it: one read instead of two, and no seek between.
  StartChecksum(in);
  uint8_t first[kHeadBlock];
  const size_t held = ReadAhead(in, first, sizeof first, sizeof first);
  TPackPlan plan;
  PlanPacking(in, plan);
  const uint32_t checksum = FinishChecksum(in);
  if (held < sizeof first && Total(plan.Counts) == held)
    return WriteHeld(out, {first, held}, plan, checksum);
  Rewind(in);
  return WritePacked(out, in, plan, checksum);
}

uint8_t Decompress(TPathArg dest, TPathArg source) {
  uint8_t block[kHeadBlock];
  TGuardedFile in;
  OpenRead(in, source);
  if (IsSameFile(in, dest)) return SQUEEZE_UNPACK_SAME_FILE;
  TPackHeader header;
  TFreqTable counts;
  if (const uint8_t refused = ReadPackedHeader(in, block, header, counts); refused != 0)
    return refused;
  TOwnedTree tree(TreeFromCounts(counts));
  TGuardedFile out;
  OpenWrite(out, dest);
  DecodePacked(out, in, tree, header);
  CloseFile(out);
  CloseFile(in);
  return Verified(out, header);
}

uint8_t DecompressOpen(platform::FileHandle dest, platform::FileHandle source,
                       TUnpackReach reach, uint64_t* consumed) {
  uint8_t block[kHeadBlock];
  TGuardedFile in, out;
  AdoptForReading(in, source);
  const TConsumedTeller teller{in, consumed};
  AdoptForWriting(out, dest);
  if (IsSameFile(in, out)) return SQUEEZE_UNPACK_SAME_FILE;
  const bool ownEnd = reach == TUnpackReach::PackedEnd;
  // Every packed file has 15 bytes of header and table: a pipe is asked
  // for no more until the header tells, while a regular file is read ahead
  // in one request and given back what lies past the end.
  if (ownEnd && !in.Facts.Regular) EndReadsAt(in, kSingleValueFileLength);
  TPackHeader header;
  TFreqTable counts;
  if (const uint8_t refused = ReadPackedHeader(in, block, header, counts); refused != 0)
    return refused;
  TOwnedTree tree(TreeFromCounts(counts));
  if (ownEnd) EndReadsAt(in, PackedLength(header, counts, tree));
  DecodePacked(out, in, tree, header);
  return Verified(out, header);
}

uint64_t MeasurePacked(platform::FileHandle source, TPackHeader& header, TFreqTable& counts) {
  TGuardedFile in;
  AdoptForReading(in, source);
  // The first 15 bytes lie within any header and table.
  uint8_t first[kSingleValueFileLength];
  EndReadsAt(in, kSingleValueFileLength);
  if (ReadAhead(in, first, sizeof first, 1) == 0) return 0;
  ReadFixedHeader(in, header);
  EndReadsAt(in, HeaderLength(header));
  ReadSymbolTable(in, header, counts);
  return PackedLength(header, counts, TOwnedTree(TreeFromCounts(counts)));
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

void ReadHeaderInfo(TPathArg fileName, TPackInfo& info) {
  TFreqTable counts{};
  uint8_t block[kLongestHeaderLength];
  TGuardedFile file;
  OpenRead(file, fileName);
  // A file's header in one request; a pipe is not waited for beyond what
  // the header's reads need.
  ReadAhead(file, block, sizeof block, 1);
  TPackHeader header;
  ReadHeader(file, header, counts);
  CloseFile(file);
  // The three fields only: the host's record may be longer.
  const TPackInfo summary = SummaryOf(header, counts);
  info.Size = summary.Size;
  info.LastSymbol = summary.LastSymbol;
  info.FillBits = summary.FillBits;
}

}  // namespace squeeze
