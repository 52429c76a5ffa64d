// The folding forms of the checksum register (see crc_kernel.h): the eight
// bit planes of the data, as polynomials over GF(2), folded modulo the
// characteristic polynomial m of the one-byte step with carry-less
// multiplication, then mapped back to a register.
//
// Two forms, chosen at run time. The AVX2 one takes a plane with one byte
// movemask per 32 bytes and folds 128-bit planes one after another. The
// AVX-512 one transposes every 8 bytes into their 8 plane bytes with one
// GF2P8AFFINEQB, gathers 16 of those bytes per plane into 128-bit lanes with
// VPERMT2B (four planes to a register), and folds four 128-byte blocks side
// by side as independent streams, so the product latency hides behind the
// other streams' work and the loads run at cache speed.
//
// Both end alike: e_0 generates the whole register space under S, so each
// e_k = q_k(S) e_0 and sum_k A_k(S) e_k = (sum_k q_k A_k mod m)(S) e_0. The
// eight planes become one product sum, one Barrett reduction and one
// evaluation at S, a few dozen instructions, not a reduction per plane.
#include "crc_kernel.h"

#include <immintrin.h>

#include <array>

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

constexpr uint32_t ShiftByte(uint32_t r) { return (r << 8) ^ ByteTableEntry(r >> 24); }

// v * y^power mod m, for v of degree below 32.
constexpr uint64_t TimesPowerOfY(uint64_t v, int power) {
  for (int k = 0; k < power; ++k) {
    v <<= 1;
    if (v >> 32) v ^= kCharPoly;
  }
  return v;
}

constexpr uint64_t PowerOfY(int power) { return TimesPowerOfY(1, power); }

// floor(y^64 / m), for the Barrett reduction of a 64-bit polynomial.
constexpr uint64_t MakeBarrettQuotient() {
  uint64_t quotient = 0, rest = 0;  // long division of y^64, one bit at a time
  for (int bit = 64; bit >= 0; --bit) {
    rest = rest << 1 | (bit == 64 ? 1 : 0);
    quotient <<= 1;
    if (rest >> 32) {
      rest ^= kCharPoly;
      quotient |= 1;
    }
  }
  return quotient;
}

constexpr uint64_t kBarrettQuotient = MakeBarrettQuotient();

// kOrbit[j] = S^j(e_0).
constexpr std::array<uint32_t, 32> MakeOrbit() {
  std::array<uint32_t, 32> orbit{};
  uint32_t v = 1;
  for (auto& o : orbit) {
    o = v;
    v = ShiftByte(v);
  }
  return orbit;
}

constexpr auto kOrbit = MakeOrbit();

// c(S) e_0 for a polynomial c of degree below 32.
constexpr uint32_t Evaluate(uint32_t c) {
  uint32_t r = 0;
  for (int j = 0; j < 32; ++j) r ^= kOrbit[j] & (0u - ((c >> j) & 1));
  return r;
}

// kCoordinate[k] = q_k, with q_k(S) e_0 = e_k: Gauss-Jordan elimination on
// the orbit, each row keeping the polynomial that it is the image of.
constexpr std::array<uint32_t, 8> MakeCoordinates() {
  std::array<uint32_t, 32> row = kOrbit, poly{};
  for (int j = 0; j < 32; ++j) poly[j] = uint32_t{1} << j;
  for (int bit = 0; bit < 32; ++bit) {
    int pivot = bit;
    while (!((row[pivot] >> bit) & 1)) ++pivot;  // runs off the array if e_0 did not generate
    std::swap(row[bit], row[pivot]);
    std::swap(poly[bit], poly[pivot]);
    for (int i = 0; i < 32; ++i) {
      if (i != bit && ((row[i] >> bit) & 1)) {
        row[i] ^= row[bit];
        poly[i] ^= poly[bit];
      }
    }
  }
  std::array<uint32_t, 8> coordinates{};
  for (int k = 0; k < 8; ++k) coordinates[k] = poly[k];  // row k is now e_k
  return coordinates;
}

constexpr auto kCoordinate = MakeCoordinates();

static_assert([] {
  for (int k = 0; k < 8; ++k)
    if (Evaluate(kCoordinate[k]) != uint32_t{1} << k) return false;
  return true;
}());

// Plane k of the four bytes be32(r), the first byte's bit highest: the
// starting register counts as four leading bytes.
constexpr uint32_t StartingPlane(uint32_t r, int k) {
  uint32_t plane = 0;
  for (int t = 0; t < 4; ++t) plane = plane << 1 | ((r >> (24 - 8 * t + k)) & 1);
  return plane;
}

}  // namespace


