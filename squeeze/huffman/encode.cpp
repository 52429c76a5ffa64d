// The encoder keeps codes as (aligned bits, length) pairs and a 64-bit bit
// buffer: per byte two table lookups, a shift, an OR and an add; one 8-byte
// store per group of kGroup codes. A group goes in whole when the sum of its
// group lengths fits behind the pending bits; a code that may not go in a
// group counts as 64 bits, so that this sum is the only check, and its
// partial sums are the shifts. kGroup is chosen so that groups rarely fail it;
// one that does goes a code at a time, codes longer than 56 bits (deep
// trees) in 32-bit pieces. Sources of a MiB or more go two bytes per
// lookup, from a table of the codes of all byte pairs, by the same rule.
//
// The groups go through a bit buffer of the processor's own word: on a
// 32-bit processor a 64-bit buffer takes two registers and each of its
// variable shifts several instructions, so there the groups are sized for
// a 32-bit word and only a group that does not fit goes through the 64-bit
// writer, a code at a time.
#include "encode.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace squeeze {
namespace {

constexpr size_t kInBlock = 128 * 1024;
constexpr size_t kOutBlock = 512 * 1024;
constexpr size_t kStackBlock = 8 * 1024;  // blocks of small sources

// The longest code that bits::Append takes whole right after a flush, and
// the most codes that fit between two flushes (7 + 7 x 8 < 64).
constexpr uint32_t kLongestAligned = 56;
constexpr uint32_t kLargestGroup = 7;

#if UINTPTR_MAX == 0xFFFFFFFFu
using TWord = uint32_t;
#else
using TWord = uint64_t;
#endif
constexpr uint32_t kWordBits = bits::kBitsOf<TWord>;

// The writer of the group loops; both conversions need fewer than 8
// pending bits, as every flush leaves.
using TGroupWriter = bits::TWordWriter<TWord>;

TGroupWriter ToWord(const bits::TWriter& w) {
  return {w.Out, static_cast<TWord>(w.Pending >> (64 - kWordBits)), w.Count};
}
bits::TWriter ToWriter(const TGroupWriter& x) {
  return {x.Out, uint64_t{x.Pending} << (64 - kWordBits), x.Count};
}

uint32_t CodePiece(const TCode& code, uint32_t first, uint32_t length) {
  // Bits first .. first + length - 1 of the code, length <= 32.
  uint32_t piece = 0;
  for (uint32_t i = first; i < first + length; ++i)
    piece = piece << 1 | ((code.Bits[i / 64] >> (63 - i % 64)) & 1);
  return piece;
}

void PutLong(bits::TWriter& w, const TCode& code) {
  for (uint32_t first = 0; first < code.Length; first += 32) {
    const uint32_t length = std::min<uint32_t>(32, code.Length - first);
    bits::Put(w, CodePiece(code, first, length), length);
  }
}

// One code, then a flush; codes longer than kLongestAligned in pieces.
inline void PutOne(bits::TWriter& w, const TEncodeTable& table, uint8_t b, uint32_t length) {
  if ((length & 0xFF) <= kLongestAligned) {
    bits::Append(w, table.Aligned[b], length & 0xFF);
    bits::Flush(w);
  } else {
    PutLong(w, table.LongCodes[b]);
  }
}

// The n bytes at data one code at a time; gives the OR of their lengths.
inline uint32_t PutEach(bits::TWriter& w, const TEncodeTable& table, const uint8_t* data, size_t n) {
  uint32_t seen = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t length = table.Length[data[i]];
    seen |= length;
    PutOne(w, table, data[i], length);
  }
  return seen;
}

// The pending bits plus the group lengths of kGroup items: from kWordBits
// on the group does not fit, or holds an item that may not go in a group.
template <int kGroup, typename LengthOf>
inline uint32_t GroupTotal(uint32_t pending, LengthOf lengthOf) {
  uint32_t total = pending;
  for (int k = 0; k < kGroup; ++k) total += lengthOf(k);
  return total;
}

