// What an input must give, worked out apart from the library. Built without
// coverage hooks: the oracle's own branches are not what the fuzzer should
// steer for, and it must be fast for outputs of up to 16 MB.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packed_model.h"

namespace fuzz {

model::TUnpacked ExpectedUnpack(const uint8_t* data, size_t size);
uint32_t ChecksumOf(const uint8_t* data, size_t size);

}  // namespace fuzz
