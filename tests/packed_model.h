// A plain reading of what unpacking a file must give, written apart from
// the library: the header and table by the layout, byte by byte, and the
// bit stream by the reference decoder. Tests and fuzz targets check the
// library's outcome for damaged and foreign files against it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "huffman/tree.h"
#include "reference.h"

namespace model {

struct THeader {
  bool Magic;  // the first four bytes are "KWZ!"
  bool AllSymbols;
  uint8_t LastSymbol;  // as stored; 255 with the all-symbols flag
  uint8_t FillBits;
  uint32_t Checksum;
  squeeze::TFreqTable Counts;  // a later entry for a value replaces the earlier
  size_t Length;               // of header and table
};

// nullopt when the bytes end inside the header or table they describe.
inline std::optional<THeader> ReadHeader(const uint8_t* data, size_t size) {
  if (size < 10) return std::nullopt;
  THeader h{};
  h.Magic = std::memcmp(data, "KWZ!", 4) == 0;
  const unsigned flags = data[4] | data[5] << 8;
  h.AllSymbols = (flags & 0x8000) != 0;
  h.FillBits = (flags >> 12) & 7;
  h.Checksum = data[6] | data[7] << 8 | data[8] << 16 | uint32_t{data[9]} << 24;
  size_t at = 10;
  if (h.AllSymbols) {
    h.LastSymbol = 255;
  } else {
    if (size < 11) return std::nullopt;
    h.LastSymbol = data[at++];
  }
  const size_t entries = h.LastSymbol + 1u, entry = h.AllSymbols ? 3 : 4;
  if (size < at + entries * entry) return std::nullopt;
  for (size_t i = 0; i < entries; ++i, at += entry) {
    const uint8_t* e = data + at;
    const uint8_t* count = h.AllSymbols ? e : e + 1;
    h.Counts[h.AllSymbols ? i : e[0]] = count[0] | count[1] << 8 | count[2] << 16;
  }
  h.Length = at;
  return h;
}

enum class TOutcome {
  TooShort,   // result 3, no destination
  ShortRead,  // the fatal run-time error 100 in the table, no destination
  BadMagic,   // result 2, no destination
  Decoded,    // the destination holds Output; the result is 0 exactly
              // when its checksum is Checksum, else 1
};

struct TUnpacked {
  TOutcome Kind;
  std::string Output;
  uint32_t Checksum;
};

// Fewer than 15 bytes, or 15 bytes not in the single-value form (magic,
// all-symbols flag clear, last symbol 0), are too short to be packed.
inline bool IsTooShort(const uint8_t* data, size_t size) {
  if (size < 15) return true;
  return size == 15 && !(std::memcmp(data, "KWZ!", 4) == 0 && (data[5] & 0x80) == 0 && data[10] == 0);
}

inline TUnpacked Unpack(const uint8_t* data, size_t size) {
  if (IsTooShort(data, size)) return {TOutcome::TooShort, "", 0};
  const std::optional<THeader> h = ReadHeader(data, size);
  if (!h) return {TOutcome::ShortRead, "", 0};
  if (!h->Magic) return {TOutcome::BadMagic, "", 0};
  squeeze::TOwnedTree tree(squeeze::TreeFromCounts(h->Counts));
  const squeeze::PUzel root = tree.Root();
  std::string output;
  if (root != nullptr && root->Left == nullptr)  // one leaf: its count, no bits
    output.assign(root->Weight, static_cast<char>(root->Symbol));
  else if (root != nullptr)
    output = reference::Decode(std::string(data + h->Length, data + size), root, h->FillBits);
  return {TOutcome::Decoded, std::move(output), h->Checksum};
}

inline TUnpacked Unpack(const std::string& file) {
  return Unpack(reinterpret_cast<const uint8_t*>(file.data()), file.size());
}

}  // namespace model
