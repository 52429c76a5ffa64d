// The wide byte map: 64 bytes a step with AVX-512 VBMI. Each half of the
// 256-byte table is looked up by the low 7 bits of every byte at once, and
// the top bit picks the half.
#include <immintrin.h>

#include "../byte_map.h"

namespace squeeze {

bool HasWideMap() { return cpu::HasFeatures(cpu::kAvx512F | cpu::kAvx512BW | cpu::kAvx512Vbmi); }

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void MapBytesWide(const uint8_t* symbols,
                                                                         const uint8_t* in,
                                                                         uint8_t* out, size_t n) {
  const __m512i t0 = _mm512_loadu_si512(symbols), t1 = _mm512_loadu_si512(symbols + 64);
  const __m512i t2 = _mm512_loadu_si512(symbols + 128), t3 = _mm512_loadu_si512(symbols + 192);
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i codes = _mm512_loadu_si512(in + i);
    const __m512i low = _mm512_permutex2var_epi8(t0, codes, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, codes, t3);
    _mm512_storeu_si512(out + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(codes), low, high));
  }
  MapBytesPortable(symbols, in + i, out + i, n - i);
}

}  // namespace squeeze
