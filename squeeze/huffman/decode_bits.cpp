// Decoding codes within bounds: spans of lanes where they fit, the plain
// loop of rounds and single codes elsewhere, and whole bytes at a time
// where every code has 1, 2, 4 or 8 bits.
#include <algorithm>
#include <cstring>

#include "decode_steps.h"

namespace squeeze {
namespace {

// The plain hot loop: rounds while kBitsPerRound bits remain before stop,
// out is before outStop and 32 bytes remain before outEnd; a code longer than
// kLookupBits goes back to the caller.
void DecodeFast(const TDecodeTable& table, const uint8_t* data, uint64_t& pos, uint64_t stop,
                uint8_t*& out, const uint8_t* outStop, const uint8_t* outEnd) {
  while (pos + kBitsPerRound <= stop && out < outStop && outEnd - out >= kBytesPerRound)
    if (Round(table, data, pos, out) == 0) break;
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

}  // namespace

bool DecodeBits(const TDecodeTable& table, TDecodeAhead& ahead, const uint8_t* data, uint64_t& pos,
                uint64_t stop, uint64_t limit, uint8_t*& out, const uint8_t* outStop,
                const uint8_t* outEnd) {
  static_assert(kDecodeOvershoot >= kSpanRoom);
  if (table.FixedLength != 0 && pos % 8 == 0)
    DecodeWholeBytes(table, data, pos, stop, limit, out, outStop, outEnd);
  while (pos < stop && out < outStop) {
    if (limit - pos >= kSpanReach && static_cast<uint64_t>(outEnd - out) >= kSpanRoom) {
      DecodeSpan(table, ahead, data, pos, limit, out);
      continue;
    }
    DecodeFast(table, data, pos, stop, out, outStop, outEnd);
    if (pos >= stop || out >= outStop) break;
    if (!DecodeOneAside(table, data, pos, limit, out)) return false;
  }
  return true;
}

}  // namespace squeeze
