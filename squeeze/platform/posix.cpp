// The platform layer on POSIX systems: file descriptors, errno mapped to the
// Windows error numbers, the fatal message on standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace squeeze::platform {
namespace {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorGeneralFailure = 31;  // every errno without an entry below

// Tells a missing file from a missing folder. Trailing slashes go first, then the last component:
// "/a/b/" becomes "/a/b", then "/a/", and "/a" is examined. For "/x" the root itself is examined.
bool ParentFolderExists(const char* name) {
  char path[kMaxPathLength + 1];
  // A longer name is cut here, which leaves room for the terminator in path.
  size_t length = strnlen(name, kMaxPathLength);
  std::memcpy(path, name, length);
  while (length > 1 && path[length - 1] == '/') --length;
  while (length > 0 && path[length - 1] != '/') --length;
  if (length == 0) return true;  // a name in the current folder
  if (length > 1) --length;      // drop the slash, but keep "/" itself
  path[length] = '\0';
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Set by ErrorNumber alone and not cleared by a later success, so it has meaning only after a call
// that reported failure.
thread_local int t_lastError = 0;

// Records the system's code and returns its Windows number. The code comes in as an argument
// because the stat in ParentFolderExists may change errno. The name is read only for ENOENT; calls
// that have just a handle pass an empty one.
uint32_t ErrorNumber(int error, const char* name) {
  t_lastError = error;
  switch (error) {
    case ENOENT:
      return ParentFolderExists(name) ? kErrorFileNotFound : kErrorPathNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return kErrorAccessDenied;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    // A used-up quota and a file at its size limit count as a full disk too.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrorDiskFull;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    default:
      return kErrorGeneralFailure;
  }
}

TFileFacts FactsOf(const struct stat& info) {
  return {true, S_ISREG(info.st_mode), static_cast<uint64_t>(info.st_size),
          static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

}  // namespace

uint32_t OpenExisting(const char* name, TFileHandle* handle, TFileFacts* facts) {
  int fd;
  do fd = open(name, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrorNumber(errno, name);
  struct stat info;
  *facts = {};
  // Asking the descriptor rather than the name describes the very file that was opened, even if
  // the name is replaced meanwhile. If the query fails, the open still succeeds with Known false.
  if (fstat(fd, &info) == 0) {
    // Opening a folder read-only succeeds on POSIX, so it must be turned away here, with its
    // descriptor closed. The caller sees error 5.
    if (S_ISDIR(info.st_mode)) {  // a folder is no file to read
      close(fd);
      return ErrorNumber(EISDIR, name);
    }
    *facts = FactsOf(info);
  }
  *handle = fd;
  return 0;
}

uint32_t CreateOrTruncate(const char* name, TFileHandle* handle) {
  int fd;
  // O_TRUNC empties an existing file at once, so a check that the name is not the source
  // (NamesFile) has to come before this call.
  do fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrorNumber(errno, name);
  *handle = fd;
  return 0;
}

// Success may bring fewer bytes than asked for, and 0 bytes means the end of the file. On failure
// `done` is left unset.
uint32_t ReadSome(TFileHandle handle, void* buffer, size_t count, size_t* done) {
  ssize_t got;
  do got = read(handle, buffer, count);
  while (got < 0 && errno == EINTR);
  if (got < 0) return ErrorNumber(errno, "");
  *done = static_cast<size_t>(got);
  return 0;
}

uint32_t ReadSomeAt(TFileHandle handle, void* buffer, size_t count, uint64_t offset, size_t* done) {
  ssize_t got;
  // pread leaves the shared file position alone, which is what lets several threads read through
  // one descriptor.
  do got = pread(handle, buffer, count, static_cast<off_t>(offset));
  while (got < 0 && errno == EINTR);
  if (got < 0) return ErrorNumber(errno, "");
  *done = static_cast<size_t>(got);
  return 0;
}

// A short write is a success: the caller has to go on from `done` with the rest.
uint32_t WriteSome(TFileHandle handle, const void* buffer, size_t count, size_t* done) {
  ssize_t put;
  do put = write(handle, buffer, count);
  while (put < 0 && errno == EINTR);
  if (put < 0) return ErrorNumber(errno, "");
  *done = static_cast<size_t>(put);
  return 0;
}

TFileFacts QueryFacts(TFileHandle handle) {
  struct stat info;
  return fstat(handle, &info) == 0 ? FactsOf(info) : TFileFacts{};
}

uint32_t SeekToStart(TFileHandle handle) {
  // lseek returns the new position, so anything but 0 is a failure; a pipe ends up as error 31.
  if (lseek(handle, 0, SEEK_SET) != 0) return ErrorNumber(errno, "");
  return 0;
}

uint32_t SeekBack(TFileHandle handle, uint64_t count) {
  // The cast comes before the minus so that the negation is done on a signed value. From position
  // 10 a count of 4 leads to 6; a target before the first byte fails and the position stays.
  if (lseek(handle, -static_cast<off_t>(count), SEEK_CUR) < 0) return ErrorNumber(errno, "");
  return 0;
}

// A failure here is an answer, not an error: it bypasses ErrorNumber, so LastSystemError keeps its
// earlier value.
bool QueryPosition(TFileHandle handle, uint64_t* position) {
  const off_t at = lseek(handle, 0, SEEK_CUR);
  if (at < 0) return false;
  *position = static_cast<uint64_t>(at);
  return true;
}

bool ReserveRoom(TFileHandle handle, uint64_t offset, uint64_t length) {
#if defined(__linux__)
  // Reserved blocks spare the file system its bookkeeping of delayed
  // allocation block by block while the writes come in.
  return fallocate(handle, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                   static_cast<off_t>(length)) == 0;
#else
  (void)handle, (void)offset, (void)length;
  return false;
#endif
}

void ReleaseRoomPastEnd(TFileHandle handle) {
  // Truncating to the size the file has frees the blocks past its end;
  // where that fails, the blocks stay reserved and nothing else is lost.
  struct stat info;
  // The file must not grow between the two calls, or the truncation would cut off the new bytes;
  // call this once writing is done.
  if (fstat(handle, &info) == 0 && ftruncate(handle, info.st_size) != 0) return;
}

uint32_t CloseHandle(TFileHandle handle) {
  // After EINTR the descriptor is already released on Linux: no retry.
  if (close(handle) != 0 && errno != EINTR) return ErrorNumber(errno, "");
  return 0;
}

bool NamesFile(const TFileFacts& facts, const char* name) {
  struct stat named;
  if (!facts.Known || stat(name, &named) != 0) return false;
  const TFileFacts other = FactsOf(named);
  // Both numbers are needed, since an inode number is unique only within one device.
  return other.Device == facts.Device && other.Index == facts.Index;
}

uint32_t* ThreadIoResult() {
  // Each thread starts at 0, and its pointer stays valid until that thread ends.
  thread_local uint32_t io_result = 0;
  return &io_result;
}

int LastSystemError() { return t_lastError; }

void ShowMessageAndExit(const char* message, uint32_t status) {
  char line[128];
  const size_t length = strnlen(message, sizeof line - 1);
  std::memcpy(line, message, length);
  // The newline takes the terminator's place, since write goes by length. A message of 127 or more
  // characters fills all 128 bytes.
  line[length] = '\n';
  for (size_t off = 0; off < length + 1;) {
    const ssize_t put = write(STDERR_FILENO, line + off, length + 1 - off);
    if (put < 0 && errno == EINTR) continue;
    // If standard error cannot be written, the message is given up but the process still ends.
    if (put <= 0) break;
    off += static_cast<size_t>(put);
  }
  // The parent process sees only the low 8 bits of the status: 259 arrives as 3.
  std::exit(static_cast<int>(status));
}

}  // namespace squeeze::platform
