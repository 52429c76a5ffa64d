#include "files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace cli {
namespace {

// The longest path the library takes (its name buffer).
constexpr size_t kLongestPath = 4095;
// Keeps temporary names within a directory entry's 255 bytes.
constexpr size_t kLongestTempStem = 200;

// Names to remove on exit or on a signal. Fixed storage, so that the signal
// handler needs nothing but unlink().
constexpr int kSlots = 4;
char g_pending[kSlots][kLongestPath + 1];
volatile sig_atomic_t g_used[kSlots];

void RemovePending() {
  for (int i = 0; i < kSlots; ++i)
    if (g_used[i]) unlink(g_pending[i]);
}

void OnSignal(int number) {
  RemovePending();
  signal(number, SIG_DFL);
  raise(number);
}

void InstallCleanup() {
  static const bool installed = [] {
    std::atexit(RemovePending);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
      // A signal the caller ignores (a job started with nohup or in the
      // background) stays ignored.
      struct sigaction previous;
      if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
      signal(number, OnSignal);
    }
    return true;
  }();
  (void)installed;
}

int Remember(const std::string& name) {
  InstallCleanup();
  for (int i = 0; i < kSlots; ++i) {
    if (g_used[i]) continue;
    std::memcpy(g_pending[i], name.c_str(), name.size() + 1);
    g_used[i] = 1;
    return i;
  }
  return -1;
}

std::string DirectoryOf(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

bool TooLong(const std::string& path) { return path.size() > kLongestPath; }

}  // namespace

std::string DescribeErrno(int error) {
  switch (error) {
    case ENOENT: return "no such file";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "is a directory";
    case ENOTDIR: return "a part of the path is not a directory";
    case ENAMETOOLONG: return "file name too long";
    case EROFS: return "read-only file system";
    case ENOSPC: return "no space left on the device";
    default: {
      std::string text = std::strerror(error);
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(text[0]));
      return text;
    }
  }
}

Problem CheckInput(const std::string& path, InputKind kind) {
  if (TooLong(path)) return "file name too long";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return DescribeErrno(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (kind == InputKind::RegularFile && !S_ISREG(st.st_mode)) return "not a regular file";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return DescribeErrno(errno);
  close(fd);
  return std::nullopt;
}

Problem CheckOutput(const std::string& path, bool force) {
  if (TooLong(path)) return "file name too long";
  const std::string dir = DirectoryOf(path);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return "directory " + dir + " does not exist";
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!force) return "already exists (use -f to replace it)";
  }
  return std::nullopt;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool SameContent(const std::string& a, const std::string& b) {
  struct File {
    int fd;
    ~File() {
      if (fd >= 0) close(fd);
    }
  } fa{open(a.c_str(), O_RDONLY | O_CLOEXEC)}, fb{open(b.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fa.fd < 0 || fb.fd < 0) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    const ssize_t na = read(fa.fd, ba.data(), ba.size());
    if (na < 0) return false;
    // Read exactly as much from b, however the reads split.
    ssize_t nb = 0;
    while (nb < na) {
      const ssize_t n = read(fb.fd, bb.data() + nb, static_cast<size_t>(na - nb));
      if (n <= 0) return false;
      nb += n;
    }
    if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) return false;
    if (na == 0) {
      char extra;
      return read(fb.fd, &extra, 1) == 0;
    }
  }
}

void CopyMetadata(const std::string& from, const std::string& to) {
  struct stat st;
  if (stat(from.c_str(), &st) != 0) return;
  // Best effort, as with the peers: a file system without them keeps the
  // defaults.
  (void)chmod(to.c_str(), st.st_mode & 0777);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)utimensat(AT_FDCWD, to.c_str(), times, 0);
}

TempFile::TempFile(const std::string& finalName, bool nearbyOnly) {
  const std::filesystem::path target(finalName);
  const std::string stem = target.filename().string().substr(0, kLongestTempStem);
  std::vector<std::string> dirs{DirectoryOf(finalName)};
  if (!nearbyOnly) dirs.push_back(std::filesystem::temp_directory_path().string());
  int firstError = 0;
  for (const std::string& dir : dirs) {
    std::string pattern = dir + "/." + stem + ".XXXXXX";
    if (TooLong(pattern)) {
      firstError = firstError ? firstError : ENAMETOOLONG;
      continue;
    }
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
      firstError = firstError ? firstError : errno;
      continue;
    }
    close(fd);
    name_ = pattern;
    slot_ = Remember(name_);
    return;
  }
  error_ = "cannot create a file in " + dirs.front() + ": " + DescribeErrno(firstError);
}

TempFile::~TempFile() {
  if (name_.empty()) return;
  unlink(name_.c_str());
  if (slot_ >= 0) g_used[slot_] = 0;
}

Problem TempFile::CommitAs(const std::string& finalName, bool replace) {
  int result = replace ? rename(name_.c_str(), finalName.c_str())
                       : renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, finalName.c_str(),
                                   RENAME_NOREPLACE);
  // File systems without the no-replace form: the check before packing
  // has to do.
  if (result != 0 && errno == EINVAL && !replace)
    result = rename(name_.c_str(), finalName.c_str());
  if (result != 0) {
    if (errno == EEXIST) return "already exists (use -f to replace it)";
    return "cannot create: " + DescribeErrno(errno);
  }
  if (slot_ >= 0) g_used[slot_] = 0;
  name_.clear();
  return std::nullopt;
}

}  // namespace cli
