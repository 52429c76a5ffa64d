/*
 * Lists the tree below a folder depth first: a folder is read and sorted whole before its entries
 * are visited, and a subfolder's items land where its name sorts. WalkFolder opens the root by
 * path, then WalkEntries and Walk call each other, passing down a descriptor to open from and a
 * path to report. Each level keeps its own descriptor until its subfolders are done, so a deep
 * tree holds as many as it has levels.
 */
#include "walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files.h"

namespace cli {
namespace {

struct TEntry {
  std::string Name;
  unsigned char Type;
};

// The entries of the open folder fd (which this takes over), sorted.
std::vector<TEntry> ReadFolder(int fd) {
  std::vector<TEntry> entries;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return entries;
  }
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    // Some file systems leave d_type unset; the inode is then asked, and an entry whose type stays
    // unknown is listed as not a regular file.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG
             : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    entries.push_back({name, type});
  }
  closedir(dir);
  std::ranges::sort(entries, {}, &TEntry::Name);
  return entries;
}

void Walk(int parent, const std::string& path, std::vector<TWorkItem>& items);

void WalkEntries(int fd, const std::string& path, std::vector<TWorkItem>& items) {
  const int self = dup(fd);  // ReadFolder takes fd over; self opens the subfolders
  for (const TEntry& e : ReadFolder(fd)) {
    // A root may end in a slash already: "a/" and "b" give "a/b", not "a//b".
    const std::string child = path + (path.ends_with('/') ? "" : "/") + e.Name;
    switch (e.Type) {
      case DT_REG: items.push_back({child, ""}); break;
      case DT_DIR: Walk(self, child, items); break;
      case DT_LNK: items.push_back({child, "is a symbolic link, skipped"}); break;
      default: items.push_back({child, "is not a regular file, skipped"}); break;
    }
  }
  if (self >= 0) close(self);
}

// A subfolder is opened below its parent's descriptor without following a
// link, so a name swapped for a link meanwhile leads nowhere.
void Walk(int parent, const std::string& path, std::vector<TWorkItem>& items) {
  const std::string name = path.substr(path.find_last_of('/') + 1);
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // An unreadable subfolder becomes an item and its siblings are still walked; only the root's
    // failure makes WalkFolder return false.
    items.push_back({path, "cannot open the folder: " + DescribeErrno(errno), true});
    return;
  }
  WalkEntries(fd, path, items);
}

}  // namespace

bool WalkFolder(const std::string& root, bool followLinks, std::vector<TWorkItem>& items) {
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  WalkEntries(fd, root, items);
  return true;
}

}  // namespace cli
