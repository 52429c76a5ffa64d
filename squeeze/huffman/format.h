// The packed file format: fixed header, symbol table, then the bit stream.
//
//   offset size
//   0      4    magic "KWZ!"
//   4      2    flags word: bit 15 all-symbols flag, bits 14..12 fill bits
//   6      4    checksum of the source
//   10     1    last symbol (distinct values - 1); absent with the flag set
//   ...         table: per occurring value, ascending, its byte (absent with
//               the flag set) and its count in 24 bits; with the flag set,
//               exactly 256 three-byte counts for the values 0..255
//   ...         bit stream to the end of the file
//
// All numbers are little-endian, fields are packed without gaps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "counts.h"

namespace squeeze {

inline constexpr uint8_t kMagic[4] = {'K', 'W', 'Z', '!'};
inline constexpr uint64_t kFixedHeaderLength = 10;  // magic, flags, checksum
inline constexpr uint64_t kSingleValueFileLength = 15;
// The longest header and table: flag clear, 256 four-byte entries.
inline constexpr size_t kLongestHeaderLength = kFixedHeaderLength + 1 + 256 * 4;
// The checksum seed of packed files; the final inversion is always on.
inline constexpr uint32_t kChecksumSeed = 0xFFFFFFFFu;

struct TPackHeader {
  uint8_t Magic[4];
  uint16_t Flags;
  uint32_t Checksum;
  uint8_t LastSymbol;  // 255 whenever the all-symbols flag is set
};

uint16_t MakeFlags(bool allSymbols, uint8_t fillBits);
uint8_t SplitFlags(uint16_t flags);
bool HasAllSymbols(uint16_t flags);
bool HasMagic(const TPackHeader& header);
// Bytes of fixed header and symbol table that the header announces.
uint64_t HeaderLength(const TPackHeader& header);

// Puts header and table into `bytes` (room for kLongestHeaderLength) and
// gives their length. With no nonzero count (an empty source) the table is
// the one entry value 0, count 0, which LastSymbol 0 announces.
size_t PutHeader(uint8_t* bytes, const TPackHeader& header, const TFreqTable& counts);

// Reading takes three steps, each from bytes that the one before told:
// the kFixedHeaderLength bytes of magic, flags and checksum; the last
// symbol, a byte that is there only with the all-symbols flag clear (set,
// it is 255); then the table of TableLength bytes. Nothing is validated: a
// later entry for the same value replaces the earlier count.
void ParseFixedHeader(const uint8_t* bytes, TPackHeader& header);
bool HasLastSymbolByte(const TPackHeader& header);
size_t TableLength(const TPackHeader& header);
void ParseSymbolTable(const uint8_t* table, const TPackHeader& header, TFreqTable& counts);

}  // namespace squeeze
