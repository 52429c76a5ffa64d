// Codes of one length (decode.h has the map of the decoder): whole bytes or
// whole groups of 8 codes at a time.
#pragma once

#include <cstdint>

#include "decode_table.h"

namespace squeeze {

// For a table whose FixedLength or GroupLength is set: single codes up to a
// byte boundary, then whole bytes or groups, within the bounds of
// DecodeBits (decode_bits.h), past outStop by less than a byte's codes or
// a group's. DecodeBits then goes on with the rest. False when a code was
// cut off by the limit.
bool DecodeUniform(const TDecodeTable& table, const uint8_t* data, uint64_t& pos, uint64_t stop,
                   uint64_t limit, uint8_t*& out, const uint8_t* outStop, const uint8_t* outEnd);

}  // namespace squeeze
