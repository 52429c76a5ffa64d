#include "oracle.h"

#include "crc_kernel.h"

namespace fuzz {

model::TUnpacked ExpectedUnpack(const uint8_t* data, size_t size) { return model::Unpack(data, size); }

// The checksum kernel is checked against the plain form by the unit tests.
uint32_t ChecksumOf(const uint8_t* data, size_t size) {
  return checksum::Finish(checksum::Update(0xFFFFFFFF, data, size), true);
}

}  // namespace fuzz
