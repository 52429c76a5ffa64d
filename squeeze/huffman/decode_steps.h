// The decoder's steps (decode.h has the map of the decoder), shared by the
// plain loop, the lanes and the codes of one length: one code the careful
// way, and a round of lookups the fast way.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "bitstream.h"
#include "decode_table.h"

namespace squeeze {

// One code the careful way: it must end at or before bit limit.
inline bool DecodeOne(const TDecodeTable& table, const uint8_t* data, uint64_t& pos, uint64_t limit,
                      uint8_t*& out) {
  const auto index = static_cast<uint32_t>(bits::Peek(data, pos) >> (64 - table.Bits));
  const uint32_t entry = table.Entry[index];
  const uint32_t length = entry >> 8;
  if (length != 0) {
    if (pos + length > limit) return false;
    *out++ = static_cast<uint8_t>(entry);
    pos += length;
    return true;
  }
  uint64_t p = pos + static_cast<uint64_t>(table.Bits);
  if (p > limit) return false;
  const int symbol = DecodeSymbol(table.Long[index], data, p, limit);
  if (symbol < 0) return false;
  *out++ = static_cast<uint8_t>(symbol);
  pos = p;
  return true;
}

// DecodeOne for the hot loops: its position and output go through copies,
// so that the loops' own ones never have their address taken and stay in
// registers.
inline bool DecodeOneAside(const TDecodeTable& table, const uint8_t* data, uint64_t& pos,
                           uint64_t limit, uint8_t*& out) {
  uint64_t p = pos;
  uint8_t* o = out;
  const bool decoded = DecodeOne(table, data, p, limit, o);
  pos = p;
  out = o;
  return decoded;
}

// One round: four lookups from one 64-bit peek (4 x 14 <= 57 bits; more
// of a narrower table), each storing the symbols of its entry in one
// 8-byte store (up to six, and bytes that the next store or nothing
// covers; 8 bytes a lookup of room are needed), shifting the buffer by the
// entry itself and moving the output on by its count. A code longer than
// the table's width has the entry 0, which moves nothing, so the rest of
// the round stands still at it. The bits used are told by a marker bit put
// in at the bottom of the peek, where no lookup reaches: its place after
// the shifts. A round returns them; 0 when it began at a long code. The
// width is a template argument, so that the shifts are constants.
inline uint64_t StartRound(const uint8_t* data, uint64_t p) { return bits::Peek(data, p) | 1; }

// One lookup of a round, in the table's Multi. The hot loops hold that in
// a local of their own: read through the table, it would be read again
// after every store to the output, which may alias it.
template <int kBits = kLookupBits>
inline void Lookup(const uint64_t* multi, uint64_t& buffer, uint8_t*& o) {
  const uint64_t entry = multi[buffer >> (64 - kBits)];
  const uint64_t symbols = entry >> 8;
  std::memcpy(o, &symbols, 8);
  o += entry >> 56;
  buffer <<= entry & 63;
}

// The trailing zero bits of a nonzero word; on a 32-bit processor as two
// 32-bit counts, since a 64-bit count is a library call there.
inline uint32_t TrailingZeros(uint64_t v) {
#if UINTPTR_MAX == 0xFFFFFFFFu
  const auto low = static_cast<uint32_t>(v);
  return static_cast<uint32_t>(low != 0 ? std::countr_zero(low)
                                        : 32 + std::countr_zero(static_cast<uint32_t>(v >> 32)));
#else
  return static_cast<uint32_t>(std::countr_zero(v));
#endif
}

// The end of a round: moves p on by the bits used and returns them.
inline uint32_t EndRound(uint64_t& p, uint64_t buffer) {
  const uint32_t used = TrailingZeros(buffer);
  p += used;
  return used;
}

template <int kBits = kLookupBits>
inline uint32_t Round(const uint64_t* multi, const uint8_t* data, uint64_t& p, uint8_t*& o) {
  uint64_t buffer = StartRound(data, p);
  for (int k = 0; k < LookupsPerRound(kBits); ++k) Lookup<kBits>(multi, buffer, o);
  return EndRound(p, buffer);
}

}  // namespace squeeze
