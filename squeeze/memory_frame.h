// The frame over memory: a block of the caller's is the source, another
// the destination. The same sequences as over files, so the same bytes and
// the same result codes; a destination too small for the output is
// error 122, with nothing written past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/threading.h"
#include "huffman/format.h"

namespace squeeze {

// `written` tells the bytes in `dest` so far, on every way out.
uint8_t PackBuffer(std::span<uint8_t> dest, std::span<const uint8_t> source, size_t& written,
                   const TThreading& threading = {});
uint8_t UnpackBuffer(std::span<uint8_t> dest, std::span<const uint8_t> source, size_t& written,
                     const TThreading& threading = {});
void ReadHeaderBuffer(std::span<const uint8_t> source, TPackHeader& header, TFreqTable& counts);

}  // namespace squeeze
