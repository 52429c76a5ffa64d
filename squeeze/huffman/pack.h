// The bodies of the three exports: the order of their steps, which file is
// open when, the order of the checks and the result codes.
#pragma once

#include <squeeze/squeeze.h>

#include "../guarded_file.h"

namespace squeeze {

// `checksumName` is what the checksum library gets for the same path.
uint8_t Compress(TPathArg dest, TPathArg source, const char* checksumSource);
uint8_t Decompress(TPathArg dest, TPathArg source, const char* checksumDest);
void ReadHeaderInfo(TPathArg fileName, TPackInfo& info);

}  // namespace squeeze
