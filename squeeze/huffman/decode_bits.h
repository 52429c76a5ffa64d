// Decoding the codes of a block within bounds (decode.h has the map of the
// decoder): spans of lanes where they fit, the plain loop of rounds and
// single codes elsewhere, and codes of one length by decode_uniform.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode_lanes.h"
#include "decode_table.h"

namespace squeeze {

// How far decoding without spans may take the output past its stop, and
// the bytes of room it needs: the codes and stores of one round.
inline constexpr size_t kRoundRoom = 8 * LookupsPerRound(kMinLookupBits) + 8;

// How far past outStop DecodeBits may take the output: with spans, the
// room of a span; without, a round's.
inline size_t DecodeOvershoot(const TDecodeAhead* ahead) {
  return ahead != nullptr ? static_cast<size_t>(SpanRoom(ahead->Shape)) : kRoundRoom;
}

// Decodes codes from bit position pos on while pos < stop and out <
// outStop, writing nothing at or past outEnd (at most DecodeOvershoot
// bytes past outStop are used; with outEnd = outStop the output ends
// exactly there when it fills); a code must end at or before bit `limit`.
// Spans of lanes run only with work space (`ahead` not null, for a table
// that SpansAt its width); a span that began before stop may take pos on
// past it (by less than a span's bits and 304), but only where all its
// codes end before limit.
// data must have 8 readable bytes behind bit `limit`. Returns false when a
// code was cut off by the limit.
bool DecodeBits(const TDecodeTable& table, TDecodeAhead* ahead, const uint8_t* data, uint64_t& pos,
                uint64_t stop, uint64_t limit, uint8_t*& out, const uint8_t* outStop,
                const uint8_t* outEnd);

}  // namespace squeeze
