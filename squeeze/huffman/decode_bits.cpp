// Decoding codes within bounds: spans of lanes where they fit, the plain
// loop of rounds and single codes elsewhere, whole bytes at a time where
// every code has 1, 2, 4 or 8 bits, and groups of 8 codes where every code
// has 3, 5, 6 or 7.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "decode_steps.h"

namespace squeeze {
namespace {

// The plain hot loop: rounds while a round's bits remain before stop, out
// is before outStop and a round's stores fit before outEnd; a code longer
// than the table's width goes back to the caller.
template <int kBits>
void DecodeRounds(const TDecodeTable& table, const uint8_t* data, uint64_t& pos, uint64_t stop,
                  uint8_t*& out, const uint8_t* outStop, const uint8_t* outEnd) {
  constexpr uint64_t kRoundBits = RoundBits(kBits);
  constexpr ptrdiff_t kRoundBytes = 8 * LookupsPerRound(kBits);
  const uint64_t* const multi = table.Multi;
  while (pos + kRoundBits <= stop && out < outStop && outEnd - out >= kRoundBytes)
    if (Round<kBits>(multi, data, pos, out) == 0) break;
}

using TRounds = void (*)(const TDecodeTable&, const uint8_t*, uint64_t&, uint64_t, uint8_t*&,
                         const uint8_t*, const uint8_t*);

template <int... kWidths>
constexpr std::array<TRounds, sizeof...(kWidths)> RoundsOfWidths(
    std::integer_sequence<int, kWidths...>) {
  return {DecodeRounds<kMinLookupBits + kWidths>...};
}

// DecodeRounds of every width, from kMinLookupBits on.
constexpr auto kRoundsByWidth =
    RoundsOfWidths(std::make_integer_sequence<int, kLookupBits - kMinLookupBits + 1>());

void DecodeFast(const TDecodeTable& table, const uint8_t* data, uint64_t& pos, uint64_t stop,
                uint8_t*& out, const uint8_t* outStop, const uint8_t* outEnd) {
  kRoundsByWidth[static_cast<size_t>(table.Bits - kMinLookupBits)](table, data, pos, stop, out,
                                                                   outStop, outEnd);
}

// Each byte's 8 / kBits codes, their symbols first lowest, with one store.
template <int kBits>
void ExpandBytes(const uint64_t* expand, const uint8_t* in, uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) std::memcpy(out + i * (8 / kBits), &expand[in[i]], 8 / kBits);
}

// For a table of fixed length codes, from a byte boundary: the codes of
// the whole bytes that end by the limit, up to the byte in which stop falls
// and past outStop by less than a byte's codes, while they fit before
// outEnd. DecodeBits then goes on with the rest.
void DecodeWholeBytes(const TDecodeTable& table, const uint8_t* data, uint64_t& pos, uint64_t stop,
                      uint64_t limit, uint8_t*& out, const uint8_t* outStop,
                      const uint8_t* outEnd) {
  if (pos >= stop || out >= outStop) return;
  const uint64_t per = 8 / table.FixedLength;  // codes a byte
  // Bounded by the output room, so it fits a size_t.
  const auto n =
      static_cast<size_t>(std::min({(stop - pos + 7) / 8, (limit - pos) / 8,
                                    (static_cast<uint64_t>(outStop - out) + per - 1) / per,
                                    static_cast<uint64_t>(outEnd - out) / per}));
  const uint8_t* const in = data + pos / 8;
  switch (table.FixedLength) {
    case 1:
      ExpandBytes<1>(table.Expand, in, out, n);
      break;
    case 2:
      ExpandBytes<2>(table.Expand, in, out, n);
      break;
    case 4:
      ExpandBytes<4>(table.Expand, in, out, n);
      break;
    default:
      MapBytes(table.Bytes, in, out, n);
  }
  pos += 8 * n;
  out += per * n;
}

// Eight codes of kLength bits from each kLength bytes, with one load and
// one store: the group's codes stand in the top bits of the load. Reads up
// to 8 - kLength bytes past the last group.
template <int kLength>
void ExpandGroups(const uint8_t* symbols, const uint8_t* in, uint8_t* out, size_t n) {
  constexpr uint64_t kMask = (1u << kLength) - 1;
  for (size_t g = 0; g < n; ++g, in += kLength, out += 8) {
    uint64_t codes;
    std::memcpy(&codes, in, 8);
    codes = __builtin_bswap64(codes);
    uint64_t expanded = 0;
    for (int k = 0; k < 8; ++k)
      expanded |= uint64_t{symbols[(codes >> (64 - kLength * (k + 1))) & kMask]} << 8 * k;
    std::memcpy(out, &expanded, 8);
  }
}

// For a table of codes of one GroupLength, from a byte boundary: the groups
// of eight codes that end by the limit, up to the group in which stop falls
// and past outStop by less than a group's codes, while they fit before
// outEnd.
void DecodeGroups(const TDecodeTable& table, const uint8_t* data, uint64_t& pos, uint64_t stop,
                  uint64_t limit, uint8_t*& out, const uint8_t* outStop, const uint8_t* outEnd) {
  if (pos >= stop || out >= outStop) return;
  const uint32_t length = table.GroupLength;
  const uint64_t groupBits = 8 * length;
  const auto n = static_cast<size_t>(
      std::min({(stop - pos + groupBits - 1) / groupBits, (limit - pos) / groupBits,
                (static_cast<uint64_t>(outStop - out) + 7) / 8,
                static_cast<uint64_t>(outEnd - out) / 8}));
  const uint8_t* const in = data + pos / 8;
  switch (length) {
    case 3: ExpandGroups<3>(table.Symbols, in, out, n); break;
    case 5: ExpandGroups<5>(table.Symbols, in, out, n); break;
    case 6: ExpandGroups<6>(table.Symbols, in, out, n); break;
    default: ExpandGroups<7>(table.Symbols, in, out, n);
  }
  pos += groupBits * n;
  out += 8 * n;
}

// Codes of one length: single codes up to a byte boundary, then whole
// bytes or groups. False when a code was cut off by the limit.
bool DecodeUniform(const TDecodeTable& table, const uint8_t* data, uint64_t& pos, uint64_t stop,
                   uint64_t limit, uint8_t*& out, const uint8_t* outStop, const uint8_t* outEnd) {
  while (pos % 8 != 0 && pos < stop && out < outStop)
    if (!DecodeOneAside(table, data, pos, limit, out)) return false;
  if (pos % 8 != 0) return true;
  if (table.FixedLength != 0)
    DecodeWholeBytes(table, data, pos, stop, limit, out, outStop, outEnd);
  else
    DecodeGroups(table, data, pos, stop, limit, out, outStop, outEnd);
  return true;
}

// Near the end of the stream, where a span of the lanes no longer fits,
// shorter lanes whose span does: the rest of the stream still goes side by
// side instead of along one chain (the work space of the longer lanes
// holds the shorter ones'). Below the reach of the shortest lanes none
// fits, and there is nothing to search: the rest only shrinks.
void ShortenLanes(TDecodeAhead& ahead, int bits, uint64_t left) {
  if (left < SpanReach(LanesOf(kShortestLaneBits), bits)) return;
  const std::optional<TSpanShape> shorter = SpanShapeFor(bits, left);
  if (shorter && shorter->LaneBits < ahead.Shape.LaneBits) ahead.Shape = *shorter;
}

}  // namespace

