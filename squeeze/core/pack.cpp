// Packing reads its source twice (count, then encode) instead of holding
// it, except a source that the counting pass's first block holds whole.
// Memory depends on neither file's size.
//
// The bytes themselves are checked rather than a file by name: packing
// takes the checksum of what its encoding pass reads and compares it with
// the stored one (a difference means the source changed while it was
// packed).
#include "pack.h"

#include <squeeze/squeeze.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "allocation.h"
#include "checksum_taps.h"
#include "huffman/codes.h"
#include "huffman/counts.h"
#include "huffman/encode.h"
#include "huffman/format.h"
#include "huffman/tree.h"
#include "pack_pieces.h"

namespace squeeze {
namespace {

// The counting pass reads into a block on the stack until one fills it,
// then into a larger one: most files are small, and need no allocation at
// all. A source that ends within the first block is encoded from it, where
// its input allows.
constexpr size_t kFirstCountBlock = 16 * 1024;
constexpr size_t kCountBlock = 128 * 1024;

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

// The block after the first: for a source that knows its rest, that rest
// and a byte, so that the read that takes it comes up short and tells the
// end, from kFirstCountBlock (a file that grows is read in such steps) to
// kCountBlock. A block of the size of a small file comes from the heap's
// free room, where one of kCountBlock may be mapped afresh for the call.
size_t SecondCountBlock(uint64_t expected) {
  if (expected == kLengthNotKnown) return kCountBlock;
  return static_cast<size_t>(std::clamp<uint64_t>(expected + 1, kFirstCountBlock, kCountBlock));
}

// The counting pass: counts the source to its end, its first block into
// `first`, whose bytes it gives; `checksum` takes every block.
size_t CountSource(TByteSource& source, uint8_t (&first)[kFirstCountBlock], TCounting& counting,
                   TChecksumRegister* checksum) {
  const size_t held = FillFrom(source, first, sizeof first, sizeof first);
  CountBlock(counting, {first, held});
  if (checksum != nullptr) checksum->Take({first, held});
  if (held < sizeof first) return held;
  const size_t capacity = SecondCountBlock(source.Expected());
  const std::unique_ptr<uint8_t[]> block(AllocateOrHalt<uint8_t>(capacity));
  for (;;) {
    const std::span<const uint8_t> got = source.Next(block.get(), capacity);
    if (got.empty()) return held;
    CountBlock(counting, got);
    if (checksum != nullptr) checksum->Take(got);
  }
}

// The codes of the counts.
void PlanPacking(const TFreqTable& counts, TPackPlan& plan) {
  plan.Counts = counts;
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

// Both passes over pieces on several threads.
uint8_t PackInPieces(TPackInput& source, TOutput& destination, const TThreading& threading) {
  const std::optional<uint32_t> ahead = source.ChecksumAhead();
  const TCountedPieces counted = CountPieces(source, threading, !ahead);
  const uint32_t checksum = ahead ? *ahead : counted.Checksum;
  TPackPlan plan;
  PlanPacking(counted.Counts, plan);
  uint8_t head[kLongestHeaderLength];
  const size_t headLength = PutHeader(head, MakeHeader(checksum, plan), plan.Stored);
  source.Restart();
  destination.Open();
  const TEncodedPieces encoded = EncodePieces(destination, source, plan.Table, {head, headLength},
                                              threading, source.MayChange(), counted.ByPiece);
  const bool unchanged = !counted.Torn && !encoded.Torn && EncodedAsPlanned(encoded.Result, plan) &&
                         (!source.MayChange() || encoded.Checksum == checksum);
  destination.Close();
  source.Close();
  return unchanged ? SQUEEZE_PACK_OK : SQUEEZE_PACK_SOURCE_CHANGED;
}

}  // namespace

uint8_t Pack(TPackInput& source, TOutput& destination, const TThreading& threading) {
  if (!source.Open()) return SQUEEZE_PACK_SAME_FILE;
  if constexpr (kThreadedCalls)
    if (UsesPieces(threading, source.Expected())) return PackInPieces(source, destination, threading);
  // The plan, from the counting pass, which takes the checksum unless the
  // source knew it.
  const std::optional<uint32_t> ahead = source.ChecksumAhead();
  TChecksumRegister counted;
  TCounting counting;
  uint8_t first[kFirstCountBlock];
  const size_t held = CountSource(source, first, counting, ahead ? nullptr : &counted);
  const uint32_t checksum = ahead ? *ahead : counted.Value();
  TPackPlan plan;
  PlanPacking(CountsOf(counting), plan);

  // Header and stream in the same writes: a small source's packed file in
  // one.
  uint8_t head[kLongestHeaderLength];
  const size_t headLength = PutHeader(head, MakeHeader(checksum, plan), plan.Stored);
  bool unchanged;
  if (held < sizeof first && source.EncodesHeldBytes()) {
    // The bytes that the plan and the checksum were made from.
    destination.Open();
    const TEncodeResult encoded =
        EncodeHeld(destination, {first, held}, plan.Table, {head, headLength});
    unchanged = EncodedAsPlanned(encoded, plan);
  } else {
    source.Restart();
    destination.Open();
    TChecksummedSource read(source);
    TByteSource& input = source.MayChange() ? static_cast<TByteSource&>(read) : source;
    const TEncodeResult encoded = EncodeStream(destination, input, plan.Table, {head, headLength});
    unchanged = EncodedAsPlanned(encoded, plan) && (!source.MayChange() || read.Checksum() == checksum);
  }
  destination.Close();
  source.Close();
  return unchanged ? SQUEEZE_PACK_OK : SQUEEZE_PACK_SOURCE_CHANGED;
}

uint64_t PackBound(uint64_t size) {
  // The codes of counts as counted are optimal among all codes of those
  // values, 8 bits to every value among them: the stream is at most a byte
  // a source byte. Counts scaled to fit 24 bits (a value 2^24 times or
  // more, shifted by s) differ from 2^s times the stored ones by less than
  // 2^s each, on codes of at most 45 bits (stored counts add up to less
  // than 2^32), and 2^s is at most size / 2^23: less than a byte more
  // for every 4096.
  const uint64_t values = std::min<uint64_t>(size, 255);
  const uint64_t header = kFixedHeaderLength + 1 + 4 * std::max<uint64_t>(values, 1);
  const uint64_t scaling = size < kStoredCountLimit ? 0 : size / 2048 + 1;
  if (size > UINT64_MAX - header - scaling) return UINT64_MAX;
  return header + size + scaling;
}

}  // namespace squeeze
