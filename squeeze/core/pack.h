// The packing sequence: plan (the counting pass, the codes), header,
// stream (the encoding pass), check, result. Every frame packs through it.
#pragma once

#include <cstdint>

#include "ends.h"
#include "threading.h"

namespace squeeze {

// Packs the input into the output; one of SQUEEZE_PACK_*. The bytes and
// the result do not depend on the threading.
uint8_t Pack(TPackInput& source, TOutput& destination, const TThreading& threading = {});

// The largest packed file of a source of `size` bytes: the longest header
// and table, and the longest stream that counts of that total allow.
uint64_t PackBound(uint64_t size);

}  // namespace squeeze
