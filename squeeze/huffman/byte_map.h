// The byte map (decode.h has the map of the decoder): out[i] =
// symbols[in[i]] for i < n, the bytewise decoding of codes of 8 bits. The
// portable form and the choice among the forms are in byte_map.cpp, the
// form for AVX-512 VBMI in x86/byte_map.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu_features.h"
#include "forms.h"

namespace squeeze {

// The byte map's forms, widest first; MapBytes takes the first one that
// runs (ChosenByteMap).
using TByteMap = void (*)(const uint8_t* symbols, const uint8_t* in, uint8_t* out, size_t n);
struct TByteMapForm {
  const char* Name;
  bool (*Available)();
  TByteMap Map;
};
void MapBytesPortable(const uint8_t* symbols, const uint8_t* in, uint8_t* out, size_t n);
#ifdef CPU_X86
// 64 bytes a step with AVX-512 VBMI.
void MapBytesWide(const uint8_t* symbols, const uint8_t* in, uint8_t* out, size_t n);
bool HasWideMap();
inline constexpr TByteMapForm kByteMapForms[] = {{"AVX-512 VBMI", HasWideMap, MapBytesWide},
                                                 {"portable", RunsEverywhere, MapBytesPortable}};
#else
inline constexpr TByteMapForm kByteMapForms[] = {{"portable", RunsEverywhere, MapBytesPortable}};
#endif
TByteMap ChosenByteMap();
void MapBytes(const uint8_t* symbols, const uint8_t* in, uint8_t* out, size_t n);

}  // namespace squeeze
