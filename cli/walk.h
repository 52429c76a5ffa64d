// The files that -r finds below the folders it is given: every regular
// file below them, in name order, folder by folder, never following a
// symbolic link; what is not a regular file is named as skipped.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct TWorkItem {
  std::string Path;
  std::string Skipped;  // why the walk leaves it out; empty for work
  bool Failed = false;  // Skipped tells a failure: a folder that cannot be read
  bool IsStandardInput = false;
};

// Appends what lies below the folder `root` to items; false with errno set
// when root is no folder that can be read (a link to one included, unless
// followLinks).
bool WalkFolder(const std::string& root, bool followLinks, std::vector<TWorkItem>& items);

}  // namespace cli
