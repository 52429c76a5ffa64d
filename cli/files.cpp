#include "files.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "cleanup.h"
#include "names.h"

namespace cli {
namespace {

// Keeps temporary names within a directory entry's 255 bytes.
constexpr size_t kLongestTempStem = 200;
constexpr int kNameAttempts = 100;

template <typename Call>
int RetryOnInterrupt(Call call) {
  int result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME.XXXXXX", random and fresh for each call.
std::string TemporaryName(const std::string& stem) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name(1, '.');
  name.append(stem, 0, kLongestTempStem).push_back('.');
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

bool IsSpecial(mode_t mode) {
  return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

// The process's file-mode creation mask, read once: umask() can only be
// read by setting it.
mode_t CreationMask() {
  static const mode_t mask = [] {
    const mode_t m = umask(077);
    umask(m);
    return m;
  }();
  return mask;
}

// The permission bits that an output of `from` gets (before its owner is
// known): those of a regular file, without setuid and setgid; from a pipe,
// those of any new file.
mode_t ModeFor(const struct stat& from) {
  return S_ISREG(from.st_mode) ? from.st_mode & 0777 : 0666 & ~CreationMask();
}

// A new file without a name in the folder dirFd, or -1 with errno set;
// EOPNOTSUPP and the like when the file system cannot make one. Until it is
// linked in, nobody else can open it, whatever its mode.
int CreateUnnamed(int dirFd, mode_t mode) {
  return RetryOnInterrupt([&] { return openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode); });
}

bool UnnamedUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// A new file under a fresh private name in dirFd, created exclusively and
// removed by a signal that ends the tool until `slot` is forgotten.
int CreateNamed(int dirFd, const std::string& stem, std::string& name, int& slot) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = TemporaryName(stem);
    const int fd = MakeTemporary(dirFd, name.c_str(), slot, [&] {
      return RetryOnInterrupt([&] {
        return openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      });
    });
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Links the unnamed file fd under `name` in dirFd; fails with EEXIST when
// the name is taken. By the descriptor itself where the process may (that
// takes CAP_DAC_READ_SEARCH, and spares the look-up of a /proc name),
// otherwise through its name under /proc; once refused, the process goes
// by /proc from then on.
int LinkIntoPlace(int fd, int dirFd, const char* name) {
  static std::atomic<bool> emptyPathRefused{false};
  if (!emptyPathRefused.load(std::memory_order_relaxed)) {
    const int result = linkat(fd, "", dirFd, name, AT_EMPTY_PATH);
    if (result == 0 || (errno != ENOENT && errno != EPERM)) return result;
    emptyPathRefused.store(true, std::memory_order_relaxed);
  }
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self, dirFd, name, AT_SYMLINK_FOLLOW);
}

// What a call that fills a buffer gives (flistxattr, fgetxattr), asked
// again with the room it needs while the answer does not fit.
template <typename Fill>
std::optional<std::string> FillUntilItFits(Fill fill) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t size = fill(buffer.data(), buffer.size());
    if (size >= 0) {
      buffer.resize(static_cast<size_t>(size));
      return buffer;
    }
    const ssize_t needed = errno == ERANGE ? fill(nullptr, 0) : -1;
    if (needed < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(needed) + 1);
  }
}

constexpr char kAccessAcl[] = "system.posix_acl_access";

// What an access ACL grants (the owner, the owning group by its own entry,
// the mask over the group's class, others), read from the form the kernel
// keeps it in as an attribute: a version, then each entry's tag,
// permissions and id, little-endian.
struct TAclBits {
  mode_t Owner = 0, Group = 0, Other = 0;
  std::optional<mode_t> Mask;
};

