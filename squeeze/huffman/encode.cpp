// The encoder keeps codes as (bits, length) pairs and a 64-bit bit buffer:
// one table lookup, a shift and an OR per byte, and a 4-byte store every 32
// bits. Codes longer than 32 bits (deep trees) go in 32-bit pieces.
#include "encode.h"

#include <algorithm>
#include <memory>

namespace squeeze {
namespace {

constexpr size_t kInBlock = 128 * 1024;
constexpr size_t kOutBlock = 512 * 1024;

uint32_t CodePiece(const TCode& code, uint32_t first, uint32_t length) {
  // Bits first .. first + length - 1 of the code, length <= 32.
  uint32_t piece = 0;
  for (uint32_t i = first; i < first + length; ++i)
    piece = piece << 1 | ((code.Bits[i / 64] >> (63 - i % 64)) & 1);
  return piece;
}

void PutLong(bits::Writer& w, const TCode& code) {
  for (uint32_t first = 0; first < code.Length; first += 32) {
    const uint32_t length = std::min<uint32_t>(32, code.Length - first);
    bits::Put(w, CodePiece(code, first, length), length);
  }
}

}  // namespace

uint8_t CountFillBits(const TFreqTable& counts, const TCodeTable& codes) {
  uint64_t total = 0;  // only its three low bits matter, so wrapping is harmless
  for (int v = 0; v < 256; ++v) total += uint64_t{codes[v].Length} * counts[v];
  const uint8_t fill = 8 - total % 8;
  return fill == 8 ? 0 : fill;
}

TEncodeTable MakeEncodeTable(const TCodeTable& codes, const TFreqTable& present) {
  TEncodeTable table;
  table.Codes = codes;
  table.MaxLength = 0;
  for (int v = 0; v < 256; ++v) {
    const TCode& code = codes[v];
    uint64_t entry = code.Length;
    if (code.Length <= 32 && code.Length > 0)
      entry |= uint64_t{CodePiece(code, 0, code.Length)} << 32;
    if (present[v] == 0) entry |= kNoCode;
    table.Entry[v] = entry;
    table.MaxLength = std::max(table.MaxLength, code.Length);
  }
  return table;
}

uint64_t EncodeBytes(const TEncodeTable& table, const uint8_t* data, size_t n, bits::Writer& w) {
  uint64_t seen = 0;
  if (table.MaxLength <= 32) {
    for (size_t i = 0; i < n; ++i) {
      const uint64_t entry = table.Entry[data[i]];
      seen |= entry;
      bits::Put(w, static_cast<uint32_t>(entry >> 32), entry & 0xFF);
    }
    return seen;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint64_t entry = table.Entry[data[i]];
    seen |= entry;
    const uint32_t length = entry & 0xFF;
    if (length <= 32)
      bits::Put(w, static_cast<uint32_t>(entry >> 32), length);
    else
      PutLong(w, table.Codes[data[i]]);
  }
  return seen;
}

TEncodeResult EncodeStream(TGuardedFile& destination, TGuardedFile& source,
                           const TEncodeTable& table) {
  std::unique_ptr<uint8_t[]> in(AllocateOrHalt<uint8_t>(kInBlock));
  std::unique_ptr<uint8_t[]> out(AllocateOrHalt<uint8_t>(kOutBlock + 8));
  // Each step may add at most half the output block.
  const size_t worstBytesPerSymbol = (table.MaxLength + 7) / 8 + 1;
  const size_t step = std::min(kInBlock, kOutBlock / 2 / worstBytesPerSymbol);

  bits::Writer w{out.get(), 0, 0};
  TEncodeResult result{0, 0, false};
  uint64_t written = 0;
  auto flush = [&] {
    const size_t bytes = static_cast<size_t>(w.out - out.get());
    WriteBytes(destination, out.get(), bytes);
    written += bytes;
    w.out = out.get();
  };
  uint64_t seen = 0;
  while (const size_t got = ReadBlock(source, in.get(), kInBlock)) {
    result.Bytes += got;
    for (size_t at = 0; at < got; at += step) {
      if (static_cast<size_t>(w.out - out.get()) > kOutBlock / 2) flush();
      seen |= EncodeBytes(table, in.get() + at, std::min(step, got - at), w);
    }
  }
  result.Bits = (written + static_cast<uint64_t>(w.out - out.get())) * 8 + w.count;
  result.MissingCode = (seen & kNoCode) != 0;
  bits::Close(w);
  flush();
  return result;
}

}  // namespace squeeze
