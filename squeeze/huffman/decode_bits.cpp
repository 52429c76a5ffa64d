// Decoding the codes of a block within bounds (decode_bits.h): the plain
// hot loop of rounds, compiled for every width of the table, and the
// choice among spans, rounds, single codes and codes of one length.
#include "decode_bits.h"

#include <array>
#include <optional>
#include <utility>

#include "decode_steps.h"
#include "decode_uniform.h"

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