std::optional<TAclBits> ReadAcl(const std::string& value) {
  constexpr uint32_t kVersion = 2;
  constexpr uint32_t kUserObj = 0x01, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
  auto number = [&](size_t at, int bytes) {
    uint32_t n = 0;
    for (int i = bytes - 1; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(value[at + i]);
    return n;
  };
  if (value.size() < 4 || (value.size() - 4) % 8 != 0 || number(0, 4) != kVersion) return std::nullopt;
  TAclBits bits;
  bool group = false;
  for (size_t at = 4; at < value.size(); at += 8) {
    const mode_t permissions = number(at + 2, 2) & 07;
    switch (number(at, 2)) {
      case kUserObj: bits.Owner = permissions; break;
      case kGroupObj: bits.Group = permissions; group = true; break;
      case kMask: bits.Mask = permissions; break;
      case kOther: bits.Other = permissions; break;
      default: break;  // a named user or group
    }
  }
  if (!group) return std::nullopt;
  return bits;
}

// Gives `to` the extended attributes of `from` that an output carries,
// where the process may set them: the access ACL, users' attributes and
// the trusted ones; never the system's security labels or a file's
// capabilities, which, like setuid bits, are not the file's to pass on.
// `current` is the mode that `to` has, kept up to date. Where the ACL
// cannot be set (a file system without ACLs), the group bits of `mode`
// keep only what the owning group's own entry grants: the mode's group
// bits are the ACL's mask, which may grant more.
void CopyAttributes(int from, int to, mode_t& mode, mode_t& current) {
  const std::optional<std::string> names =
      FillUntilItFits([&](char* buffer, size_t size) { return flistxattr(from, buffer, size); });
  if (!names) return;
  for (size_t at = 0; at < names->size(); at += std::strlen(names->c_str() + at) + 1) {
    const std::string_view name = names->c_str() + at;
    const bool acl = name == kAccessAcl;
    if (!acl && !name.starts_with("user.") && !name.starts_with("trusted.")) continue;
    const std::optional<std::string> value = FillUntilItFits([&](char* buffer, size_t size) {
      return fgetxattr(from, name.data(), buffer, size);
    });
    if (!value) continue;
    if (acl) {
      const std::optional<TAclBits> bits = ReadAcl(*value);
      if (fsetxattr(to, kAccessAcl, value->data(), value->size(), 0) == 0) {
        if (bits) current = bits->Owner << 6 | bits->Mask.value_or(bits->Group) << 3 | bits->Other;
      } else {
        mode &= ~mode_t{070} | (bits ? (bits->Group & bits->Mask.value_or(07)) << 3 : 0);
      }
      continue;
    }
    // Setting an attribute takes write permission, which the owner's own
    // new file may lack for now.
    if ((current & S_IWUSR) == 0 && fchmod(to, current | S_IWUSR) == 0) current |= S_IWUSR;
    (void)fsetxattr(to, name.data(), value->data(), value->size(), 0);
  }
}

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
    case ENOSPC: return "no space left on device";
    case EFBIG: return "file too large";
    default: {
      std::string text = std::strerror(error);
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(text[0]));
      return text;
    }
  }
}

