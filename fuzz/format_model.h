// A plain reading of a packed file's header and table, written apart from
// the library's, so that the targets can tell what each input must give.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace fuzz {

struct ModelHeader {
  bool Magic;            // the first four bytes are "KWZ!"
  bool AllSymbols;
  uint8_t LastSymbol;    // as stored, 255 with the all-symbols flag
  uint8_t FillBits;
  uint32_t Checksum;
  std::array<uint64_t, 256> Counts;  // later entries replace earlier ones
  size_t Length;         // of header and table
};

// nullopt when the bytes end inside the header or table they describe.
inline std::optional<ModelHeader> ReadModelHeader(const uint8_t* data, size_t size) {
  if (size < 10) return std::nullopt;
  ModelHeader h{};
  h.Magic = std::memcmp(data, "KWZ!", 4) == 0;
  const unsigned flags = data[4] | data[5] << 8;
  h.AllSymbols = flags & 0x8000;
  h.FillBits = (flags >> 12) & 7;
  h.Checksum = data[6] | data[7] << 8 | data[8] << 16 | uint32_t{data[9]} << 24;
  size_t at = 10;
  if (!h.AllSymbols) {
    if (size < 11) return std::nullopt;
    h.LastSymbol = data[at++];
  } else {
    h.LastSymbol = 255;
  }
  const size_t entries = h.LastSymbol + 1u, entry = h.AllSymbols ? 3 : 4;
  if (size < at + entries * entry) return std::nullopt;
  for (size_t i = 0; i < entries; ++i, at += entry) {
    const uint8_t* e = data + at;
    const size_t symbol = h.AllSymbols ? i : e[0];
    const uint8_t* c = h.AllSymbols ? e : e + 1;
    h.Counts[symbol] = c[0] | c[1] << 8 | c[2] << 16;
  }
  h.Length = at;
  return h;
}

}  // namespace fuzz
