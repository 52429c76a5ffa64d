// The tool run as another user (nobody), from a folder that user can
// reach. The build tree and the test's own folder may lie in a private
// folder (a home of mode 0700, a clone under `mktemp -d`, a private
// TMPDIR), where that user reaches nothing: the program, the libraries it
// loads and whatever is preloaded are copied into a folder of their own that
// is open to all, which holds the test's files too and goes at the end.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "subprocess.h"

namespace test {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

class TAnotherUser {
 public:
  // `libraries`: the shared libraries of the build that `program` loads,
  // separated by colons.
  TAnotherUser(const std::string& program, const std::string& libraries) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
      Why = "needs root and setpriv to run the tool as another user";
      return;
    }
    std::error_code error;
    for (const std::filesystem::path& base : {std::filesystem::temp_directory_path(error),
                                             std::filesystem::path("/tmp")}) {
      if (!OpenToOthers(base)) continue;
      std::string folder = (base / "squeeze-other-user-XXXXXX").string();
      if (mkdtemp(folder.data()) == nullptr) continue;
      Made.Path = folder;
      if (chmod(folder.c_str(), 0755) == 0) break;
      std::filesystem::remove_all(folder, error);
      Made.Path.clear();
    }
    if (Made.Path.empty()) {
      Why = "no folder that another user can reach: neither TMPDIR nor /tmp is open to others";
      return;
    }
    Program = Copy(program);
    std::istringstream listed(libraries);
    for (std::string library; std::getline(listed, library, ':');) Copy(library);
    // A preloaded object that the other user cannot reach would be left
    // out with a warning.
    if (const char* preload = std::getenv("LD_PRELOAD")) {
      std::string objects = preload;
      std::replace(objects.begin(), objects.end(), ':', ' ');
      std::istringstream each(objects);
      for (std::string object; each >> object;)
        Preload += (Preload.empty() ? "" : " ") + (Reachable(object) ? object : Copy(object));
    }
  }
  TAnotherUser(const TAnotherUser&) = delete;
  TAnotherUser& operator=(const TAnotherUser&) = delete;

  // Why the tool cannot be run as another user here; empty when it can.
  const std::string& Unavailable() const { return Why; }
  // A name in the folder open to all.
  std::string Path(const std::string& name) const { return Made.Path + "/" + name; }

  // The command that runs the tool with `args` as the other user, finding
  // its libraries and preloads in the folder. (Started with LD_PRELOAD
  // pointing where that user cannot reach, its first steps would warn.)
  std::vector<std::string> Command(std::vector<std::string> args) const {
    std::vector<std::string> command{"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                                     "--regid=" + std::to_string(kNogroup), "--clear-groups",
                                     "/usr/bin/env", "LD_LIBRARY_PATH=" + Made.Path};
    if (!Preload.empty()) command.push_back("LD_PRELOAD=" + Preload);
    command.push_back(Program);
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }

  TRunResult Squeeze(std::vector<std::string> args) const {
    TRunOptions options;
    options.WorkDir = Made.Path;
    if (!Preload.empty()) options.Set = {"LD_PRELOAD=" + Preload};
    return Run(Command(std::move(args)), options);
  }

 private:
  // Whether every folder from the root down to `folder` lets others through.
  static bool OpenToOthers(const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::canonical(folder, error);
    if (error) return false;
    std::filesystem::path at;
    for (const auto& part : full) {
      at /= part;
      struct stat st;
      if (stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    }
    return true;
  }
  static bool Reachable(const std::string& file) {
    struct stat st;
    return OpenToOthers(std::filesystem::path(file).parent_path()) && stat(file.c_str(), &st) == 0 &&
           (st.st_mode & S_IROTH) != 0;
  }
  // The file's content under its own name in the folder, open to all.
  std::string Copy(const std::string& file) const {
    const std::string copy = Path(std::filesystem::path(file).filename().string());
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    chmod(copy.c_str(), 0755);
    return copy;
  }

  // The folder goes with its owner, also when a copy into it fails.
  struct TFolder {
    std::string Path;
    ~TFolder() {
      std::error_code ignored;
      if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
    }
  };

  TFolder Made;
  std::string Why, Program, Preload;
};

}  // namespace test
