// Unpacking a bit stream in pieces on several threads. The stream is cut
// into pieces of bytes; each piece's decoder starts at a guessed bit, the
// first multiple of the codes' common factor in the piece (every code
// boundary is one: codes of one length are cut exactly), and marks the
// code boundaries it passes near its start. A piece is taken only from the
// point where the true decoding, carried on from the end of the piece
// before it, meets one of those marks; where it meets none, the true
// decoding goes on through the piece, so the result never depends on a
// guess. Each piece decodes into a block of its own; the calling thread
// writes them in order, in the output blocks of the one-thread decoder,
// while the others decode, and joins the pieces' checksums.
#pragma once

#include <cstdint>

#include "huffman/blocks.h"
#include "huffman/counts.h"
#include "huffman/tree.h"
#include "threading.h"

namespace squeeze {

// Whether a stream of this tree is decoded in pieces: a tree of two
// leaves or more whose counts tell a stream of enough pieces. Counts that
// may have been scaled down stand for 2^24 bytes and more: those always do.
bool DecodesInPieces(const TOwnedTree& tree, const TFreqTable& counts,
                     const TThreading& threading);

// As DecodeStream with its default bounds: every code that lies wholly
// within the source's bits less the fill bits, written in the same
// writes. Gives the checksum of the bytes written (seeded and inverted as
// a packed file stores it).
uint32_t DecodePieces(TByteSink& destination, TByteSource& source, const TOwnedTree& tree,
                      uint8_t fill, const TThreading& threading);

}  // namespace squeeze
