#include "crc_kernel.h"

#include <array>
#include <cstring>

namespace checksum {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr std::array<uint32_t, 256> MakeByteTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = i;
    for (int k = 0; k < 8; ++k) v = (v & 1) ? (v >> 1) ^ kPolynomial : v >> 1;
    table[i] = v;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kByteTable = MakeByteTable();

// S: one zero byte through the register.
constexpr uint32_t ShiftByte(uint32_t r) { return (r << 8) ^ kByteTable[r >> 24]; }

// kSlices[m][j][x] = S^(4(m+1)) of the byte x standing in byte j of a word.
using TSliceTables = std::array<std::array<std::array<uint32_t, 256>, 4>, 4>;

constexpr TSliceTables MakeSliceTables() {
  TSliceTables tables{};
  for (int j = 0; j < 4; ++j) {
    for (uint32_t x = 0; x < 256; ++x) {
      uint32_t v = x << (8 * j);
      for (int m = 0; m < 4; ++m) {
        for (int k = 0; k < 4; ++k) v = ShiftByte(v);
        tables[m][j][x] = v;
      }
    }
  }
  return tables;
}

constexpr TSliceTables kSlices = MakeSliceTables();

inline uint32_t LoadBigEndian32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  // The swap gives the big-endian word on a little-endian processor.
  return __builtin_bswap32(v);
}

// S^(4(m+1)) of a whole word.
inline uint32_t ShiftWordBySlices(int m, uint32_t w) {
  const auto& t = kSlices[m];
  return t[3][w >> 24] ^ t[2][(w >> 16) & 0xFF] ^ t[1][(w >> 8) & 0xFF] ^ t[0][w & 0xFF];
}

}  // namespace

uint32_t TableEntry(uint8_t index) { return kByteTable[index]; }

uint32_t UpdatePortable(uint32_t r, const uint8_t* data, size_t n) {
  while (n >= 16) {
    r = ShiftWordBySlices(3, r) ^ ShiftWordBySlices(2, LoadBigEndian32(data)) ^
        ShiftWordBySlices(1, LoadBigEndian32(data + 4)) ^
        ShiftWordBySlices(0, LoadBigEndian32(data + 8)) ^ LoadBigEndian32(data + 12);
    data += 16;
    n -= 16;
  }
  // Both uses of r read its value before this step.
  for (; n > 0; --n) r = ((r << 8) | *data++) ^ kByteTable[r >> 24];
  return r;
}

TFoldingForm ChosenFolding() {
  for (const TFoldingFormInfo& form : kFoldingForms)
    if (form.Available()) return form.Update;
  return nullptr;
}

uint32_t Update(uint32_t r, const uint8_t* data, size_t n) {
  static const TFoldingForm fold = ChosenFolding();
  if (fold != nullptr && n >= kFoldingMinimum) {
    const size_t folded = n - n % kFoldBlock;
    r = fold(r, data, folded);
    data += folded;
    n -= folded;
  }
  return UpdatePortable(r, data, n);
}

namespace {

// A linear map of the register, as the images of its 32 unit vectors.
using TRegisterMap = std::array<uint32_t, 32>;

uint32_t Apply(const TRegisterMap& map, uint32_t r) {
  uint32_t image = 0;
  for (int k = 0; r != 0; ++k, r >>= 1)
    if (r & 1) image ^= map[k];
  return image;
}

}  // namespace

uint32_t ShiftBytes(uint32_t r, uint64_t n) {
  // Powers S^(2^j) by squaring, applied where n has a bit: powers of S
  // commute, so their order does not matter.
  TRegisterMap power;
  for (int k = 0; k < 32; ++k) power[k] = ShiftByte(uint32_t{1} << k);
  for (; n != 0; n >>= 1) {
    if (n & 1) r = Apply(power, r);
    if (n > 1) {
      TRegisterMap squared;
      for (int k = 0; k < 32; ++k) squared[k] = Apply(power, power[k]);
      power = squared;
    }
  }
  return r;
}

uint32_t Finish(uint32_t r, bool invert) {
  // The last four data bytes have not yet indexed the table; these steps push them through.
  for (int k = 0; k < 4; ++k) r = ShiftByte(r);
  return invert ? ~r : r;
}

}  // namespace checksum
