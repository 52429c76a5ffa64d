// The decoder's lookup table (decode.h has the map of the decoder): its
// widths, its entries, the rounds of lookups it serves, and the choice and
// filling of a stream's table.
#pragma once

#include <cstdint>
#include <memory>

#include "tree.h"

namespace squeeze {

// 14 bits: on text two or three codes a lookup more often than with 12 or
// 13, worth the table's spilling out of the first-level cache; at 15 the
// spill costs more than the codes gain. A shorter stream gets a narrower
// table, down to kMinLookupBits, with an entry for each 1 to 2 bytes of
// stream up to kSmallStreamBits and for each 8 to 16 bytes from 16 KB of
// stream on, kNarrowLookupBits at most, whose table of 80 KiB comes from
// the heap (LookupBitsFor: building a wider table costs such a stream more
// than its lookups save).
inline constexpr int kLookupBits = 14;
inline constexpr int kMinLookupBits = 6;
inline constexpr int kSmallStreamBits = 10;
inline constexpr int kNarrowLookupBits = 12;
inline constexpr uint64_t kLongestCode = 255;

// Direct lookup of the next Bits bits (kMinLookupBits to kLookupBits), in
// two forms, each of 1 << Bits entries.
//
// Entry: symbol | length << 8 for a code of at most Bits bits; length 0
// marks a longer code, whose walk goes on from Long[index].
//
// Multi: the whole codes that lie within the Bits bits, up to
// kMultiSymbols: their total length in bits 0..5 (so that the entry
// itself is the shift count of the bit buffer, with no masking on the
// chain of lookups), their symbols in bytes 1..6, first lowest, so that
// one 8-byte store of entry >> 8 writes them all, and their number in byte
// 7, so that entry >> 56 moves the output on. The entry is 0 when the
// first code is longer.
//
// FixedLength: the length of every code when they all have 8 bits (256
// values of about equal counts, as in data that is packed already), 4, 2
// or 1 (two values, as one value repeated packs); else 0. Then each byte
// of the stream holds 8 / FixedLength whole codes: Expand gives their
// symbols, first lowest, and Bytes the first.
//
// GroupLength: the length of every code when they all have 3, 5, 6 or 7
// bits (8, 32, 64 or 128 values of about equal counts: octal digits,
// base32, base64 without line breaks); else 0. Then every GroupLength
// bytes from a code boundary hold 8 whole codes, and Symbols gives the
// symbol of each code by its value. Codes of one length never let the
// lanes meet, since a guess a bit off stays a bit off; groups need no
// guess.
struct TDecodeTable {
  int Bits = 0;
  uint64_t* Multi = nullptr;
  uint32_t* Entry = nullptr;
  PUzel* Long = nullptr;
  uint32_t FixedLength = 0;
  uint32_t GroupLength = 0;
  uint64_t Expand[256];
  uint8_t Bytes[256];
  uint8_t Symbols[128];
  std::unique_ptr<unsigned char[]> Storage;  // Multi, Entry and Long
};
// Six rather than three: skewed data gains more from the longer runs of
// short codes than the fuller table costs it.
inline constexpr int kMultiSymbols = 6;

// A round is LookupsPerRound(bits) lookups from one 64-bit peek, of which
// 57 bits are sure to come from the data (decode_steps.h). Each lookup
// stores 8 bytes.
constexpr int LookupsPerRound(int bits) { return 57 / bits; }
// The most bits a round of a table of `bits` takes.
constexpr uint64_t RoundBits(int bits) {
  return static_cast<uint64_t>(LookupsPerRound(bits) * bits);
}
inline constexpr int kLookupsPerRound = LookupsPerRound(kLookupBits);
inline constexpr uint64_t kBitsPerRound = RoundBits(kLookupBits);

// The sum over the leaves of weight times depth: the code bits of a
// stream whose counts the weights are. For a tree whose inner nodes weigh
// what their children weigh together, as every tree of counts does.
uint64_t CodeBitsOf(const TOwnedTree& tree);

// The lookup width for a tree and the code bits of its stream: narrow
// for short streams and for codes of one length, kLookupBits from 256 KiB
// of stream on.
int LookupBitsFor(PUzel root, uint64_t codeBits);

// For a tree of two leaves or more; `bits` from kMinLookupBits to
// kLookupBits.
void MakeDecodeTable(PUzel root, TDecodeTable& table, int bits);

// Walks from node to a leaf, one bit per step from bit position pos on.
// Returns the leaf's symbol and moves pos behind the code, or -1 (pos
// unchanged) when the code does not end before bit `limit`.
int DecodeSymbol(PUzel node, const uint8_t* data, uint64_t& pos, uint64_t limit);

}  // namespace squeeze
