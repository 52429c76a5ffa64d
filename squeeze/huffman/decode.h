// Decoding: the bit stream back to bytes, as unpacking calls it. The parts
// of the decoder that tests and benchmarks reach are in decode_internal.h.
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

}  // namespace squeeze
