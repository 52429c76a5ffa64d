// The tool's calls into the libraries: the three exports of libsqueeze and
// CRC32_Calc of libchecksum, with each path laid out as a managed path
// string in memory of the tool's own.
#pragma once

#include <squeeze/squeeze.h>

#include <cstdint>
#include <string>

namespace cli {

uint8_t Pack(const std::string& dest, const std::string& source);    // SQUEEZE_PACK_*
uint8_t Unpack(const std::string& dest, const std::string& source);  // SQUEEZE_UNPACK_*
TPackInfo ReadInfo(const std::string& packed);
uint32_t Checksum(const std::string& path, uint32_t seed, bool invert);

// The checksum arguments that the library stores in every packed file.
inline constexpr uint32_t kPackedChecksumSeed = 0xFFFFFFFFu;

}  // namespace cli
