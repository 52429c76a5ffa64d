// Encoding: source bytes to the bit stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "bitstream.h"
#include "blocks.h"
#include "codes.h"
#include "counts.h"

namespace squeeze {

// The number of code bits of a source with these counts: the sum over all
// values of code length times count.
uint64_t TotalCodeBits(const TFreqTable& counts, const TCodeTable& codes);

// The number of zero bits that complete the last byte of the stream.
uint8_t CountFillBits(const TFreqTable& counts, const TCodeTable& codes);

// The code table in the form the encoder's loop uses.
//
// A group of codes (or of pairs of codes) goes into the bit buffer between
// two flushes when the sum of their group lengths fits behind the pending
// bits. A code that may not go in a group (no code, or longer than 56 bits)
// has the group length kOutOfGroup, so that the sum alone tells: nothing is
// masked or flagged on the fast path.
struct TEncodeTable {
  // Code bits aligned for bits::Append, for codes of at most 56 bits.
  uint64_t Aligned[256];
  // length | kNoCode for a value that may not be encoded.
  uint32_t Length[256];
  uint8_t GroupLength[256];
  // The code table, kept only when a code is longer than 56 bits: such
  // codes go from it in pieces.
  std::unique_ptr<TCode[]> LongCodes;
  uint32_t MaxLength;
  uint32_t Group;  // codes per flush, 1 to 7
  // Optionally the codes of byte pairs, indexed by first | second << 8:
  // both codes aligned one after the other, and their total length, or
  // kOutOfGroup where it exceeds 56 bits or either value has no code.
  // PairGroup pairs go per flush.
  std::unique_ptr<uint64_t[]> PairCodes;
  std::unique_ptr<uint8_t[]> PairLengths;
  uint32_t PairGroup;
  // The source's length by the counts: the encoder sizes its blocks by it.
  uint64_t Bytes;
};
inline constexpr uint32_t kNoCode = 0x100;
inline constexpr uint8_t kOutOfGroup = 64;

// Whether MakeEncodeTable builds the pair table: by default from
// kPairsFrom source bytes on, where its 64 Ki entries repay their building.
enum class TPairing { Auto, Never, Always };

// `present` tells the values that occur: only they may be encoded, also
// when their code is empty (a tree that is a single leaf). Their total is
// taken for the source's length.
TEncodeTable MakeEncodeTable(const TCodeTable& codes, const TFreqTable& present,
                             TPairing pairing = TPairing::Auto);

// Encodes n bytes, two at a time where the table has pairs; the result has
// kNoCode set when a byte without a code was met. The writer needs room for
// n * (MaxLength / 8 + 1) + 8 bytes.
uint32_t EncodeBytes(const TEncodeTable& table, const uint8_t* data, size_t n, bits::TWriter& w);

struct TEncodeResult {
  uint64_t Bytes;    // source bytes read
  uint64_t Bits;     // code bits written, fill bits not counted
  bool MissingCode;  // a byte had no code
};

// Encodes the source's blocks to its end and gives the destination `head`
// (the header) and then the bit stream, fill bits included: a small
// source's packed file in one write. The stream begins at bit `firstBit`
// of the head's bytes (all of them by default; an earlier bit keeps the
// head's bits before it), so that pieces coded apart can be joined.
// Output goes in writes of whole output blocks, sized by the table's
// count of source bytes.
TEncodeResult EncodeStream(TByteSink& destination, TByteSource& source, const TEncodeTable& table,
                           std::span<const uint8_t> head = {}, uint64_t firstBit = kLengthNotKnown);
// The same for a whole source held in memory.
TEncodeResult EncodeHeld(TByteSink& destination, std::span<const uint8_t> source,
                         const TEncodeTable& table, std::span<const uint8_t> head,
                         uint64_t firstBit = kLengthNotKnown);

// The most bytes that EncodeInto writes for n source bytes.
size_t EncodedBound(const TEncodeTable& table, size_t n);
// Encodes the bytes into `out` from bit `firstBit` (0 to 7) of its first
// byte on, the bits before it zero, the last byte completed with zero
// bits; `written` gets the number of bytes begun. For pieces coded apart
// into blocks of their own, which are joined by OR at each shared byte.
TEncodeResult EncodeInto(uint8_t* out, std::span<const uint8_t> source, const TEncodeTable& table,
                         uint32_t firstBit, size_t& written);

}  // namespace squeeze
