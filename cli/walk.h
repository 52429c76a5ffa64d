// The files that -r finds below the folders it is given: every regular
// file below them, in name order, folder by folder, never following a
// symbolic link; what is not a regular file is named as skipped.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "files.h"

namespace cli {

struct TWorkItem {
  std::string Path;
  std::string Skipped;  // why the walk leaves it out; empty for work
  bool Failed = false;  // Skipped tells a failure: a folder that cannot be read
  bool IsStandardInput = false;
  // The folder that the walk listed it in; none for a file named on the
  // command line.
  std::shared_ptr<const TListedFolder> Folder = nullptr;
};

// Appends what lies below the folder `root` to items; false with errno set
// when root is no folder that can be read (a link to one included, unless
// followLinks).
bool WalkFolder(const std::string& root, bool followLinks, std::vector<TWorkItem>& items);

// Opens the file of `item` for reading: standard input; a file that the
// walk listed, through the folders it listed (see TFolder::Reach), never
// through a link and only while it is a regular file; or a file named on
// the command line, through `folder`, by the rules.
TProblem OpenItem(const TWorkItem& item, TFolder& folder, const TInputRules& rules, TInput& input);

}  // namespace cli
