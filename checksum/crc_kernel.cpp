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

constexpr uint32_t Step(uint32_t r) { return (r << 8) ^ kByteTable[r >> 24]; }

// kSlices[m][j][x] = S^(4(m+1)) of the byte x standing in byte j of a word.
using SliceTables = std::array<std::array<std::array<uint32_t, 256>, 4>, 4>;

constexpr SliceTables MakeSliceTables() {
  SliceTables tables{};
  for (int j = 0; j < 4; ++j) {
    for (uint32_t x = 0; x < 256; ++x) {
      uint32_t v = x << (8 * j);
      for (int m = 0; m < 4; ++m) {
        for (int k = 0; k < 4; ++k) v = Step(v);
        tables[m][j][x] = v;
      }
    }
  }
  return tables;
}

constexpr SliceTables kSlices = MakeSliceTables();

inline uint32_t LoadBigEndian32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

// S^(4(m+1)) of a whole word.
inline uint32_t Advance(int m, uint32_t w) {
  const auto& t = kSlices[m];
  return t[3][w >> 24] ^ t[2][(w >> 16) & 0xFF] ^ t[1][(w >> 8) & 0xFF] ^ t[0][w & 0xFF];
}

// One lane, 16 bytes at a time: r' = S^16(r) ^ S^12(w0) ^ S^8(w1) ^ S^4(w2) ^ w3.
inline uint32_t Step16(uint32_t r, const uint8_t* data) {
  return Advance(3, r) ^ Advance(2, LoadBigEndian32(data)) ^
         Advance(1, LoadBigEndian32(data + 4)) ^ Advance(0, LoadBigEndian32(data + 8)) ^
         LoadBigEndian32(data + 12);
}

// Three lanes of kLane bytes run side by side, so that three chains of
// lookups overlap; since Update(r, a b) = S^|b|(Update(r, a)) ^ Update(0, b),
// the lanes are joined by moving a register kLane zero bytes on.
constexpr size_t kLane = 2048;

// kJoin[j][x] = S^kLane of the byte x standing in byte j of a word.
struct JoinTable {
  uint32_t t[4][256];
};

JoinTable MakeJoinTable() {
  uint32_t basis[32];
  for (int bit = 0; bit < 32; ++bit) {
    uint32_t v = uint32_t{1} << bit;
    for (size_t k = 0; k < kLane; ++k) v = Step(v);
    basis[bit] = v;
  }
  JoinTable table{};
  for (int j = 0; j < 4; ++j)
    for (uint32_t x = 0; x < 256; ++x)
      for (int bit = 0; bit < 8; ++bit)
        if ((x >> bit) & 1) table.t[j][x] ^= basis[8 * j + bit];
  return table;
}

inline uint32_t MoveOnLane(const JoinTable& join, uint32_t r) {
  return join.t[3][r >> 24] ^ join.t[2][(r >> 16) & 0xFF] ^ join.t[1][(r >> 8) & 0xFF] ^
         join.t[0][r & 0xFF];
}

}  // namespace

uint32_t TableEntry(uint8_t index) { return kByteTable[index]; }

uint32_t Update(uint32_t r, const uint8_t* data, size_t n) {
  if (n >= 3 * kLane) {
    static const JoinTable join = MakeJoinTable();
    for (; n >= 3 * kLane; data += 3 * kLane, n -= 3 * kLane) {
      uint32_t a = r, b = 0, c = 0;
      for (size_t at = 0; at < kLane; at += 16) {
        a = Step16(a, data + at);
        b = Step16(b, data + kLane + at);
        c = Step16(c, data + 2 * kLane + at);
      }
      r = MoveOnLane(join, MoveOnLane(join, a) ^ b) ^ c;
    }
  }
  for (; n >= 16; data += 16, n -= 16) r = Step16(r, data);
  for (; n > 0; --n) r = ((r << 8) | *data++) ^ kByteTable[r >> 24];
  return r;
}

uint32_t Finish(uint32_t r, bool invert) {
  for (int k = 0; k < 4; ++k) r = Step(r);
  return invert ? ~r : r;
}

}  // namespace checksum
