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

// How far unpacking reads its source: to the source's end, where the bit
// stream of a lone packed file ends, or to the packed file's own end where
// its header and table tell it, so that another packed file may follow.
enum class TUnpackReach { SourceEnd, PackedEnd };
// Both are read or written once, front to back, from where they stand.
// `consumed`, when given, gets how far the source was read on (on every
// way out).
uint8_t DecompressOpen(platform::FileHandle dest, platform::FileHandle source,
                       TUnpackReach reach = TUnpackReach::SourceEnd,
                       uint64_t* consumed = nullptr);

// The length of a packed file whose bit stream may run to the end of its
// source: its header and table do not tell where it ends.
inline constexpr uint64_t kUnknownPackedLength = UINT64_MAX;
// The length of the packed file that begins where `source` stands, from
// its header and table, which are read and nothing past them (the source
// then stands at the first byte of the bit stream); 0 when the source has
// no byte left there.
uint64_t MeasurePacked(platform::FileHandle source, TPackHeader& header, TFreqTable& counts);

// What PACK_DLL_ReadHeaderEx reports for a header's counts and flags.
TPackInfo SummaryOf(const TPackHeader& header, const TFreqTable& counts);

}  // namespace squeeze
