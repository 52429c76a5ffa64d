// The encoder keeps codes as (aligned bits, length) pairs and a 64-bit bit
// buffer: per byte two table lookups, a shift, an OR and an add; one 8-byte
// store per group of K codes, K chosen so that 7 + K x (a typical long
// code) stays below 64. The rare group with a longer code goes a code at a
// time; codes longer than 56 bits (deep trees) go in 32-bit pieces. Large
// sources of few bits per byte go two bytes per lookup, from a table of the
// codes of all byte pairs, in groups of K pairs whose total length is
// checked against the room in the buffer, K chosen so that groups rarely
// exceed it.
#include "encode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace squeeze {
namespace {

constexpr size_t kInBlock = 128 * 1024;
constexpr size_t kOutBlock = 512 * 1024;

// The longest code that bits::Append takes whole right after a flush, and
// the most codes that fit between two flushes (7 + 7 x 8 < 64).
constexpr uint32_t kLongestAligned = 56;
constexpr uint32_t kLargestGroup = 7;

uint32_t CodePiece(const TCode& code, uint32_t first, uint32_t length) {
  // Bits first .. first + length - 1 of the code, length <= 32.
  uint32_t piece = 0;
  for (uint32_t i = first; i < first + length; ++i)
    piece = piece << 1 | ((code.Bits[i / 64] >> (63 - i % 64)) & 1);
  return piece;
}

void PutLong(bits::Writer& w, const TCode& code) {
  for (uint32_t first = 0; first < code.Length; first += 32) {
    const uint32_t length = std::min<uint32_t>(32, code.Length - first);
    bits::Put(w, CodePiece(code, first, length), length);
  }
}

// One code, then a flush; codes longer than kLongestAligned in pieces.
inline void PutOne(bits::Writer& w, const TEncodeTable& table, uint8_t b, uint32_t length) {
  if ((length & 0xFF) <= kLongestAligned) {
    bits::Append(w, table.Aligned[b], length & 0xFF);
    bits::Flush(w);
  } else {
    PutLong(w, table.Codes[b]);
  }
}

// The n bytes at data one code at a time; gives the OR of their lengths.
inline uint32_t PutEach(bits::Writer& w, const TEncodeTable& table, const uint8_t* data, size_t n) {
  uint32_t seen = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t length = table.Length[data[i]];
    seen |= length;
    PutOne(w, table, data[i], length);
  }
  return seen;
}

// Groups of K codes and one flush per group; a group that holds a code
// longer than the group allows goes a code at a time.
template <int K>
uint32_t EncodeGroups(const TEncodeTable& table, const uint8_t* data, size_t n, bits::Writer& w) {
  uint32_t seen = 0;
  bits::Writer x = w;
  size_t i = 0;
  for (; i + K <= n; i += K) {
    uint32_t group = 0;
    for (int k = 0; k < K; ++k) group |= table.Length[data[i + k]];
    seen |= group;
    if (group & kLongInGroup) [[unlikely]] {
      for (int k = 0; k < K; ++k) PutOne(x, table, data[i + k], table.Length[data[i + k]]);
      continue;
    }
    for (int k = 0; k < K; ++k) {
      const uint8_t b = data[i + k];
      bits::Append(x, table.Aligned[b], table.Length[b] & 0xFF);
    }
    bits::Flush(x);
  }
  seen |= PutEach(x, table, data + i, n - i);
  w = x;
  return seen;
}

// K pairs of codes per flush while their bits fit the buffer; a group
// that does not fit, or has a long pair or a missing code, goes a code at a
// time.
template <int K>
uint32_t EncodePairs(const TEncodeTable& table, const uint8_t* data, size_t n, bits::Writer& w) {
  const uint64_t* const pairs = table.Pairs.get();
  // The pair's index, first byte low, is a 16-bit little-endian load.
  auto pairAt = [&](size_t i) {
    uint16_t index;
    std::memcpy(&index, data + i, 2);
    if constexpr (std::endian::native != std::endian::little) index = __builtin_bswap16(index);
    return pairs[index];
  };
  uint32_t seen = 0;
  bits::Writer x = w;
  size_t i = 0;
  for (; i + 2 * K <= n; i += 2 * K) {
    uint64_t group = 0;
    uint32_t length = x.count;
    for (int k = 0; k < K; ++k) {
      const uint64_t pair = pairAt(i + 2 * k);
      group |= pair;
      length += pair & 63;
    }
    if ((group & (kPairLong | kPairMissing)) || length > 63) [[unlikely]] {
      seen |= PutEach(x, table, data + i, 2 * K);
      continue;
    }
    for (int k = 0; k < K; ++k) {
      const uint64_t pair = pairAt(i + 2 * k);
      bits::Append(x, pair & ~uint64_t{0xFF}, pair & 63);
    }
    bits::Flush(x);
  }
  seen |= PutEach(x, table, data + i, n - i);
  w = x;
  return seen;
}

// The group size: the largest whose long codes are rare among the values
// that occur (a group holding one costs a few groups' time).
uint32_t GroupSize(const TCodeTable& codes, const TFreqTable& present) {
  uint64_t total = 0;
  for (uint64_t c : present) total += c;
  for (uint32_t k = kLargestGroup; k > 1; --k) {
    uint64_t longer = 0;
    for (int v = 0; v < 256; ++v)
      if (codes[v].Length > kLongestAligned / k) longer += present[v];
    if (longer * k * 64 <= total) return k;
  }
  return 1;
}

