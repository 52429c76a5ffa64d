// The byte map (byte_map.h): the portable form, eight bytes a load and a
// store, and the choice among kByteMapForms.
#include <bit>
#include <cstring>

#include "byte_map.h"

namespace squeeze {

void MapBytesPortable(const uint8_t* symbols, const uint8_t* in, uint8_t* out, size_t n) {
  size_t i = 0;
  static_assert(std::endian::native == std::endian::little);  // byte k is bits 8k..8k+7
  for (; i + 8 <= n; i += 8) {  // eight at a time, one 8-byte load and store
    uint64_t codes, mapped = 0;
    std::memcpy(&codes, in + i, 8);
    for (int k = 0; k < 8; ++k) mapped |= uint64_t{symbols[(codes >> 8 * k) & 0xFF]} << 8 * k;
    std::memcpy(out + i, &mapped, 8);
  }
  for (; i < n; ++i) out[i] = symbols[in[i]];
}

TByteMap ChosenByteMap() {
  for (const TByteMapForm& form : kByteMapForms)
    if (form.Available()) return form.Map;
  return MapBytesPortable;
}

void MapBytes(const uint8_t* symbols, const uint8_t* in, uint8_t* out, size_t n) {
  static const TByteMap map = ChosenByteMap();
  map(symbols, in, out, n);
}

}  // namespace squeeze
