// The folding form of the checksum register (see crc_kernel.h): the eight
// bit planes of the data, as polynomials over GF(2), reduced modulo the
// characteristic polynomial of the one-byte step with carry-less
// multiplication, then mapped back to a register.
#include "crc_kernel.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CHECKSUM_HAS_FOLDING 1
#endif

namespace checksum {
namespace {

// The characteristic polynomial of the one-byte step S (degree 32, found
// as the minimal polynomial of S acting on e_0, which has full degree).
constexpr uint64_t kCharPoly = 0x150B6425Dull;

constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr uint32_t ByteTableEntry(uint32_t i) {
  for (int k = 0; k < 8; ++k) i = (i & 1) ? (i >> 1) ^ kPolynomial : i >> 1;
  return i;
}

constexpr uint32_t Step(uint32_t r) { return (r << 8) ^ ByteTableEntry(r >> 24); }

// y^power mod m, for the fold constants.
constexpr uint64_t PowerOfY(int power) {
  uint64_t v = 1;
  for (int k = 0; k < power; ++k) {
    v <<= 1;
    if (v >> 32) v ^= kCharPoly;
  }
  return v;
}

// kImage[k][j] = S^j(e_k): the register that bit k of a byte becomes j
// steps later.
constexpr std::array<std::array<uint32_t, 32>, 8> MakeImages() {
  std::array<std::array<uint32_t, 32>, 8> images{};
  for (int k = 0; k < 8; ++k) {
    uint32_t v = uint32_t{1} << k;
    for (int j = 0; j < 32; ++j) {
      images[k][j] = v;
      v = Step(v);
    }
  }
  return images;
}

constexpr auto kImage = MakeImages();

// The register for remainders rho_k (bit j of rho_k the coefficient of y^j).
uint32_t RegisterOf(const uint32_t (&rho)[8]) {
  uint32_t r = 0;
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 32; ++j) r ^= kImage[k][j] & (0u - ((rho[k] >> j) & 1));
  return r;
}

// A polynomial of degree below 128 modulo m.
uint32_t Remainder(uint64_t high, uint64_t low) {
  for (int bit = 127; bit >= 32; --bit) {
    const bool set = bit >= 64 ? (high >> (bit - 64)) & 1 : (low >> bit) & 1;
    if (!set) continue;
    const int shift = bit - 32;  // m << shift clears this bit
    if (shift >= 64) {
      high ^= kCharPoly << (shift - 64);
    } else {
      low ^= kCharPoly << shift;
      if (shift > 31) high ^= kCharPoly >> (64 - shift);
    }
  }
  return static_cast<uint32_t>(low);
}

}  // namespace

#if CHECKSUM_HAS_FOLDING

bool HasFolding() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
}

// Bit 7 of each of the 128 bytes, the first byte's in bit 127.
__attribute__((target("avx2,pclmul"), always_inline)) inline __m128i PlaneOf(const __m256i (&v)[4]) {
  const uint32_t m0 = static_cast<uint32_t>(_mm256_movemask_epi8(v[0]));
  const uint32_t m1 = static_cast<uint32_t>(_mm256_movemask_epi8(v[1]));
  const uint32_t m2 = static_cast<uint32_t>(_mm256_movemask_epi8(v[2]));
  const uint32_t m3 = static_cast<uint32_t>(_mm256_movemask_epi8(v[3]));
#if defined(__x86_64__)
  return _mm_set_epi64x(static_cast<long long>(uint64_t{m0} << 32 | m1),
                        static_cast<long long>(uint64_t{m2} << 32 | m3));
#else
  return _mm_set_epi32(static_cast<int>(m0), static_cast<int>(m1), static_cast<int>(m2),
                       static_cast<int>(m3));
#endif
}

__attribute__((target("avx2,pclmul"))) uint32_t UpdateFolded(uint32_t r, const uint8_t* data,
                                                               size_t n) {
  // acc[k] is congruent to the polynomial of bit plane k so far (degree
  // below 128). It starts with the four bytes be32(r), highest degree first.
  __m128i acc[8];
  for (int k = 0; k < 8; ++k) {
    uint32_t plane = 0;
    for (int t = 0; t < 4; ++t) plane = plane << 1 | ((r >> (24 - 8 * t + k)) & 1);
    acc[k] = _mm_cvtsi32_si128(static_cast<int>(plane));
  }
  // A 128-byte step: P' = P * y^128 + C = low * y^128 + high * y^192 + C.
  const __m128i fold = _mm_set_epi64x(static_cast<long long>(PowerOfY(192)),
                                      static_cast<long long>(PowerOfY(128)));
  // Byte order reversed, so that the earliest byte gives the highest bit.
  const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                           15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  for (size_t at = 0; at < n; at += kFoldBlock) {
    __m256i v[4];
    for (int i = 0; i < 4; ++i) {
      const __m256i bytes =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 32 * i));
      v[i] = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(bytes, reverse), 0x4E);
    }
    for (int k = 7; k >= 0; --k) {
      // The top bit of every byte: bit plane k, since v was doubled 7 - k times.
      const __m128i plane = PlaneOf(v);
      acc[k] = _mm_xor_si128(
          _mm_xor_si128(_mm_clmulepi64_si128(acc[k], fold, 0x00),
                        _mm_clmulepi64_si128(acc[k], fold, 0x11)),
          plane);
      for (int i = 0; i < 4; ++i) v[i] = _mm256_add_epi8(v[i], v[i]);
    }
  }
  uint32_t rho[8];
  for (int k = 0; k < 8; ++k) {
    alignas(16) uint64_t halves[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(halves), acc[k]);
    rho[k] = Remainder(halves[1], halves[0]);
  }
  return RegisterOf(rho);
}

#else

bool HasFolding() { return false; }

uint32_t UpdateFolded(uint32_t r, const uint8_t* data, size_t n) {
  return UpdatePortable(r, data, n);
}

#endif

}  // namespace checksum