// Groups of kGroup codes and one flush per group; a group that does not fit
// goes a code at a time.
template <int kGroup>
uint32_t EncodeGroups(const TEncodeTable& table, const uint8_t* data, size_t n, bits::TWriter& w) {
  uint32_t seen = 0;
  TGroupWriter x = ToWord(w);
  size_t i = 0;
  for (; i + kGroup <= n; i += kGroup) {
    const uint8_t* const group = data + i;
    auto lengthOf = [&](int k) { return uint32_t{table.GroupLength[group[k]]}; };
    if (GroupTotal<kGroup>(x.Count, lengthOf) >= kWordBits) [[unlikely]] {
      bits::TWriter y = ToWriter(x);
      seen |= PutEach(y, table, group, kGroup);
      x = ToWord(y);
      continue;
    }
    for (int k = 0; k < kGroup; ++k) bits::Append(x, table.Aligned[group[k]], lengthOf(k));
    bits::Flush(x);
  }
  bits::TWriter y = ToWriter(x);
  seen |= PutEach(y, table, data + i, n - i);
  w = y;
  return seen;
}

// The same with kGroup pairs of codes per group, two bytes per lookup.
template <int kGroup>
uint32_t EncodePairs(const TEncodeTable& table, const uint8_t* data, size_t n, bits::TWriter& w) {
  const uint64_t* const codes = table.PairCodes.get();
  const uint8_t* const lengths = table.PairLengths.get();
  uint32_t seen = 0;
  TGroupWriter x = ToWord(w);
  size_t i = 0;
  for (; i + 2 * kGroup <= n; i += 2 * kGroup) {
    const uint8_t* const group = data + i;
    // The pair's index, first byte low, is a 16-bit little-endian load.
    auto indexOf = [&](int k) {
      uint16_t index;
      std::memcpy(&index, group + 2 * k, 2);
      if constexpr (std::endian::native != std::endian::little) index = __builtin_bswap16(index);
      return index;
    };
    auto lengthOf = [&](int k) { return uint32_t{lengths[indexOf(k)]}; };
    if (GroupTotal<kGroup>(x.Count, lengthOf) >= kWordBits) [[unlikely]] {
      // A pair at a time: each fits after a flush of the 64-bit writer,
      // unless it may not go in a group at all.
      bits::TWriter y = ToWriter(x);
      for (int k = 0; k < kGroup; ++k) {
        if (lengthOf(k) == kOutOfGroup) {
          seen |= PutEach(y, table, group + 2 * k, 2);
        } else {
          bits::Append(y, codes[indexOf(k)], lengthOf(k));
          bits::Flush(y);
        }
      }
      x = ToWord(y);
      continue;
    }
    for (int k = 0; k < kGroup; ++k) bits::Append(x, codes[indexOf(k)], lengthOf(k));
    bits::Flush(x);
  }
  bits::TWriter y = ToWriter(x);
  seen |= PutEach(y, table, data + i, n - i);
  w = y;
  return seen;
}

// Sums of code lengths from here on do not fit in the word behind the up
// to 7 pending bits.
constexpr uint32_t kFits = kWordBits - 7;

// The code lengths that occur, lengths from kFits on lumped, and their
// shares of the source; none when nothing is present.
struct TLengthShares {
  uint32_t Lengths[kFits + 1];  // ascending
  double Shares[kFits + 1];
  uint32_t Distinct;
};

TLengthShares LengthSharesOf(const TCodeTable& codes, const TFreqTable& present) {
  // Counts by length in four tables: neighbouring values mostly have codes
  // of one length, and one table would make each addition wait for the last.
  uint64_t byLength[4][kFits + 1] = {};
  for (int v = 0; v < 256; ++v) byLength[v % 4][std::min(codes[v].Length, kFits)] += present[v];
  uint64_t total = 0;
  for (uint32_t b = 0; b <= kFits; ++b) {
    byLength[0][b] += byLength[1][b] + byLength[2][b] + byLength[3][b];
    total += byLength[0][b];
  }
  TLengthShares spread;
  spread.Distinct = 0;
  for (uint32_t b = 0; b <= kFits; ++b)
    if (byLength[0][b] != 0) {
      spread.Lengths[spread.Distinct] = b;
      spread.Shares[spread.Distinct++] =
          static_cast<double>(byLength[0][b]) / static_cast<double>(total);
    }
  return spread;
}

