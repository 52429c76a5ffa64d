// The tool's files: it opens and creates them itself and hands the library
// descriptors only, so no name is looked up twice.
//
// An output that is a new file is created without a name (or, where the
// file system cannot do that, under a private temporary name made
// exclusively) and reached only through its descriptor; its mode, owner and
// times are set through the descriptor, and it gets its final name only once
// it is complete and correct, never replacing what appeared meanwhile unless
// forced. An output that already exists as a device, FIFO or socket is
// written through instead. Every way out (an error, a signal) leaves no
// temporary name behind.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

// The cause in plain words, or nothing when all went well.
using TProblem = std::optional<std::string>;

// What TOutputFile::Open says when the output is the input by another name.
inline constexpr std::string_view kOutputIsInput = "the output is the input itself";

// errno in plain words, as "permission denied".
std::string DescribeErrno(int error);

// An open file descriptor, closed when its owner ends.
class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : Fd(fd) {}
  ~TFd() { Reset(); }
  TFd(TFd&& other) noexcept : Fd(other.Release()) {}
  TFd& operator=(TFd&& other) noexcept;
  int Get() const { return Fd; }
  explicit operator bool() const { return Fd >= 0; }
  int Release();
  void Reset(int fd = -1);

 private:
  int Fd = -1;
};

// A folder as -r listed it: where it lies (below its parent, or for the
// folder named on the command line, by that name) and which folder it was.
struct TListedFolder {
  std::shared_ptr<const TListedFolder> Parent;  // none for the folder named
  std::string Name;
  bool FollowLink = false;  // the folder named may be a link to one (-f)
  dev_t Device = 0;
  ino_t Inode = 0;
};

// The folder that a worker's last file was in, kept open for the next: a
// batch names its files folder by folder, so a folder is looked up once for
// its files, not once for each. A file and the output made beside it are
// both reached through it, so the output lands beside the file that was
// read even when names change meanwhile; the batch goes on in the folder as
// it found it.
class TFolder {
 public:
  // The folder that `path` names a file in (its part before the last
  // slash, else the current folder): a descriptor that stays valid until
  // the next call, or -1 with errno set.
  int Of(const std::string& path);

  // The folder that -r listed the file `path` in, reached again from the
  // folder named down, each one below its parent's descriptor without
  // following a link and only while it is the very folder listed; Of()
  // then gives it for the files in it. The folders above it stay open for
  // the next file's way.
  TProblem Reach(const TListedFolder& listed, const std::string& path);

 private:
  int Current() const;

  std::string Path;
  TFd Fd;
  // The way down to the folder reached last, from the folder named.
  std::vector<std::pair<const TListedFolder*, TFd>> Way;
  const TListedFolder* Reached = nullptr;  // while Of() gives the end of Way
};

struct TInput {
  TFd Owned;        // empty for standard input
  int Fd = -1;
  struct stat Info {};
};

struct TInputRules {
  bool FollowLinks = false;  // else a symbolic link is refused
  bool AllowLinked = false;  // else a file with other hard links is refused
};

// Opens a named input for reading; a folder is refused. A FIFO is opened
// without waiting for a writer, so that refusing it cannot hang. With a
// folder, the input is reached through it.
TProblem OpenInput(const std::string& path, const TInputRules& rules, TInput& input);
TProblem OpenInput(TFolder& folder, const std::string& path, const TInputRules& rules,
                   TInput& input);

// Removes the file that `path` names, in the folder that `folder` holds
// for it, only while that name still leads to the file `read` (by device
// and inode; through a link only when `followLinks`).
TProblem RemoveFile(TFolder& folder, const std::string& path, const struct stat& read,
                    bool followLinks);

// Before a named FIFO is read: waits until a writer has opened it (it may
// be gone again), so that reads do not find the end at once, and makes
// reads wait for data.
TProblem WaitForWriter(TInput& input);

// Memory for reads that starts on a page, freed with its owner: the
// system copies file data into a block that does not at a fraction of the
// speed.
struct TFreePages {
  void operator()(uint8_t* block) const { std::free(block); }
};
using TPageBlock = std::unique_ptr<uint8_t[], TFreePages>;
// `size` bytes (a multiple of 4096), or null without the memory.
TPageBlock NewPageBlock(size_t size);

// Standard input as an input.
TProblem OpenStandardInput(TInput& input);

// Where reading a regular input begins: the start of a file the tool
// opened, where standard input stands.
uint64_t ReadingStart(const TInput& input);

// A regular file with the bytes of `fd` from where it stands to its end,
// made without a name in the temporary directory ($TMPDIR, else /tmp) and
// standing at its start.
TProblem SpoolToTemporary(int fd, TFd& spool);

class TOutputFile {
 public:
  TOutputFile() = default;
  ~TOutputFile();  // discards what was not committed
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  // Opens the output named `path`, in the folder that `folder` holds for
  // it, which must outlive the output. An existing file, link or folder
  // under that name is refused ("already exists") unless `replace`; a
  // folder always. `input`, when given, may not be the output itself.
  TProblem Open(TFolder& folder, const std::string& path, bool replace, const struct stat* input);

  int Fd() const { return File.Get(); }
  // True for an existing device, FIFO or socket, which is written through.
  bool WrittenThrough() const { return Special; }

  // Gives the new file the permission bits, owner, group, access ACL,
  // extended attributes and times of `from`, open as `fromFd`: setuid and
  // setgid bits never, nor the system's security labels and file
  // capabilities; where the group cannot be kept, no permissions for the
  // group and others either; where the ACL cannot be kept, the group only
  // what its own entry in it grants. From what is not a regular file (a
  // pipe), only the mode that a new file gets.
  void CopyMetadata(const struct stat& from, int fromFd);

  // Gives the new file its name.
  TProblem Commit();

 private:
  TProblem LinkUnnamed();
  TProblem RenameTemporary();
  void DropTemporaryName();

  int Dir = -1;  // borrowed from the folder
  TFd File;
  std::string Name;  // the final name within Dir
  std::string TempName;
  int Slot = -1;
  mode_t CreatedMode = 0;  // the permission bits the new file was made with
  bool Replace = false, Special = false, Unnamed = false;
};

// A descriptor that swallows what is written to it (/dev/null), opened once.
TProblem OpenSink(TFd& sink);

}  // namespace cli
