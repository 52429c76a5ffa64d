// Decoding: the bit stream back to bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../guarded_file.h"
#include "tree.h"

namespace squeeze {

// 14 bits: on text two or three codes a lookup more often than with 12 or
// 13, worth the table's spilling out of the first-level cache; 15 is slower.
inline constexpr int kLookupBits = 14;

// Direct lookup of the next kLookupBits bits, in two forms.
//
// Entry: symbol | length << 8 for a code of at most kLookupBits bits;
// length 0 marks a longer code, whose walk goes on from Long[index].
//
// Multi: the whole codes that lie within the kLookupBits bits, up to six:
// their total length in bits 0..5 (so that the entry itself is the shift
// count of the bit buffer, with no masking on the chain of lookups), their
// symbols in bytes 1..6, first lowest, so that one 8-byte store of
// entry >> 8 writes them all, and their number in byte 7, so that
// entry >> 56 moves the output on. The entry is 0 when the first code is
// longer. (Six rather than three codes an entry: skewed data +8%.)
//
// FixedLength: the length of every code when they all have 8 bits (256
// values of about equal counts, as in data that is packed already), 4, 2
// or 1 (two values, as one value repeated packs); else 0. Then each byte
// of the stream holds 8 / FixedLength whole codes: Expand gives their
// symbols, first lowest, and Bytes the first.
struct TDecodeTable {
  uint64_t Multi[1 << kLookupBits];
  uint32_t Entry[1 << kLookupBits];
  PUzel Long[1 << kLookupBits];
  uint32_t FixedLength;
  uint64_t Expand[256];
  uint8_t Bytes[256];
};
inline constexpr int kMultiSymbols = 6;

// Work space for decoding the lanes of a span side by side (decode.cpp):
// for each lane but the first its output and its marks, where its rounds
// of lookups began (bit offset in the low 16 bits, output offset in the
// high 16), kept only for the rounds that begin within kSyncWindow bits of
// its start. Every marked round, with the careful step a long code adds,
// takes each lane still within that window on by a bit at least, and a
// round or step stores one mark per lane: 3 x (kSyncWindow + 1) + 1 bound
// them.
inline constexpr int kSpanLanes = 6;
inline constexpr uint32_t kLaneBits = 16384;
inline constexpr uint32_t kSyncWindow = 1024;
// Side by side, a lane may run this many bits past its end, so that lanes
// a little behind the others have not to go on alone; the true decoding
// then meets the next lane within its window still.
inline constexpr uint32_t kLaneOvershoot = 512;
static_assert(kLaneOvershoot <= kSyncWindow / 2);
struct TDecodeAhead {
  uint8_t Out[kSpanLanes - 1][kLaneBits + kLaneOvershoot + 64];
  uint32_t Marks[kSpanLanes - 1][3 * kSyncWindow + 64];
};

// For a tree of two leaves or more.
void MakeDecodeTable(PUzel root, TDecodeTable& table);

// Walks from node to a leaf, one bit per step from bit position pos on.
// Returns the leaf's symbol and moves pos behind the code, or -1 (pos
// unchanged) when the code does not end before bit `limit`.
int DecodeSymbol(PUzel node, const uint8_t* data, uint64_t& pos, uint64_t limit);

// How far past outStop DecodeBits may take the output.
inline constexpr size_t kDecodeOvershoot = kSpanLanes * kLaneBits + kLaneOvershoot + 64;

// Decodes codes from bit position pos on while pos < stop and out <
// outStop, writing nothing at or past outEnd (at most kDecodeOvershoot
// bytes past outStop are used; with outEnd = outStop the output ends
// exactly there when it fills); a code must end at or before bit `limit`.
// A span of lanes that began before stop may take pos on past it (by less
// than a span's bits and 304), but only where all its codes end before
// limit.
// data must have 8 readable bytes behind bit `limit`. Returns false when a
// code was cut off by the limit.
bool DecodeBits(const TDecodeTable& table, TDecodeAhead& ahead, const uint8_t* data, uint64_t& pos, uint64_t stop,
                uint64_t limit, uint8_t*& out, const uint8_t* outStop, const uint8_t* outEnd);

// out[i] = symbols[in[i]] for i < n, the bytewise decoding: MapBytes takes
// the wide form where the processor has it (HasWideMap: AVX-512 VBMI),
// else the portable one.
void MapBytes(const uint8_t* symbols, const uint8_t* in, uint8_t* out, size_t n);
void MapBytesPortable(const uint8_t* symbols, const uint8_t* in, uint8_t* out, size_t n);
void MapBytesWide(const uint8_t* symbols, const uint8_t* in, uint8_t* out, size_t n);
bool HasWideMap();

// Reads the bit stream to the end of the source and writes the decoded
// bytes. Every code that lies wholly within the stream's bits, less the
// fill bits, is decoded; an incomplete last code is dropped. A tree that is
// a single leaf writes its value as often as its weight and reads nothing.
void DecodeStream(TGuardedFile& destination, TGuardedFile& source, PUzel root, uint8_t fill);

}  // namespace squeeze
