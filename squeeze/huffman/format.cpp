/*
 * Converts a packed file's header and symbol table to bytes and back, in memory alone: callers do
 * the reading and writing. The flags word picks the layout on both sides: with its top bit set an
 * entry is a bare count whose place tells the value, otherwise the value's byte goes first.
 * Writing and parsing must therefore change together.
 */
#include "format.h"

#include <cstring>

namespace squeeze {
namespace {

constexpr size_t kAllSymbolsEntry = 3;
constexpr size_t kEntry = 4;

// Only the low 24 bits are kept, so counts must be below 2^24 here: 0x1000005 would come back as
// 5.
void PutCount(uint8_t* at, uint64_t count) {
  at[0] = static_cast<uint8_t>(count);
  at[1] = static_cast<uint8_t>(count >> 8);
  at[2] = static_cast<uint8_t>(count >> 16);
}

uint32_t GetCount(const uint8_t* at) {
  return at[0] | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16;
}

}  // namespace

// The mask keeps fill bits out of bit 15; the flag with 5 fill bits gives 0xD000.
uint16_t MakeFlags(bool allSymbols, uint8_t fillBits) {
  return static_cast<uint16_t>((allSymbols ? 0x8000 : 0) | (fillBits & 7) << 12);
}

uint8_t SplitFlags(uint16_t flags) { return (flags >> 12) & 7; }

bool HasAllSymbols(uint16_t flags) { return (flags >> 15) == 1; }

bool HasMagic(const TPackHeader& header) {
  return std::memcmp(header.Magic, kMagic, sizeof kMagic) == 0;
}

uint64_t HeaderLength(const TPackHeader& header) {
  if (HasAllSymbols(header.Flags)) return kFixedHeaderLength + 256 * kAllSymbolsEntry;
  return kFixedHeaderLength + 1 + (uint64_t{header.LastSymbol} + 1) * kEntry;
}

size_t PutHeader(uint8_t* bytes, const TPackHeader& header, const TFreqTable& counts) {
  std::memcpy(bytes, header.Magic, 4);
  bytes[4] = static_cast<uint8_t>(header.Flags);
  bytes[5] = static_cast<uint8_t>(header.Flags >> 8);
  for (int k = 0; k < 4; ++k) bytes[6 + k] = static_cast<uint8_t>(header.Checksum >> (8 * k));
  size_t at = kFixedHeaderLength;
  const bool all = HasAllSymbols(header.Flags);
  if (!all) bytes[at++] = header.LastSymbol;
  const size_t tableStart = at;
  for (int v = 0; v < 256; ++v) {
    // With the flag set no count may be 0: a skipped one leaves no gap, so later counts would be
    // read for the wrong values.
    if (counts[v] == 0) continue;
    if (!all) bytes[at++] = static_cast<uint8_t>(v);
    PutCount(bytes + at, counts[v]);
    at += 3;
  }
  if (at == tableStart) {  // no value occurs: one entry, value 0, count 0
    std::memset(bytes + at, 0, kEntry);
    at += kEntry;
  }
  return at;
}

void ParseFixedHeader(const uint8_t* bytes, TPackHeader& header) {
  std::memcpy(header.Magic, bytes, 4);
  header.Flags = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
  header.Checksum = bytes[6] | uint32_t{bytes[7]} << 8 | uint32_t{bytes[8]} << 16 |
                    uint32_t{bytes[9]} << 24;
  // With the flag clear, the byte that follows must replace this before TableLength or
  // ParseSymbolTable, which would otherwise take 256 entries.
  header.LastSymbol = 255;
}

bool HasLastSymbolByte(const TPackHeader& header) { return !HasAllSymbols(header.Flags); }

size_t TableLength(const TPackHeader& header) {
  const size_t entries = size_t{header.LastSymbol} + 1;
  return entries * (HasAllSymbols(header.Flags) ? kAllSymbolsEntry : kEntry);
}

void ParseSymbolTable(const uint8_t* table, const TPackHeader& header, TFreqTable& counts) {
  counts.fill(0);
  const bool all = HasAllSymbols(header.Flags);
  // At most 256, as LastSymbol is one byte, so i stays within counts.
  const size_t entries = size_t{header.LastSymbol} + 1;
  const size_t entrySize = all ? kAllSymbolsEntry : kEntry;
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* entry = table + i * entrySize;
    if (all)
      counts[i] = GetCount(entry);
    else
      counts[entry[0]] = GetCount(entry + 1);
  }
}

}  // namespace squeeze