// The same for pairs: the largest K whose groups of K pairs (2K codes,
// their lengths taken as independent by the values' shares) rarely hold
// more bits than fit behind the up to 7 pending ones.
uint32_t PairGroupSize(const TCodeTable& codes, const TFreqTable& present) {
  constexpr uint32_t kFits = 64 - 7;  // sums from here on do not fit
  double byLength[kFits + 1] = {};     // shares of code lengths, longer ones lumped
  double total = 0;
  for (int v = 0; v < 256; ++v) total += static_cast<double>(present[v]);
  if (total == 0) return 1;
  for (int v = 0; v < 256; ++v)
    byLength[std::min(codes[v].Length, kFits)] += static_cast<double>(present[v]) / total;
  double sum[kFits + 1] = {1};  // shares of the total length of the codes so far
  uint32_t best = 1;
  for (uint32_t codesSoFar = 1; codesSoFar <= 2 * kLargestGroup; ++codesSoFar) {
    double next[kFits + 1] = {};
    for (uint32_t a = 0; a <= kFits; ++a)
      for (uint32_t b = 0; b <= kFits; ++b) next[std::min(a + b, kFits)] += sum[a] * byLength[b];
    std::copy(next, next + kFits + 1, sum);
    if (codesSoFar % 2 == 0 && sum[kFits] * 64 <= 1) best = codesSoFar / 2;
  }
  return best;
}

// Pairs repay building their table from about this many source bytes on,
// and up to this many code bits per byte.
constexpr uint64_t kPairingThreshold = uint64_t{1} << 20;
constexpr uint64_t kPairingBitsPerByte = 7;

void MakePairs(TEncodeTable& table) {
  table.Pairs.reset(AllocateOrHalt<uint64_t>(1 << 16));
  const uint32_t longest = kLongestAligned;
  for (uint32_t a = 0; a < 256; ++a) {
    for (uint32_t b = 0; b < 256; ++b) {
      const uint32_t la = table.Codes[a].Length, lb = table.Codes[b].Length;
      uint64_t pair = kPairLong;
      if (la + lb <= longest) pair = table.Aligned[a] | table.Aligned[b] >> la | (la + lb);
      if ((table.Length[a] | table.Length[b]) & kNoCode) pair |= kPairMissing;
      table.Pairs[a | b << 8] = pair;
    }
  }
}

}  // namespace

uint8_t CountFillBits(const TFreqTable& counts, const TCodeTable& codes) {
  uint64_t total = 0;  // only its three low bits matter, so wrapping is harmless
  for (int v = 0; v < 256; ++v) total += uint64_t{codes[v].Length} * counts[v];
  const uint8_t fill = 8 - total % 8;
  return fill == 8 ? 0 : fill;
}

TEncodeTable MakeEncodeTable(const TCodeTable& codes, const TFreqTable& present,
                             TPairing pairing) {
  TEncodeTable table;
  table.Codes = codes;
  table.MaxLength = 0;
  table.Group = GroupSize(codes, present);
  for (int v = 0; v < 256; ++v) {
    const TCode& code = codes[v];
    table.Aligned[v] = code.Length == 0 || code.Length > kLongestAligned
                           ? 0
                           : code.Bits[0] & ~uint64_t{0} << (64 - code.Length);
    table.Length[v] = code.Length | (present[v] == 0 ? kNoCode : 0) |
                      (code.Length > kLongestAligned / table.Group ? kLongInGroup : 0);
    table.MaxLength = std::max(table.MaxLength, code.Length);
  }
  uint64_t total = 0, bits = 0;
  for (int v = 0; v < 256; ++v) {
    total += present[v];
    bits += present[v] * codes[v].Length;
  }
  // Pairs pay where the source is large and the pairs in use are few enough
  // to stay in the cache: about 2^(2 x bits per byte) of them.
  const bool worthPairs = total >= kPairingThreshold && bits <= kPairingBitsPerByte * total;
  table.PairGroup = 0;
  if (pairing == TPairing::Always || (pairing == TPairing::Auto && worthPairs)) {
    table.PairGroup = PairGroupSize(codes, present);
    MakePairs(table);
  }
  return table;
}

uint32_t EncodeBytes(const TEncodeTable& table, const uint8_t* data, size_t n, bits::Writer& w) {
  if (table.Pairs) {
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

TEncodeResult EncodeStream(TGuardedFile& destination, TGuardedFile& source,
                           const TEncodeTable& table) {
  std::unique_ptr<uint8_t[]> in(AllocateOrHalt<uint8_t>(kInBlock));
  std::unique_ptr<uint8_t[]> out(AllocateOrHalt<uint8_t>(kOutBlock + 8));
  // Each step may add at most half the output block.
  const size_t worstBytesPerSymbol = (table.MaxLength + 7) / 8 + 1;
  const size_t step = std::min(kInBlock, kOutBlock / 2 / worstBytesPerSymbol);

  bits::Writer w{out.get(), 0, 0};
  TEncodeResult result{0, 0, false};
  uint64_t written = 0;
  auto flush = [&] {
    const size_t bytes = static_cast<size_t>(w.out - out.get());
    WriteBytes(destination, out.get(), bytes);
    written += bytes;
    w.out = out.get();
  };
  uint32_t seen = 0;
  while (const size_t got = ReadBlock(source, in.get(), kInBlock)) {
    result.Bytes += got;
    for (size_t at = 0; at < got; at += step) {
      if (static_cast<size_t>(w.out - out.get()) > kOutBlock / 2) flush();
      seen |= EncodeBytes(table, in.get() + at, std::min(step, got - at), w);
    }
  }
  result.Bits = (written + static_cast<uint64_t>(w.out - out.get())) * 8 + w.count;
  result.MissingCode = (seen & kNoCode) != 0;
  bits::Close(w);
  flush();
  return result;
}

}  // namespace squeeze
