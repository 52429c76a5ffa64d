// The frames over files: packing, unpacking and header reads over paths
// (the exports, and the error-returning API over plain paths) and over
// descriptors that the host opened. Each supplies its ends to the one
// sequence of its direction.
#pragma once

#include <squeeze/squeeze.h>

#include "core/threading.h"
#include "file_access.h"
#include "huffman/format.h"

namespace squeeze {

// The exports' calls run on the calling thread alone (the default
// threading); so do the others unless their caller asks for more.
uint8_t Compress(TPathArg dest, TPathArg source, const TThreading& threading = {});
uint8_t Decompress(TPathArg dest, TPathArg source, const TThreading& threading = {});
void ReadHeaderInfo(TPathArg fileName, TPackInfo& info);
// Header and table by exact reads: of a file by name, or from where a
// descriptor stands, which then stands at the first byte of the stream.
void ReadHeaderOf(TPathArg fileName, TPackHeader& header, TFreqTable& counts);
void ReadHeaderOpen(platform::TFileHandle source, TPackHeader& header, TFreqTable& counts);

// The source must be a regular file: it is read twice from its start.
uint8_t CompressOpen(platform::TFileHandle dest, platform::TFileHandle source,
                     const TThreading& threading = {});

// How far unpacking over descriptors reads its source: to the source's
// end, where the bit stream of a lone packed file ends, or to the packed
// file's own end where its header and table tell it, so that another
// packed file may follow.
enum class TUnpackReach { SourceEnd, PackedEnd };
// Both are read or written once, front to back, from where they stand.
// `consumed`, when given, gets how far the source was read on (on every
// way out).
uint8_t DecompressOpen(platform::TFileHandle dest, platform::TFileHandle source,
                       TUnpackReach reach = TUnpackReach::SourceEnd,
                       uint64_t* consumed = nullptr, const TThreading& threading = {});
// The length of the packed file that begins where `source` stands, from
// its header and table, which are read and nothing past them (the source
// then stands at the first byte of the bit stream): kLengthNotKnown where
// they do not tell it, 0 when the source has no byte left there.
uint64_t MeasurePackedOpen(platform::TFileHandle source, TPackHeader& header, TFreqTable& counts);

}  // namespace squeeze