// The largest group of up to kLargestGroup items (codes, or pairs when
// `perItem` is 2) whose lengths, taken as independent by the values'
// shares, rarely sum to more bits than fit in the word behind the up to 7
// pending ones: a group that does not fit costs a few groups' time. The
// share of sums that do not fit only grows with the group, so the search
// stops at the first group that fails. Each step convolves the shares of
// the sums so far, over the span they occupy, with the few lengths that
// occur; while even the longest codes fit, no step is taken.
uint32_t GroupSize(const TLengthShares& spread, uint32_t perItem) {
  if (spread.Distinct == 0) return 1;
  const uint32_t* const lengths = spread.Lengths;
  const uint32_t most = perItem * kLargestGroup;  // codes in the largest group
  if (most * lengths[spread.Distinct - 1] < kFits) return kLargestGroup;
  // Shares of the total length of the codes so far, and of the next; only
  // the span of each is set.
  double sums[2][kFits + 1];
  double* sum = sums[0];
  double* next = sums[1];
  sum[0] = 1;
  size_t low = 0, high = 0;  // the span of sums that occur
  uint32_t best = 1;
  for (uint32_t codesSoFar = 1; codesSoFar <= most; ++codesSoFar) {
    const size_t nextLow = std::min<size_t>(low + lengths[0], kFits);
    const size_t nextHigh = std::min<size_t>(high + lengths[spread.Distinct - 1], kFits);
    std::fill(next + nextLow, next + nextHigh + 1, 0.0);
    for (uint32_t i = 0; i < spread.Distinct; ++i) {
      const size_t length = lengths[i];
      const double share = spread.Shares[i];
      // Sums that still fit, then those that reach the lumped last entry.
      const size_t fitting = length >= kFits ? low : std::clamp(kFits - length, low, high + 1);
      double* const to = next + length;
      for (size_t a = low; a < fitting; ++a) to[a] += sum[a] * share;
      if (fitting > high) continue;
      double beyond = 0;
      for (size_t a = fitting; a <= high; ++a) beyond += sum[a];
      next[kFits] += beyond * share;
    }
    low = nextLow;
    high = nextHigh;
    std::swap(sum, next);
    if (codesSoFar % perItem != 0) continue;
    if (high == kFits && sum[kFits] * 64 > 1) break;
    best = codesSoFar / perItem;
  }
  return best;
}

void MakePairs(TEncodeTable& table) {
  table.PairCodes = std::make_unique_for_overwrite<uint64_t[]>(1 << 16);
  table.PairLengths = std::make_unique_for_overwrite<uint8_t[]>(1 << 16);
  for (uint32_t a = 0; a < 256; ++a) {
    for (uint32_t b = 0; b < 256; ++b) {
      const uint32_t la = table.Length[a] & 0xFF, lb = table.Length[b] & 0xFF;
      const bool fits =
          la + lb <= kLongestAligned && ((table.Length[a] | table.Length[b]) & kNoCode) == 0;
      table.PairCodes[a | b << 8] = fits ? table.Aligned[a] | table.Aligned[b] >> la : 0;
      table.PairLengths[a | b << 8] = fits ? static_cast<uint8_t>(la + lb) : kOutOfGroup;
    }
  }
}

// The most bytes that encoding n source bytes adds to the output, the 8
// that a flush stores past its whole bytes included.
size_t StepBound(const TEncodeTable& table, size_t n) {
  return static_cast<size_t>(uint64_t{n} * table.MaxLength / 8) + 16;
}

