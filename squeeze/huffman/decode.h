// The decoder: the bit stream back to bytes, as unpacking calls it. This is
// the map of the decoder; each of its files opens with what it holds.
//
// - Block streaming (decode.cpp, DecodeStream below): the stream is read
//   in input blocks of the size that the stored counts tell, 256 KiB at
//   most. While more follow, a block is refilled once a whole span of
//   lanes (or, without spans, a round) and the longest code no longer fit
//   before its end, so that every code under way is complete (no code is
//   longer than 255 bits); in the last block every code must end before
//   the fill bits, or before the stream's end where that is known, past
//   which no byte is read. Output blocks of the size the counts tell,
//   256 KiB at most, are written whole; decoding may run past one, and the
//   bytes past it begin the next; a bounded output stops exactly at its
//   bound. A small stream's blocks and table come from the heap; a call
//   keeps nothing for the next.
// - The table (decode_table.h): a lookup of the next kLookupBits (14) bits
//   gives up to six whole codes at once: their symbols, stored with one
//   8-byte store, their number and their total length, by which the bit
//   buffer shifts. Longer codes walk the tree from the node the table
//   names, one at a time. A short stream gets a narrower table, which
//   costs less to fill than it saves (LookupBitsFor). The table is filled
//   by one walk of the tree, each leaf's range of prefixes at once.
// - The steps (decode_steps.h): a round is four lookups from one 64-bit
//   peek, a marker bit at the bottom of the peek telling the bits used;
//   and one code the careful way, within a limit.
// - A block's codes (decode_bits.h): spans of lanes where they fit, else
//   the plain loop of rounds and single codes, and codes of one length by
//   their own loops.
// - The lanes (decode_lanes.h): streams of about 1 KB and more are decoded
//   in spans of six lanes side by side, so that the chains of dependent
//   lookups overlap; all lanes but the first start at a guessed code
//   boundary, and the true decoding joins them where they resync, so that
//   the result never depends on the guesses. The steps of a span are one
//   template (decode_lanes_template.h tells how they go), compiled into a
//   portable form and, in x86/decode_lanes.cpp, a form for BMI2, chosen at
//   run time through the processor probe (cpu_features.h).
// - Codes of one length (decode_uniform.h): codes that all have 8 bits (or
//   4, 2, 1) go byte by byte through a table of each byte's symbols, for 8
//   bits by the byte map (byte_map.h; 64 bytes a step with AVX-512 VBMI in
//   x86/byte_map.cpp, chosen at run time likewise); codes that all have 3,
//   5, 6 or 7 bits go 8 codes from each group of that many bytes.
//
// docs/performance.md has how fast each part runs and how that is
// measured.
#pragma once

#include <cstdint>

#include "blocks.h"
#include "tree.h"

namespace squeeze {

// Where a stream lies in its source's bytes and how much of it is wanted:
// it begins at bit FirstBit; it ends at bit EndBit when that is known (no
// byte past the one that holds its last bit is taken, and the fill bits
// then play no part), else at the source's end less the fill bits; at most
// Output bytes are decoded.
struct TStreamBounds {
  uint64_t FirstBit = 0;
  uint64_t EndBit = kLengthNotKnown;
  uint64_t Output = kLengthNotKnown;
};

// Decodes the bit stream from the source's blocks and gives the decoded
// bytes to the destination, in writes of whole output blocks (sized by
// the tree's weight). Every code that lies wholly within the stream's
// bits is decoded; an incomplete last code is dropped. A tree that is a
// single leaf writes its value as often as its weight and reads nothing,
// an empty tree nothing at all. Gives the bytes decoded.
uint64_t DecodeStream(TByteSink& destination, TByteSource& source, const TOwnedTree& tree,
                      uint8_t fill, const TStreamBounds& bounds = {});

// The size of the output blocks that DecodeStream writes with its default
// bounds: all but the last are of it.
size_t OutputBlockOf(const TOwnedTree& tree);

// The bytes of the bit stream that the tree's weights give as counts: their
// code bits, completed to a whole byte.
uint64_t StreamBytesOf(const TOwnedTree& tree);

}  // namespace squeeze
