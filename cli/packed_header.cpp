/*
 * Decodes the first 11 bytes of a packed file into plain facts and judges from them whether the
 * symbol table fits in the file. ReadHeaderFacts does the reading and decoding; ShapeOf and
 * UnpackReadsPastEnd only compare the numbers it filled in. A short file is no read error: it
 * still yields facts, and ShapeOf sorts it out.
 */
#include "packed_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli {
namespace {

constexpr uint64_t kFixedHeader = 10;      // magic, flags, checksum
constexpr uint64_t kSingleValueFile = 15;  // shortest packed file
constexpr uint64_t kAllSymbolsTable = 256 * 3;
constexpr uint64_t kEntry = 4;

// Reaching the end of the file counts as success with got below wanted, so the caller must look at
// got.
bool ReadFully(int fd, unsigned char* buffer, size_t wanted, size_t& got) {
  got = 0;
  while (got < wanted) {
    const ssize_t n = read(fd, buffer + got, wanted - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<HeaderFacts> ReadHeaderFacts(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Zero-filled, so a field beyond the end of a short file decodes as 0.
  unsigned char bytes[kFixedHeader + 1] = {};
  size_t got = 0;
  const bool ok = fstat(fd, &st) == 0 && ReadFully(fd, bytes, sizeof bytes, got);
  // close may change errno, which must still tell why fstat or read failed.
  const int saved = errno;
  close(fd);
  if (!ok) {
    errno = saved;
    return std::nullopt;
  }
  HeaderFacts facts;
  facts.FileLength = static_cast<uint64_t>(st.st_size);
  facts.HasMagic = got >= 4 && std::memcmp(bytes, "KWZ!", 4) == 0;
  const uint16_t flags = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
  facts.AllSymbols = (flags >> 15) == 1;
  facts.StoredChecksum = bytes[6] | uint32_t{bytes[7]} << 8 | uint32_t{bytes[8]} << 16 |
                         uint32_t{bytes[9]} << 24;
  facts.LastSymbol = facts.AllSymbols ? 255 : bytes[10];
  // With LastSymbol 3, four entries follow the 11 header bytes: 10 + 1 + 4 * 4 = 27. With all
  // symbols the table ends at 10 + 768 = 778.
  facts.TableEnd = facts.AllSymbols ? kFixedHeader + kAllSymbolsTable
                                    : kFixedHeader + 1 + (uint64_t{facts.LastSymbol} + 1) * kEntry;
  return facts;
}

PackedShape ShapeOf(const HeaderFacts& facts) {
  if (facts.FileLength < kSingleValueFile) return PackedShape::TooShort;
  // A 15-byte file is packed only in the single-value form.
  if (facts.FileLength == kSingleValueFile &&
      !(facts.HasMagic && !facts.AllSymbols && facts.LastSymbol == 0))
    return PackedShape::TooShort;
  if (!facts.HasMagic) return PackedShape::NotPacked;
  if (facts.TableEnd > facts.FileLength) return PackedShape::Truncated;
  return PackedShape::Ok;
}

bool UnpackReadsPastEnd(const HeaderFacts& facts) {
  return facts.FileLength > kSingleValueFile && facts.TableEnd > facts.FileLength;
}

}  // namespace cli
