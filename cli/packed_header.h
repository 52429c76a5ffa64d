// What the tool reads of a packed file's header itself: the stored checksum
// (which no export reports) and whether the header and symbol table fit in
// the file, so that a file that is not a packed file is refused in plain
// words instead of ending in the library's fatal "read past end" error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

struct HeaderFacts {
  uint64_t FileLength = 0;
  bool HasMagic = false;
  bool AllSymbols = false;
  uint8_t LastSymbol = 0;
  uint32_t StoredChecksum = 0;
  uint64_t TableEnd = 0;  // offset of the bit stream
};

enum class PackedShape {
  Ok,
  TooShort,   // what unpacking reports as "too short"
  NotPacked,  // no magic
  Truncated,  // the magic, but the file ends inside its symbol table
};

// Reads the first bytes of the file; nothing when it cannot be read (errno
// is then set).
std::optional<HeaderFacts> ReadHeaderFacts(const std::string& path);

PackedShape ShapeOf(const HeaderFacts& facts);

// True when unpacking would read a header or table past the end of the
// file: the library's fatal error, which the tool heads off.
bool UnpackReadsPastEnd(const HeaderFacts& facts);

}  // namespace cli
