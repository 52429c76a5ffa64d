// The bit stream's verbs. Bits are packed eight to a byte, the first bit of
// the stream in the most significant bit of its byte.
//
// Writing keeps up to 63 pending bits in a 64-bit word and stores them 32 at
// a time; reading peeks 64 bits at any bit position of a buffer that has 8
// readable bytes behind its data. Encoder and decoder are built from these
// few operations only.
#pragma once

#include <cstdint>
#include <cstring>

namespace squeeze::bits {

inline void StoreBigEndian32(uint8_t* at, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(at, &v, 4);
}

struct Writer {
  uint8_t* out;   // where the next whole bytes go
  uint64_t acc;   // pending bits in the low `count` bits, oldest highest
  uint32_t count; // below 32 between calls
};

// Appends the low `length` bits of code (length <= 32).
inline void Put(Writer& w, uint32_t code, uint32_t length) {
  w.acc = (w.acc << length) | code;
  w.count += length;
  if (w.count >= 32) {
    w.count -= 32;
    StoreBigEndian32(w.out, static_cast<uint32_t>(w.acc >> w.count));
    w.out += 4;
  }
}

// Stores the pending whole bytes and completes the last byte with zero
// bits. Returns the number of zero bits added (0 to 7).
inline uint32_t Close(Writer& w) {
  while (w.count >= 8) {
    w.count -= 8;
    *w.out++ = static_cast<uint8_t>(w.acc >> w.count);
  }
  if (w.count == 0) return 0;
  const uint32_t fill = 8 - w.count;
  *w.out++ = static_cast<uint8_t>(w.acc << fill);
  w.count = 0;
  return fill;
}

// The 64 bits from bit position pos on (at least 57 of them from data).
inline uint64_t Peek(const uint8_t* data, uint64_t pos) {
  uint64_t v;
  std::memcpy(&v, data + (pos >> 3), 8);
  return __builtin_bswap64(v) << (pos & 7);
}

inline unsigned BitAt(const uint8_t* data, uint64_t pos) {
  return (data[pos >> 3] >> (7 - (pos & 7))) & 1;
}

}  // namespace squeeze::bits
