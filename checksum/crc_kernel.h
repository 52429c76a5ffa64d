// The checksum register in memory, apart from any file.
//
// One step takes a byte b into the register r as
//     r = ((r << 8) | b) ^ T[r >> 24]
// with T the table of the reflected polynomial 0xEDB88320. The step is
// linear over GF(2): writing S(r) = (r << 8) ^ T[r >> 24], four bytes
// b0..b3 give S^4(r) ^ be32(b0..b3), because a byte entering at the bottom
// only moves up during the next three steps. S^k of a 32-bit word is the XOR
// of four table lookups, one per byte, so 16 bytes cost 16 lookups:
//     r' = S^16(r) ^ S^12(w0) ^ S^8(w1) ^ S^4(w2) ^ w3
// (wi the big-endian words of the block).
#pragma once

#include <cstddef>
#include <cstdint>

namespace checksum {

constexpr uint32_t kFailure = 0xFFFFFFFFu;

// Entry i of the one-byte table: i put through eight steps of the rule
// "shift right by one, and XOR 0xEDB88320 when the bit shifted out was 1".
uint32_t TableEntry(uint8_t index);

// Feeds n bytes into register r and returns the new register.
uint32_t Update(uint32_t r, const uint8_t* data, size_t n);

// The four zero-byte steps and the optional inversion that end a checksum.
uint32_t Finish(uint32_t r, bool invert);

}  // namespace checksum