// The bytes encoded between two checks of the room left: at most `block`,
// and no more than half an output block takes.
size_t StepOf(const TEncodeTable& table, size_t block) {
  return std::min<size_t>(block, (kOutBlock / 2 - 16) * 8 / std::max<uint32_t>(table.MaxLength, 1));
}

}  // namespace

uint64_t TotalCodeBits(const TFreqTable& counts, const TCodeTable& codes) {
  uint64_t total = 0;
  for (int v = 0; v < 256; ++v) total += uint64_t{codes[v].Length} * counts[v];
  return total;
}

uint8_t CountFillBits(const TFreqTable& counts, const TCodeTable& codes) {
  // Only the three low bits of the total matter, so wrapping is harmless.
  const uint8_t fill = 8 - TotalCodeBits(counts, codes) % 8;
  return fill == 8 ? 0 : fill;
}

TEncodeTable MakeEncodeTable(const TCodeTable& codes, const TFreqTable& present,
                             TPairing pairing) {
  TEncodeTable table;
  // Sums in locals: the compiler cannot tell the table from the counts.
  uint32_t maxLength = 0;
  uint64_t bytes = 0;
  for (int v = 0; v < 256; ++v) {
    const TCode& code = codes[v];
    const bool aligned = code.Length <= kLongestAligned;
    table.Aligned[v] =
        code.Length == 0 || !aligned ? 0 : code.Bits[0] & ~uint64_t{0} << (64 - code.Length);
    table.Length[v] = code.Length | (present[v] == 0 ? kNoCode : 0);
    table.GroupLength[v] =
        aligned && present[v] != 0 ? static_cast<uint8_t>(code.Length) : kOutOfGroup;
    maxLength = std::max(maxLength, code.Length);
    bytes += present[v];
  }
  table.MaxLength = maxLength;
  if (maxLength > kLongestAligned) {
    table.LongCodes = std::make_unique_for_overwrite<TCode[]>(256);
    std::copy(codes.begin(), codes.end(), table.LongCodes.get());
  }
  table.Bytes = bytes;
  const TLengthShares spread = LengthSharesOf(codes, present);
  table.Group = GroupSize(spread, 1);
  const bool worthPairs = table.Bytes >= kPairsFrom;
  table.PairGroup = 0;
  if (pairing == TPairing::Always || (pairing == TPairing::Auto && worthPairs)) {
    table.PairGroup = GroupSize(spread, 2);
    MakePairs(table);
  }
  return table;
}

uint32_t EncodeBytes(const TEncodeTable& table, const uint8_t* data, size_t n, bits::TWriter& w) {
  if (table.PairCodes) {
    switch (table.PairGroup) {
      case 7: return EncodePairs<7>(table, data, n, w);
      case 6: return EncodePairs<6>(table, data, n, w);
      case 5: return EncodePairs<5>(table, data, n, w);
      case 4: return EncodePairs<4>(table, data, n, w);
      case 3: return EncodePairs<3>(table, data, n, w);
      case 2: return EncodePairs<2>(table, data, n, w);
      default: return EncodePairs<1>(table, data, n, w);
    }
  }
  switch (table.Group) {
    case 7: return EncodeGroups<7>(table, data, n, w);
    case 6: return EncodeGroups<6>(table, data, n, w);
    case 5: return EncodeGroups<5>(table, data, n, w);
    case 4: return EncodeGroups<4>(table, data, n, w);
    case 3: return EncodeGroups<3>(table, data, n, w);
    case 2: return EncodeGroups<2>(table, data, n, w);
    default: return EncodeGroups<1>(table, data, n, w);
  }
}

