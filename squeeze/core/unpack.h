// The unpacking sequence: header, plan (the tree), stream, check, result.
// Every frame unpacks through it, and reads headers through its header
// step.
#pragma once

#include <squeeze/squeeze.h>

#include <cstdint>

#include "ends.h"
#include "huffman/format.h"
#include "threading.h"

namespace squeeze {

// Unpacks the input into the output; one of SQUEEZE_UNPACK_*. The same
// writes and result for every threading.
uint8_t Unpack(TUnpackInput& source, TOutput& destination, const TThreading& threading = {});

// Reads the header and the table by exact reads, so that the source then
// stands at the first byte of the bit stream; a source that ends inside
// them is error 100. Nothing is validated.
void ReadHeader(TByteSource& source, TPackHeader& header, TFreqTable& counts);

// The same from a block read ahead: a file's header in one request, and a
// pipe is not waited for beyond what the header's reads need.
void ReadHeaderAhead(TByteSource& source, TPackHeader& header, TFreqTable& counts);

// The same where the source may have no byte left: false then, with
// nothing read.
bool ReadHeaderIfAny(TByteSource& source, TPackHeader& header, TFreqTable& counts);

// The length of a packed file from its header and table: its bit stream
// holds the code bits of the counted counts, completed to a whole byte,
// which the stored counts give unless they were scaled, and a single value
// (or none) has none whatever its count. kLengthNotKnown where the counts
// may have been scaled: the bit stream then runs to the source's end.
uint64_t PackedLength(const TPackHeader& header, const TFreqTable& counts);

// What PACK_DLL_ReadHeaderEx reports for a header's counts and flags.
TPackInfo SummaryOf(const TPackHeader& header, const TFreqTable& counts);

}  // namespace squeeze
