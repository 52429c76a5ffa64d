// Packing and unpacking: the order of their steps, which file is open when,
// the order of the checks and the result codes. Each comes in two frames
// over one core: over paths (the exports, and the error-returning API over
// plain paths) and over descriptors that the host opened.
#pragma once

#include <squeeze/squeeze.h>

#include "../guarded_file.h"
#include "format.h"

namespace squeeze {

uint8_t Compress(TPathArg dest, TPathArg source);
uint8_t Decompress(TPathArg dest, TPathArg source);
void ReadHeaderInfo(TPathArg fileName, TPackInfo& info);

// The source must be a regular file: it is read twice from its start.
uint8_t CompressOpen(platform::FileHandle dest, platform::FileHandle source);
// Both are read or written once, front to back, from where they stand.
uint8_t DecompressOpen(platform::FileHandle dest, platform::FileHandle source);

// What PACK_DLL_ReadHeaderEx reports for a header's counts and flags.
TPackInfo SummaryOf(const TPackHeader& header, const TFreqTable& counts);

}  // namespace squeeze
