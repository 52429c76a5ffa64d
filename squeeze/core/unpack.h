// The unpacking sequence: header, plan (the tree), stream, check, result.
// Every frame unpacks through it, and reads headers through its header
// step.
#pragma once

#include <squeeze/squeeze.h>

#include <cstdint>

#include "ends.h"
#include "huffman/format.h"

namespace squeeze {

// Unpacks the input into the output; one of SQUEEZE_UNPACK_*.
uint8_t Unpack(TUnpackInput& source, TOutput& destination);

// Reads the header and the table by exact reads, so that the source then
// stands at the first byte of the bit stream; a source that ends inside
// them is error 100. Nothing is validated.
void ReadHeader(TByteSource& source, TPackHeader& header, TFreqTable& counts);

// The same from a block read ahead: a file's header in one request, and a
// pipe is not waited for beyond what the header's reads need.
void ReadHeaderAhead(TByteSource& source, TPackHeader& header, TFreqTable& counts);

// What PACK_DLL_ReadHeaderEx reports for a header's counts and flags.
TPackInfo SummaryOf(const TPackHeader& header, const TFreqTable& counts);

}  // namespace squeeze