namespace {

// The low and high halves of a 128-bit operand of carry-less multiplication.
struct TConstantPair {
  uint64_t Low, High;
};

// The constants that multiply a 128-bit lane A = high y^64 + low by y^e:
// A y^e is congruent to low * (y^e mod m) + high * (y^(e+64) mod m), a sum
// below 2^96, so lanes stay 128 bits wide.
constexpr TConstantPair FoldBy(size_t e) {
  return {PowerOfY(static_cast<int>(e)), PowerOfY(static_cast<int>(e + 64))};
}

// q_k in the low half and y^64 q_k mod m in the high half.
constexpr std::array<TConstantPair, 8> MakeCoordinatePairs() {
  std::array<TConstantPair, 8> pairs{};
  for (int k = 0; k < 8; ++k) pairs[k] = {kCoordinate[k], TimesPowerOfY(kCoordinate[k], 64)};
  return pairs;
}

constexpr auto kCoordinatePair = MakeCoordinatePairs();
constexpr TConstantPair kBarrett = {PowerOfY(64), kBarrettQuotient};

__attribute__((target("pclmul"))) inline __m128i LoadPair(const TConstantPair& pair) {
  return _mm_set_epi64x(static_cast<long long>(pair.High), static_cast<long long>(pair.Low));
}

// The register for the plane polynomials acc[k] (degree below 128). Out of
// line: inlined, it changes how the compiler schedules the AVX2 loop, which
// then runs some 8 % slower.
__attribute__((target("pclmul"), noinline)) uint32_t RegisterOfPlanes(const __m128i (&acc)[8]) {
  __m128i sum = _mm_setzero_si128();  // sum_k q_k acc[k], below 2^95
  for (int k = 0; k < 8; ++k) {
    const __m128i q = LoadPair(kCoordinatePair[k]);
    sum = _mm_xor_si128(sum, _mm_xor_si128(_mm_clmulepi64_si128(acc[k], q, 0x00),
                                           _mm_clmulepi64_si128(acc[k], q, 0x11)));
  }
  // Bits 64 and up times y^64 mod m, then floor(x / m) as
  // floor(floor(x / y^32) * floor(y^64 / m) / y^32), exact below degree 64.
  const __m128i constants = LoadPair(kBarrett);
  const __m128i x = _mm_xor_si128(sum, _mm_clmulepi64_si128(sum, constants, 0x01));
  const __m128i quotient = _mm_srli_epi64(
      _mm_clmulepi64_si128(_mm_srli_epi64(x, 32), constants, 0x10), 32);
  const __m128i m = _mm_set_epi64x(0, static_cast<long long>(kCharPoly));
  const __m128i product = _mm_clmulepi64_si128(quotient, m, 0x00);
  const uint32_t remainder = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_xor_si128(x, product)));
  return Evaluate(remainder);
}

}  // namespace

bool HasFolding() { return cpu::HasFeatures(cpu::kAvx2 | cpu::kPclmul); }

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
  for (int k = 0; k < 8; ++k) acc[k] = _mm_cvtsi32_si128(static_cast<int>(StartingPlane(r, k)));
  // A 128-byte step: P' = P * y^128 + C = low * y^128 + high * y^192 + C.
  constexpr TConstantPair kStep = FoldBy(kFoldBlock);
  const __m128i fold = LoadPair(kStep);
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
  return RegisterOfPlanes(acc);
}

#define CHECKSUM_WIDE_TARGET "avx512f,avx512bw,avx512vbmi,gfni,vpclmulqdq,pclmul"

bool HasWideFolding() {
  return cpu::HasFeatures(cpu::kAvx512F | cpu::kAvx512BW | cpu::kAvx512Vbmi | cpu::kGfni |
                          cpu::kVpclmulqdq | cpu::kPclmul);
}

