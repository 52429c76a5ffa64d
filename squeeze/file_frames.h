// The frames over files: packing, unpacking and header reads over paths
// (the exports, and the error-returning API over plain paths) and over
// descriptors that the host opened. Each supplies its ends to the one
// sequence of its direction.
#pragma once

#include <squeeze/squeeze.h>

#include "file_access.h"
#include "huffman/format.h"

namespace squeeze {

uint8_t Compress(TPathArg dest, TPathArg source);
uint8_t Decompress(TPathArg dest, TPathArg source);
void ReadHeaderInfo(TPathArg fileName, TPackInfo& info);
// Header and table by exact reads: of a file by name, or from where a
// descriptor stands, which then stands at the first byte of the stream.
void ReadHeaderOf(TPathArg fileName, TPackHeader& header, TFreqTable& counts);
void ReadHeaderOpen(platform::FileHandle source, TPackHeader& header, TFreqTable& counts);

// The source must be a regular file: it is read twice from its start.
uint8_t CompressOpen(platform::FileHandle dest, platform::FileHandle source);
// Both are read or written once, front to back, from where they stand.
uint8_t DecompressOpen(platform::FileHandle dest, platform::FileHandle source);

}  // namespace squeeze
