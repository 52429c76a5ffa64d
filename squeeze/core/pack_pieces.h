// The two passes of packing over pieces of the source on several threads.
// Counting: every piece counted and its checksum taken apart (from the
// register 0), the counts added and the checksums joined in order.
// Encoding: every piece's code bits are the sum of its bytes' code
// lengths, so each piece learns at which bit it begins from the piece
// before it as soon as that one has summed its own, and is coded into a
// block of its own from that bit within its first byte; the blocks are
// joined in order, the byte at each seam shared by OR. The bytes are those
// of the one-thread passes.
#pragma once

#include <cstdint>
#include <span>

#include "huffman/blocks.h"
#include "huffman/counts.h"
#include "huffman/encode.h"
#include "pieces.h"

namespace squeeze {

struct TCountedPieces {
  TFreqTable Counts;
  uint32_t Checksum;  // the finished checksum, when it was taken
};

// The counting pass over the whole source; `checksum` says whether it
// takes the checksum too.
TCountedPieces CountPieces(TByteSource& source, const TThreading& threading, bool checksum);

struct TEncodedPieces {
  TEncodeResult Result;
  uint32_t Checksum;  // of the bytes read, when it was taken
};

// The encoding pass: writes `head` and then the bit stream, fill bits
// included, as EncodeStream does.
TEncodedPieces EncodePieces(TByteSink& destination, TByteSource& source, const TEncodeTable& table,
                            std::span<const uint8_t> head, const TThreading& threading,
                            bool checksum);

}  // namespace squeeze
