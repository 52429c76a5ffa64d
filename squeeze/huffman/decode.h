// Decoding: the bit stream back to bytes, as unpacking calls it. The parts
// of the decoder that tests and benchmarks reach are in decode_internal.h.
#pragma once

#include <cstdint>

#include "../guarded_file.h"
#include "tree.h"

namespace squeeze {

// Reads the bit stream to the end of the source and writes the decoded
// bytes. Every code that lies wholly within the stream's bits, less the
// fill bits, is decoded; an incomplete last code is dropped. A tree that is
// a single leaf writes its value as often as its weight and reads nothing,
// an empty tree nothing at all.
void DecodeStream(TGuardedFile& destination, TGuardedFile& source, const TOwnedTree& tree,
                  uint8_t fill);

// The bytes of the bit stream that the tree's weights give as counts: their
// code bits, completed to a whole byte.
uint64_t StreamBytesOf(const TOwnedTree& tree);

}  // namespace squeeze
