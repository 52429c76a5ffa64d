// Whether a folder's file system makes files without a name (O_TMPFILE).
// Where it does not (NFS, CIFS, vfat, most FUSE mounts, or a process that
// preloads no_tmpfile.so), the tool makes its outputs under private
// temporary names, ".NAME.XXXXXX", instead.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "subprocess.h"

namespace test {

inline bool UnnamedFilesWork(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Whether `name` is a private temporary name that the tool makes for the
// output `output`: the output's name between a dot and a dot, then six
// letters or digits.
inline bool IsTemporaryNameOf(const std::string& output, const std::string& name) {
  const std::string stem = "." + output + ".";
  if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) return false;
  for (size_t i = stem.size(); i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// A child that sees no unnamed files: the shim `shim` (no_tmpfile.so)
// preloaded before anything else, AddressSanitizer's run-time included,
// which is then told not to insist on coming first.
inline void PreloadNoTmpfile(TRunOptions& options, const std::string& shim) {
  const char* preload = std::getenv("LD_PRELOAD");
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.Set.push_back("LD_PRELOAD=" + shim + (preload != nullptr ? std::string(" ") + preload : ""));
  options.Set.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                        "verify_asan_link_order=0");
}

}  // namespace test
