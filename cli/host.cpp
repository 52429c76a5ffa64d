#include "host.h"

#include <squeeze/checksum.h>

#include <vector>

namespace cli {
namespace {

// A constant managed path string (count -1): the library neither counts
// nor frees it.
class ManagedPath {
 public:
  explicit ManagedPath(const std::string& path)
      : block_((SQUEEZE_PATH_BLOCK_SIZE(path.size()) + 3) / 4),
        chars_(SqueezeMakePath(block_.data(), block_.size() * 4, path.c_str(), SQUEEZE_PATH_CONSTANT)) {}
  const char* get() const { return chars_; }

 private:
  std::vector<uint32_t> block_;  // 4-byte aligned, as the layout needs
  const char* chars_;
};

}  // namespace

uint8_t Pack(const std::string& dest, const std::string& source) {
  const ManagedPath d(dest), s(source);
  return PACK_DLL_Compress(d.get(), s.get());
}

uint8_t Unpack(const std::string& dest, const std::string& source) {
  const ManagedPath d(dest), s(source);
  return PACK_DLL_Decompress(d.get(), s.get());
}

TPackInfo ReadInfo(const std::string& packed) {
  const ManagedPath p(packed);
  TPackInfo info{};
  PACK_DLL_ReadHeaderEx(p.get(), &info);
  return info;
}

uint32_t Checksum(const std::string& path, uint32_t seed, bool invert) {
  return CRC32_Calc(path.c_str(), seed, invert ? 1u : 0u);
}

}  // namespace cli