namespace {

// Encodes the blocks that `next` gives (an empty one at the end) in steps
// whose output fits in half the output block, and writes `head` and then
// the bit stream from bit firstBit of it on: a small source's packed file
// in one write.
template <typename TNextBlock>
TEncodeResult EncodeBlocks(TByteSink& destination, const TEncodeTable& table,
                           std::span<const uint8_t> head, uint64_t firstBit, size_t inBlock,
                           TNextBlock next) {
  if (firstBit > head.size() * uint64_t{8}) firstBit = head.size() * uint64_t{8};
  const size_t step = StepOf(table, inBlock);
  const size_t outBlock =
      table.Bytes <= step ? head.size() + StepBound(table, step) : kOutBlock;
  // A small source's output block lives on the stack.
  uint8_t stackOut[kStackBlock + 8];
  std::unique_ptr<uint8_t[]> heapOut(
      outBlock <= kStackBlock ? nullptr : std::make_unique_for_overwrite<uint8_t[]>(outBlock + 8));
  uint8_t* const out = heapOut ? heapOut.get() : stackOut;

  if (!head.empty()) std::memcpy(out, head.data(), head.size());
  bits::TWriter w = bits::WriterAt(out, firstBit);
  TEncodeResult result{0, 0, false};
  uint64_t written = 0;  // the head's bytes included
  auto flush = [&] {
    const size_t bytes = static_cast<size_t>(w.Out - out);
    destination.Write({out, bytes});
    written += bytes;
    w.Out = out;
  };
  uint32_t seen = 0;
  for (std::span<const uint8_t> block = next(); !block.empty(); block = next()) {
    result.Bytes += block.size();
    for (size_t at = 0; at < block.size(); at += step) {
      const size_t n = std::min(step, block.size() - at);
      if (static_cast<size_t>(w.Out - out) + StepBound(table, n) > outBlock) flush();
      seen |= EncodeBytes(table, block.data() + at, n, w);
    }
  }
  result.Bits = (written + static_cast<uint64_t>(w.Out - out)) * 8 + w.Count - firstBit;
  result.MissingCode = (seen & kNoCode) != 0;
  bits::Close(w);
  flush();
  return result;
}

}  // namespace

size_t EncodedBound(const TEncodeTable& table, size_t n) { return StepBound(table, n) + 1; }

TEncodeResult EncodeInto(uint8_t* out, std::span<const uint8_t> source, const TEncodeTable& table,
                         uint32_t firstBit, size_t& written) {
  out[0] = 0;
  bits::TWriter w = bits::WriterAt(out, firstBit);
  const size_t step = StepOf(table, source.size());
  uint32_t seen = 0;
  for (size_t at = 0; at < source.size(); at += step)
    seen |= EncodeBytes(table, source.data() + at, std::min(step, source.size() - at), w);
  const TEncodeResult result{source.size(), static_cast<uint64_t>(w.Out - out) * 8 + w.Count - firstBit,
                             (seen & kNoCode) != 0};
  bits::Close(w);
  written = static_cast<size_t>(w.Out - out);
  return result;
}

TEncodeResult EncodeStream(TByteSink& destination, TByteSource& source, const TEncodeTable& table,
                           std::span<const uint8_t> head, uint64_t firstBit) {
  // Blocks sized to the source as counted: a small one is read in one
  // block. The block has room for a byte more than was counted, so that
  // the read of an unchanged source comes up short at its end and needs no
  // read after it. A source that has grown since is still read to its end,
  // by blocks of this size.
  const size_t inBlock = static_cast<size_t>(std::min<uint64_t>(table.Bytes + 1, kInBlock));
  uint8_t stackIn[kStackBlock];
  std::unique_ptr<uint8_t[]> heapIn(
      inBlock <= kStackBlock ? nullptr : std::make_unique_for_overwrite<uint8_t[]>(inBlock));
  uint8_t* const in = heapIn ? heapIn.get() : stackIn;
  return EncodeBlocks(destination, table, head, firstBit, inBlock,
                      [&] { return source.Next(in, inBlock); });
}

TEncodeResult EncodeHeld(TByteSink& destination, std::span<const uint8_t> source,
                         const TEncodeTable& table, std::span<const uint8_t> head,
                         uint64_t firstBit) {
  // The whole source as the first block, and an empty one after it.
  return EncodeBlocks(destination, table, head, firstBit, source.size(),
                      [rest = source]() mutable { return std::exchange(rest, {}); });
}

}  // namespace squeeze
