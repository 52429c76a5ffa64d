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

void Walk(int parent, const std::shared_ptr<const TListedFolder>& listed, const std::string& path,
          std::vector<TWorkItem>& items);

// The folder open as fd as the walk lists it: where it lies and which
// folder it is. Nothing when it cannot be looked at.
std::shared_ptr<const TListedFolder> MakeListedFolder(int fd,
                                                      std::shared_ptr<const TListedFolder> parent,
                                                      std::string name, bool followLink) {
  struct stat st;
  if (fstat(fd, &st) != 0) return nullptr;
  return std::make_shared<const TListedFolder>(
      TListedFolder{std::move(parent), std::move(name), followLink, st.st_dev, st.st_ino});
}

void WalkEntries(int fd, const std::shared_ptr<const TListedFolder>& listed,
                 const std::string& path, std::vector<TWorkItem>& items) {
  const int self = dup(fd);  // ReadFolder takes fd over; self opens the subfolders
  for (const TEntry& e : ReadFolder(fd)) {
    const std::string child = path + (path.ends_with('/') ? "" : "/") + e.Name;
    switch (e.Type) {
      case DT_REG: items.push_back({child, "", false, false, listed}); break;
      case DT_DIR: Walk(self, listed, child, items); break;
      case DT_LNK: items.push_back({child, "is a symbolic link, skipped"}); break;
      default: items.push_back({child, "is not a regular file, skipped"}); break;
    }
  }
  if (self >= 0) close(self);
}

// A subfolder is opened below its parent's descriptor without following a
// link, so a name swapped for a link meanwhile leads nowhere.
void Walk(int parent, const std::shared_ptr<const TListedFolder>& listed, const std::string& path,
          std::vector<TWorkItem>& items) {
  const std::string name = path.substr(path.find_last_of('/') + 1);
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::shared_ptr<const TListedFolder> self;
  if (fd >= 0 && !(self = MakeListedFolder(fd, listed, name, false))) close(fd);
  if (!self) {
    items.push_back({path, "cannot open the folder: " + DescribeErrno(errno), true});
    return;
  }
  WalkEntries(fd, self, path, items);
}

}  // namespace

bool WalkFolder(const std::string& root, bool followLinks, std::vector<TWorkItem>& items) {
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  const std::shared_ptr<const TListedFolder> listed =
      MakeListedFolder(fd, nullptr, root, followLinks);
  if (!listed) {
    close(fd);
    return false;
  }
  WalkEntries(fd, listed, root, items);
  return true;
}

TProblem OpenItem(const TWorkItem& item, TFolder& folder, const TInputRules& rules, TInput& input) {
  if (item.IsStandardInput) return OpenStandardInput(input);
  if (!item.Folder) return OpenInput(folder, item.Path, rules, input);
  // What was listed was a regular file: anything else under its name now
  // was put there since.
  static constexpr std::string_view kReplaced = "was replaced after it was listed; left alone";
  if (TProblem p = folder.Reach(*item.Folder, item.Path)) return p;
  TInputRules listed = rules;
  listed.FollowLinks = false;
  if (TProblem p = OpenInput(folder, item.Path, listed, input)) {
    struct stat st;
    const std::string name = item.Path.substr(item.Path.find_last_of('/') + 1);
    const bool replaced = fstatat(folder.Of(item.Path), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          !S_ISREG(st.st_mode);
    return replaced ? std::string(kReplaced) : p;
  }
  if (!S_ISREG(input.Info.st_mode)) return std::string(kReplaced);
  return std::nullopt;
}

}  // namespace cli