bool DecodeBits(const TDecodeTable& table, TDecodeAhead* ahead, const uint8_t* data, uint64_t& pos,
                uint64_t stop, uint64_t limit, uint8_t*& out, const uint8_t* outStop,
                const uint8_t* outEnd) {
  if ((table.FixedLength != 0 || table.GroupLength != 0) &&
      !DecodeUniform(table, data, pos, stop, limit, out, outStop, outEnd))
    return false;
  uint64_t reach = ahead != nullptr ? SpanReach(ahead->Shape, table.Bits) : 0;
  uint64_t room = ahead != nullptr ? SpanRoom(ahead->Shape) : 0;
  while (pos < stop && out < outStop) {
    if (ahead != nullptr && limit - pos < reach) {
      ShortenLanes(*ahead, table.Bits, limit - pos);
      reach = SpanReach(ahead->Shape, table.Bits);
      room = SpanRoom(ahead->Shape);
    }
    if (ahead != nullptr && limit - pos >= reach && static_cast<uint64_t>(outEnd - out) >= room) {
      DecodeSpan(table, *ahead, data, pos, limit, out);
      continue;
    }
    DecodeFast(table, data, pos, stop, out, outStop, outEnd);
    if (pos >= stop || out >= outStop) break;
    if (!DecodeOneAside(table, data, pos, limit, out)) return false;
  }
  return true;
}

}  // namespace squeeze
