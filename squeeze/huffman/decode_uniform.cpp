// Codes of one length (decode_uniform.h): the loops of whole bytes and of
// groups, each from a byte boundary.
#include "decode_uniform.h"

#include <algorithm>
#include <cstring>

#include "byte_map.h"
#include "decode_steps.h"

namespace squeeze {
namespace {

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

}  // namespace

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

}  // namespace squeeze