TFd& TFd::operator=(TFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int TFd::Release() {
  const int fd = Fd;
  Fd = -1;
  return fd;
}

void TFd::Reset(int fd) {
  if (Fd >= 0) close(Fd);
  Fd = fd;
}

int TFolder::Current() const { return Reached != nullptr ? Way.back().second.Get() : Fd.Get(); }

int TFolder::Of(const std::string& path) {
  const std::string dir = DirectoryOf(path);
  if (Current() < 0 || dir != Path) {
    Reached = nullptr;
    Fd.Reset(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    Path = Fd ? dir : std::string();
  }
  return Current();
}

TProblem TFolder::Reach(const TListedFolder& listed, const std::string& path) {
  static constexpr std::string_view kReplaced =
      "a folder above it was replaced or moved after it was listed; left alone";
  if (Reached != &listed) {
    std::vector<const TListedFolder*> down;
    for (const TListedFolder* f = &listed; f != nullptr; f = f->Parent.get()) down.push_back(f);
    std::ranges::reverse(down);
    size_t same = 0;
    while (same < Way.size() && same < down.size() && Way[same].first == down[same]) ++same;
    Way.erase(Way.begin() + static_cast<std::ptrdiff_t>(same), Way.end());
    Reached = nullptr;
    Path.clear();
    for (size_t i = same; i < down.size(); ++i) {
      const TListedFolder& f = *down[i];
      const int parent = i == 0 ? AT_FDCWD : Way.back().second.Get();
      const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (f.FollowLink ? 0 : O_NOFOLLOW);
      TFd fd(RetryOnInterrupt([&] { return openat(parent, f.Name.c_str(), flags); }));
      if (!fd && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)) return std::string(kReplaced);
      struct stat st;
      if (!fd || fstat(fd.Get(), &st) != 0) return "cannot open its folder: " + DescribeErrno(errno);
      if (st.st_dev != f.Device || st.st_ino != f.Inode) return std::string(kReplaced);
      Way.emplace_back(&f, std::move(fd));
    }
    Reached = &listed;
  }
  Path = DirectoryOf(path);
  return std::nullopt;
}

namespace {

TProblem OpenInputAt(int dirFd, const char* name, const TInputRules& rules, TInput& input) {
  // Not blocking on a FIFO without a writer, nor taking a terminal.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                    (rules.FollowLinks ? 0 : O_NOFOLLOW);
  input.Owned.Reset(RetryOnInterrupt([&] { return openat(dirFd, name, flags); }));
  if (!input.Owned) {
    if (errno == ELOOP && !rules.FollowLinks) return "is a symbolic link (use -f to follow it)";
    return DescribeErrno(errno);
  }
  input.Fd = input.Owned.Get();
  if (fstat(input.Fd, &input.Info) != 0) return DescribeErrno(errno);
  if (S_ISDIR(input.Info.st_mode)) return "is a directory";
  if (!rules.AllowLinked && S_ISREG(input.Info.st_mode) && input.Info.st_nlink > 1)
    return "has other links (use -f to take it anyway)";
  // A FIFO keeps the flag until WaitForWriter; reads of a regular file
  // never wait, whatever the flag says.
  if (!S_ISREG(input.Info.st_mode) && !S_ISFIFO(input.Info.st_mode)) {
    const int status = fcntl(input.Fd, F_GETFL);
    if (status >= 0) fcntl(input.Fd, F_SETFL, status & ~O_NONBLOCK);
  }
  return std::nullopt;
}

}  // namespace

TProblem OpenInput(const std::string& path, const TInputRules& rules, TInput& input) {
  return OpenInputAt(AT_FDCWD, path.c_str(), rules, input);
}

TProblem OpenInput(TFolder& folder, const std::string& path, const TInputRules& rules,
                   TInput& input) {
  const std::string name = BaseName(path);
  if (name.empty()) return OpenInput(path, rules, input);  // "dir/" names the folder itself
  const int dirFd = folder.Of(path);
  if (dirFd < 0) return DescribeErrno(errno);
  return OpenInputAt(dirFd, name.c_str(), rules, input);
}

TProblem RemoveFile(TFolder& folder, const std::string& path, const struct stat& read,
                    bool followLinks) {
  const int dirFd = folder.Of(path);
  const std::string name = BaseName(path);
  struct stat now;
  if (dirFd < 0 || fstatat(dirFd, name.c_str(), &now, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0 ||
      now.st_dev != read.st_dev || now.st_ino != read.st_ino)
    return "is another file now, not removed";
  if (unlinkat(dirFd, name.c_str(), 0) != 0) return "cannot remove: " + DescribeErrno(errno);
  return std::nullopt;
}

TProblem WaitForWriter(TInput& input) {
  if (!S_ISFIFO(input.Info.st_mode)) return std::nullopt;
  // A reader that came first sees neither data nor an end until a writer
  // has come: poll() waits for one, and for one that has come and gone.
  pollfd ready{input.Fd, POLLIN, 0};
  if (RetryOnInterrupt([&] { return poll(&ready, 1, -1); }) < 0) return DescribeErrno(errno);
  const int status = fcntl(input.Fd, F_GETFL);
  if (status < 0 || fcntl(input.Fd, F_SETFL, status & ~O_NONBLOCK) != 0) return DescribeErrno(errno);
  return std::nullopt;
}

TProblem OpenStandardInput(TInput& input) {
  input.Fd = STDIN_FILENO;
  if (fstat(input.Fd, &input.Info) != 0) return DescribeErrno(errno);
  if (S_ISDIR(input.Info.st_mode)) return "is a directory";
  return std::nullopt;
}

uint64_t ReadingStart(const TInput& input) {
  if (input.Owned) return 0;
  const off_t at = lseek(input.Fd, 0, SEEK_CUR);
  return at > 0 ? static_cast<uint64_t>(at) : 0;
}

TPageBlock NewPageBlock(size_t size) {
  return TPageBlock(static_cast<uint8_t*>(std::aligned_alloc(4096, size)));
}

TProblem SpoolToTemporary(int fd, TFd& spool) {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  TFd folder(open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder)
    return "cannot open the temporary folder " + ShownName(dir) + ": " + DescribeErrno(errno);
  spool.Reset(CreateUnnamed(folder.Get(), 0600));
  if (!spool && UnnamedUnsupported(errno)) {
    std::string name;
    int slot;
    spool.Reset(CreateNamed(folder.Get(), "squeeze-spool", name, slot));
    if (spool) {
      unlinkat(folder.Get(), name.c_str(), 0);
      ForgetTemporary(slot);
    }
  }
  if (!spool) return "cannot make a file in " + ShownName(dir) + ": " + DescribeErrno(errno);
  constexpr size_t kBlock = 1 << 18;
  const TPageBlock buffer = NewPageBlock(kBlock);
  if (!buffer) return DescribeErrno(ENOMEM);
  for (;;) {
    const ssize_t got = read(fd, buffer.get(), kBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return DescribeErrno(errno);
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(spool.Get(), buffer.get() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return "cannot keep it in " + ShownName(dir) + ": " + DescribeErrno(errno);
      done += put;
    }
  }
  if (lseek(spool.Get(), 0, SEEK_SET) != 0) return DescribeErrno(errno);
  return std::nullopt;
}

TOutputFile::~TOutputFile() { DropTemporaryName(); }

void TOutputFile::DropTemporaryName() {
  if (TempName.empty()) return;
  unlinkat(Dir, TempName.c_str(), 0);
  ForgetTemporary(Slot);
  TempName.clear();
  Slot = -1;
}

TProblem TOutputFile::Open(TFolder& folder, const std::string& path, bool replace,
                           const struct stat* input) {
  Replace = replace;
  Name = BaseName(path);
  if (Name.empty() || Name == "." || Name == "..") return "is a directory";
  Dir = folder.Of(path);
  if (Dir < 0) return "directory " + ShownName(DirectoryOf(path)) + " does not exist";
  struct stat st;
  if (fstatat(Dir, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (IsSpecial(st.st_mode)) {
      // Written through, never replaced: opened without following a link,
      // and only a descriptor that still shows a special file is kept.
      File.Reset(RetryOnInterrupt([&] {
        return openat(Dir, Name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
      }));
      if (!File) return DescribeErrno(errno);
      if (fstat(File.Get(), &st) == 0 && IsSpecial(st.st_mode)) {
        Special = true;
        return std::nullopt;
      }
      File.Reset();
    }
    if (input != nullptr && st.st_dev == input->st_dev && st.st_ino == input->st_ino)
      return std::string(kOutputIsInput);
    if (!replace) return "already exists (use -f to replace it)";
  } else if (errno != ENOENT) {
    return DescribeErrno(errno);
  }
  // Read first: its first reading may wait for another thread's, which
  // changes errno.
  const mode_t mask = CreationMask();
  // An unnamed file is made with the mode it will have, which then needs
  // no change of its own in most cases; a named one stays private.
  const mode_t wanted = input != nullptr ? ModeFor(*input) : 0600;
  File.Reset(CreateUnnamed(Dir, wanted));
  Unnamed = static_cast<bool>(File);
  CreatedMode = wanted & ~mask;
  if (!File && UnnamedUnsupported(errno)) {
    File.Reset(CreateNamed(Dir, Name, TempName, Slot));
    CreatedMode = 0600 & ~mask;
    if (!File) TempName.clear();
  }
  if (!File)
    return "cannot create a file in " + ShownName(DirectoryOf(path)) + ": " + DescribeErrno(errno);
  return std::nullopt;
}

void TOutputFile::CopyMetadata(const struct stat& from, int fromFd) {
  if (Special) return;
  mode_t mode = ModeFor(from);
  // What comes through a pipe has no owner or times of a file to keep.
  if (!S_ISREG(from.st_mode)) {
    if (mode != CreatedMode) (void)fchmod(File.Get(), mode);
    return;
  }
  // Best effort, as with the peers: a file system without owners keeps
  // the defaults. A group that cannot be kept gets no access. A new file
  // mostly has them already, and looking costs far less than a change.
  struct stat made;
  const bool owned = fstat(File.Get(), &made) == 0 && made.st_uid == from.st_uid &&
                     made.st_gid == from.st_gid;
  if (!owned && fchown(File.Get(), from.st_uid, from.st_gid) != 0 &&
      fchown(File.Get(), static_cast<uid_t>(-1), from.st_gid) != 0)
    mode &= 0700;
  mode_t current = CreatedMode;
  CopyAttributes(fromFd, File.Get(), mode, current);
  if (mode != current) (void)fchmod(File.Get(), mode);
  const struct timespec times[2] = {from.st_atim, from.st_mtim};
  (void)futimens(File.Get(), times);
}

TProblem TOutputFile::Commit() {
  if (Special) return std::nullopt;
  TProblem problem = Unnamed ? LinkUnnamed() : RenameTemporary();
  DropTemporaryName();
  return problem;
}

TProblem TOutputFile::LinkUnnamed() {
  if (LinkIntoPlace(File.Get(), Dir, Name.c_str()) == 0) return std::nullopt;
  if (errno != EEXIST) return "cannot create: " + DescribeErrno(errno);
  if (!Replace) return "already exists (use -f to replace it)";
  // Replacing: a private name first, then one rename over the old file.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    TempName = TemporaryName(Name);
    if (MakeTemporary(Dir, TempName.c_str(), Slot,
                      [&] { return LinkIntoPlace(File.Get(), Dir, TempName.c_str()); }) == 0)
      break;
    TempName.clear();
    if (errno != EEXIST) return "cannot create: " + DescribeErrno(errno);
  }
  if (TempName.empty()) return "cannot create: " + DescribeErrno(EEXIST);
  return RenameTemporary();
}

TProblem TOutputFile::RenameTemporary() {
  const char* from = TempName.c_str();
  const char* to = Name.c_str();
  int result = Replace ? renameat(Dir, from, Dir, to)
                        : renameat2(Dir, from, Dir, to, RENAME_NOREPLACE);
  bool linked = false;
  // File systems without the no-replace form: a new link fails as well
  // when the name is taken, and the private name then goes.
  if (result != 0 && errno == EINVAL && !Replace) {
    result = linkat(Dir, from, Dir, to, 0);
    linked = result == 0;
  }
  if (result != 0) {
    if (errno == EEXIST) return "already exists (use -f to replace it)";
    return "cannot create: " + DescribeErrno(errno);
  }
  if (!linked) {  // the private name is gone with the rename
    ForgetTemporary(Slot);
    Slot = -1;
    TempName.clear();
  }
  return std::nullopt;
}

TProblem OpenSink(TFd& sink) {
  sink.Reset(open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!sink) return "cannot open /dev/null: " + DescribeErrno(errno);
  return std::nullopt;
}

}  // namespace cli