namespace {

constexpr size_t kWideStreams = kWideSpan / kFoldBlock;

// The eight planes of one 128-byte block, or their folded sums: lane k of
// `Low` holds plane k, lane k of `High` plane 4 + k, each with the first
// byte's bit at bit 127 of its lane.
struct TWidePlanes {
  __m512i Low, High;
};

// Per qword, byte k of the transpose is plane k of the qword's 8 bytes (the
// first byte at bit 7): row k of GF2P8AFFINEQB's operand selects bit k.
constexpr uint64_t kSelectBits = 0x8040201008040201ull;

// VPERMT2B indexes into the two transposed halves of a block: byte B of lane
// k takes plane k of the qword 15 - B, which sits at byte 8 (15 - B) + k.
struct alignas(64) TGatherIndex {
  uint8_t Low[64], High[64];
};

constexpr TGatherIndex MakeGatherIndex() {
  TGatherIndex index{};
  for (int k = 0; k < 4; ++k) {
    for (int b = 0; b < 16; ++b) {
      index.Low[16 * k + b] = static_cast<uint8_t>(8 * (15 - b) + k);
      index.High[16 * k + b] = static_cast<uint8_t>(8 * (15 - b) + 4 + k);
    }
  }
  return index;
}

constexpr TGatherIndex kGatherIndex = MakeGatherIndex();

struct TWideConstants {
  __m512i SelectBits, GatherLow, GatherHigh;
};

__attribute__((target(CHECKSUM_WIDE_TARGET), always_inline)) inline TWidePlanes PlanesOf(
    const TWideConstants& c, const uint8_t* block) {
  const __m512i first = _mm512_gf2p8affine_epi64_epi8(
      c.SelectBits, _mm512_loadu_si512(block), 0);
  const __m512i second = _mm512_gf2p8affine_epi64_epi8(
      c.SelectBits, _mm512_loadu_si512(block + 64), 0);
  return {_mm512_permutex2var_epi8(first, c.GatherLow, second),
          _mm512_permutex2var_epi8(first, c.GatherHigh, second)};
}

// acc * y^e + add, with `fold` the constants of FoldBy(e) in every lane.
__attribute__((target(CHECKSUM_WIDE_TARGET), always_inline)) inline __m512i FoldLanes(
    __m512i acc, __m512i fold, __m512i add) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, fold, 0x00),
                                   _mm512_clmulepi64_epi128(acc, fold, 0x11), add, 0x96);
}

__attribute__((target(CHECKSUM_WIDE_TARGET), always_inline)) inline TWidePlanes Fold(
    const TWidePlanes& acc, __m512i fold, const TWidePlanes& add) {
  return {FoldLanes(acc.Low, fold, add.Low), FoldLanes(acc.High, fold, add.High)};
}

__attribute__((target(CHECKSUM_WIDE_TARGET))) inline __m512i BroadcastPair(
    const TConstantPair& pair) {
  const auto low = static_cast<long long>(pair.Low), high = static_cast<long long>(pair.High);
  return _mm512_set4_epi64(high, low, high, low);
}

constexpr TConstantPair kSpanStep = FoldBy(kWideSpan);
constexpr TConstantPair kBlockStep = FoldBy(kFoldBlock);

// kStreamWeight[s] = FoldBy(the distance of stream s's blocks from the end of a span).
constexpr std::array<TConstantPair, kWideStreams - 1> MakeStreamWeights() {
  std::array<TConstantPair, kWideStreams - 1> weights{};
  for (size_t s = 0; s + 1 < kWideStreams; ++s)
    weights[s] = FoldBy(kFoldBlock * (kWideStreams - 1 - s));
  return weights;
}

constexpr auto kStreamWeight = MakeStreamWeights();

}  // namespace

__attribute__((target(CHECKSUM_WIDE_TARGET))) uint32_t UpdateFoldedWide(uint32_t r,
                                                                          const uint8_t* data,
                                                                          size_t n) {
  const TWideConstants c{_mm512_set1_epi64(static_cast<long long>(kSelectBits)),
                         _mm512_load_si512(kGatherIndex.Low), _mm512_load_si512(kGatherIndex.High)};
  // Stream s sums the blocks s, s + 4, s + 8, ... of each 512-byte span, so
  // the whole is stream[0] y^384 + stream[1] y^256 + stream[2] y^128 +
  // stream[3]. The four register bytes end 512 J bytes before the last span
  // does (J spans), where a block of stream 3 one span before the first
  // would end: stream 3 starts with them.
  alignas(64) uint64_t start[16] = {};
  for (int k = 0; k < 8; ++k) start[2 * k] = StartingPlane(r, k);
  TWidePlanes stream[kWideStreams] = {};
  stream[kWideStreams - 1] = {_mm512_load_si512(start), _mm512_load_si512(start + 8)};

  const __m512i span = BroadcastPair(kSpanStep);
  size_t at = 0;
  for (; at + kWideSpan <= n; at += kWideSpan)
    for (size_t s = 0; s < kWideStreams; ++s)
      stream[s] = Fold(stream[s], span, PlanesOf(c, data + at + kFoldBlock * s));

  TWidePlanes acc = stream[kWideStreams - 1];
  for (size_t s = 0; s + 1 < kWideStreams; ++s)
    acc = Fold(stream[s], BroadcastPair(kStreamWeight[s]), acc);
  // The blocks after the last whole span, one at a time.
  const __m512i block = BroadcastPair(kBlockStep);
  for (; at < n; at += kFoldBlock) acc = Fold(acc, block, PlanesOf(c, data + at));

  alignas(64) __m128i lanes[8];
  _mm512_store_si512(lanes, acc.Low);
  _mm512_store_si512(lanes + 4, acc.High);
  return RegisterOfPlanes(lanes);
}


}  // namespace checksum
