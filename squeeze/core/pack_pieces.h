// The two passes of packing over pieces of the source on several threads.
// Counting: every piece counted and its checksum taken apart (from the
// register 0), the counts added and the checksums joined in order.
// Encoding: every piece's code bits are its counts times the code lengths,
// so the bit at which each piece begins is known before any is coded, and
// each is coded into a block of its own from that bit within its first
// byte; the blocks are joined in order, the byte at each seam shared by
// OR. A piece whose coding gives other bits than its counts said was not
// the piece that was counted: the source changed. Where the counting pass
// kept no counts by piece (a source of more pieces than kPiecesPlanned,
// or one that grew while it was counted), each piece sums its bytes' code
// lengths instead and learns where it begins from the piece before it. The
// bytes are those of the one-thread passes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>
#include <span>

#include "huffman/blocks.h"
#include "huffman/counts.h"
#include "ends.h"
#include "huffman/encode.h"
#include "threading.h"

namespace squeeze {

// The most pieces whose counts the counting pass keeps: 1 KiB each.
inline constexpr size_t kPiecesPlanned = 8192;
using TPieceCounts = std::array<uint32_t, 256>;

struct TCountedPieces {
  TFreqTable Counts;
  uint32_t Checksum;  // the finished checksum, when it was taken
  bool Torn;          // the source changed while it was read
  // Every piece's counts, in order, or none.
  std::vector<TPieceCounts> ByPiece;
};

// The counting pass over the whole source; `checksum` says whether it
// takes the checksum too.
TCountedPieces CountPieces(TPackInput& source, const TThreading& threading, bool checksum);

struct TEncodedPieces {
  TEncodeResult Result;
  uint32_t Checksum;  // of the bytes read, when it was taken
  bool Torn;          // the source changed while it was read
};

// The encoding pass: writes `head` and then the bit stream, fill bits
// included, as EncodeStream does.
TEncodedPieces EncodePieces(TByteSink& destination, TPackInput& source, const TEncodeTable& table,
                            std::span<const uint8_t> head, const TThreading& threading,
                            bool checksum, std::span<const TPieceCounts> byPiece);

}  // namespace squeeze
