// The bit stream's verbs. Bits are packed eight to a byte, the first bit of
// the stream in the most significant bit of its byte.
//
// Writing keeps the pending bits at the top of a 64-bit word and stores all
// 8 bytes of it at once, moving on by the whole bytes among them; reading
// peeks 64 bits at any bit position of a buffer that has 8 readable bytes
// behind its data. Encoder and decoder are built from these few operations.
#pragma once

#include <cstdint>
#include <cstring>

namespace squeeze::bits {

inline void StoreBigEndian(uint8_t* at, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(at, &v, 8);
}

inline void StoreBigEndian(uint8_t* at, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(at, &v, 4);
}

// A writer whose pending bits stand at the top of a word: 64 bits, or 32
// where that is the processor's word (the encoder's loops, on 32-bit
// builds).
template <typename TWord>
struct TWordWriter {
  uint8_t* Out;    // where the next whole bytes go; a word's bytes behind it are writable
  TWord Pending;   // pending bits from the top down, the rest zero
  uint32_t Count;  // pending bits, below 8 after Flush
};
using TWriter = TWordWriter<uint64_t>;

template <typename TWord>
inline constexpr uint32_t kBitsOf = 8 * sizeof(TWord);

// A code of `length` bits (at most 64) in the form Append takes: its first
// bit in bit 63.
inline uint64_t Aligned(uint64_t code, uint32_t length) {
  return length == 0 ? 0 : code << (64 - length);
}

// Appends an aligned code whose bits lie in the word's part of it (its top
// kBitsOf<TWord> bits); Count + length must stay below the word's bits.
template <typename TWord>
inline void Append(TWordWriter<TWord>& w, uint64_t aligned, uint32_t length) {
  // Count < the word's bits here: Flush keeps it below 8.
  w.Pending |= static_cast<TWord>(aligned >> (64 - kBitsOf<TWord>)) >> w.Count;
  w.Count += length;
}

// Stores the pending whole bytes (the whole word is written, only the
// whole bytes are kept) and keeps the remaining bits; Count is below the
// word's bits.
template <typename TWord>
inline void Flush(TWordWriter<TWord>& w) {
  StoreBigEndian(w.Out, w.Pending);
  w.Out += w.Count >> 3;
  w.Pending <<= w.Count & (kBitsOf<TWord> - 8);
  w.Count &= 7;
}

// A writer that goes on from bit position `bit` of `bytes`: the bits of
// that byte before it are kept, as pending bits, and the bytes before it
// are left alone. So a stream can begin anywhere, and pieces coded apart
// can be joined at any bit.
inline TWriter WriterAt(uint8_t* bytes, uint64_t bit) {
  const uint32_t partial = static_cast<uint32_t>(bit & 7);
  uint8_t* const out = bytes + (bit >> 3);
  const uint64_t kept = partial == 0 ? 0 : uint64_t{*out} >> (8 - partial) << (64 - partial);
  return {out, kept, partial};
}

// Appends the low `length` bits of code (length <= 32) and flushes.
inline void Put(TWriter& w, uint32_t code, uint32_t length) {
  Append(w, Aligned(code, length), length);
  Flush(w);
}

// Stores the pending whole bytes and completes the last byte with zero
// bits. Returns the number of zero bits added (0 to 7).
inline uint32_t Close(TWriter& w) {
  Flush(w);
  if (w.Count == 0) return 0;
  const uint32_t fill = 8 - w.Count;
  *w.Out++ = static_cast<uint8_t>(w.Pending >> 56);
  w.Pending = 0;
  w.Count = 0;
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
