// Packing reads its source twice (count, then encode) instead of holding
// it; unpacking streams the packed file through the decoder. Memory depends
// on neither file's size.
#include "pack.h"

#include <squeeze/checksum.h>

#include <cstring>

#include "decode.h"
#include "encode.h"
#include "format.h"
#include "tree.h"

namespace squeeze {
namespace {

constexpr uint32_t kChecksumSeed = 0xFFFFFFFFu;
constexpr uint32_t kChecksumInvert = 1;

uint64_t Total(const TFreqTable& counts) {
  uint64_t total = 0;
  for (uint64_t c : counts) total += c;
  return total;
}

uint64_t CodeBits(const TFreqTable& counts, const TCodeTable& codes) {
  uint64_t total = 0;
  for (int v = 0; v < 256; ++v) total += uint64_t{codes[v].Length} * counts[v];
  return total;
}

TPackHeader MakeHeader(uint32_t checksum, uint8_t lastSymbol, bool allSymbols, uint8_t fill) {
  TPackHeader header;
  std::memcpy(header.Magic, kMagic, sizeof kMagic);
  header.Flags = MakeFlags(allSymbols, fill);
  header.Checksum = checksum;
  header.LastSymbol = lastSymbol;
  return header;
}

// A 15-byte file is a packed file only in the single-value form: the magic,
// the all-symbols flag clear and one table entry.
bool IsSingleValueHeader(const TPackHeader& header) {
  return HasMagic(header) && !HasAllSymbols(header.Flags) && header.LastSymbol == 0;
}

}  // namespace

uint8_t Compress(TPathArg dest, TPathArg source, const char* checksumSource) {
  const uint32_t checksum = CRC32_Calc(checksumSource, kChecksumSeed, kChecksumInvert);

  TGuardedFile in;
  OpenRead(in, source);
  if (IsSameFile(in, dest)) {
    CloseFile(in);
    return SQUEEZE_PACK_SAME_FILE;
  }
  TFreqTable counts;
  CountSymbols(in, counts);
  CloseFile(in);

  const TFreqTable stored = StoredCounts(counts);
  TkelPUzelArray nodes;
  uint8_t lastSymbol;
  BuildLeaves(stored, nodes, lastSymbol);
  const int32_t distinct = nodes.Length;
  TCodeTable codes{};
  if (distinct > 0) {
    OwnedTree tree(BuildTree(nodes, distinct));
    codes = CodesOf(tree.Root());
  }
  // Fill bits and expected totals come from the real counts: with scaled
  // counts the codes still encode every real byte.
  const uint8_t fill = CountFillBits(counts, codes);
  const TEncodeTable table = MakeEncodeTable(codes, counts);

  OpenRead(in, source);
  TGuardedFile out;
  OpenWrite(out, dest);
  // An empty source still announces its one table entry.
  const uint8_t announced = distinct == 0 ? 0 : lastSymbol;
  WriteHeader(out, MakeHeader(checksum, announced, distinct == 256, fill), stored);
  const TEncodeResult encoded = EncodeStream(out, in, table);
  CloseFile(out);
  CloseFile(in);

  const bool unchanged = !encoded.MissingCode && encoded.Bytes == Total(counts) &&
                         encoded.Bits == CodeBits(counts, codes);
  return unchanged ? SQUEEZE_PACK_OK : SQUEEZE_PACK_SOURCE_CHANGED;
}

uint8_t Decompress(TPathArg dest, TPathArg source, const char* checksumDest) {
  TGuardedFile in;
  OpenRead(in, source);
  if (IsSameFile(in, dest)) {
    CloseFile(in);
    return SQUEEZE_UNPACK_SAME_FILE;
  }
  const uint64_t length = GetFileLength(in);
  if (length < kSingleValueFileLength) {
    CloseFile(in);
    return SQUEEZE_UNPACK_TOO_SHORT;
  }
  TPackHeader header;
  ReadFixedHeader(in, header);
  if (length == kSingleValueFileLength && !IsSingleValueHeader(header)) {
    CloseFile(in);
    return SQUEEZE_UNPACK_TOO_SHORT;
  }
  TFreqTable counts;
  ReadSymbolTable(in, header, counts);
  if (!HasMagic(header)) {
    CloseFile(in);
    return SQUEEZE_UNPACK_BAD_MAGIC;
  }

  OwnedTree tree(TreeFromCounts(counts));
  const uint8_t fill = SplitFlags(header.Flags);
  TGuardedFile out;
  OpenWrite(out, dest);
  DecodeStream(out, in, tree.Root(), fill);
  CloseFile(out);
  CloseFile(in);

  const uint32_t checksum = CRC32_Calc(checksumDest, kChecksumSeed, kChecksumInvert);
  return checksum == header.Checksum ? SQUEEZE_UNPACK_OK : SQUEEZE_UNPACK_CHECKSUM_MISMATCH;
}

void ReadHeaderInfo(TPathArg fileName, TPackInfo& info) {
  TFreqTable counts{};
  TGuardedFile file;
  OpenRead(file, fileName);
  TPackHeader header;
  ReadHeader(file, header, counts);
  CloseFile(file);

  info.FillBits = SplitFlags(header.Flags);
  uint32_t distinct = 0;
  uint32_t size = 0;
  for (uint64_t c : counts) {
    distinct += c != 0;
    size += static_cast<uint32_t>(c);
  }
  info.LastSymbol = static_cast<uint8_t>(distinct - 1);
  info.Size = size;
}

}  // namespace squeeze
