// The file checks the tool makes before it calls the library, and the
// temporary files it writes into: a result is written beside its final
// name and renamed into place only once it is complete and correct, so a
// failure (or an interruption, or the library's fatal error) never leaves
// a partial file under the final name.
#pragma once

#include <optional>
#include <string>

namespace cli {

// The cause in plain words, or nothing when the check passes.
using Problem = std::optional<std::string>;

enum class InputKind { RegularFile, AnyButDirectory };

// The input exists, is readable and of the kind the command needs.
Problem CheckInput(const std::string& path, InputKind kind);

// The output's directory exists; the output is not a directory and, unless
// force is set, does not exist.
Problem CheckOutput(const std::string& path, bool force);

// Both names lead to one file (device and inode, by any spelling or link).
bool SameFile(const std::string& a, const std::string& b);

// Both files hold the same bytes.
bool SameContent(const std::string& a, const std::string& b);

// Gives `to` the permission bits and times of `from`, as packers do.
void CopyMetadata(const std::string& from, const std::string& to);

// An empty file created beside `finalName` (or in the temporary directory
// when the directory of `finalName` is not writable and nearby is false).
// It is removed when the object ends, when the process exits (also through
// the library's fatal error) or on SIGINT, SIGTERM and SIGHUP - unless it
// was committed.
class TempFile {
 public:
  TempFile(const std::string& finalName, bool nearbyOnly);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  Problem Error() const { return error_; }
  const std::string& Name() const { return name_; }

  // Renames the file to finalName; replaces an existing file only when
  // replace is set.
  Problem CommitAs(const std::string& finalName, bool replace);

 private:
  std::string name_;
  Problem error_;
  int slot_ = -1;
};

// errno in plain words, as "permission denied".
std::string DescribeErrno(int error);

}  // namespace cli
