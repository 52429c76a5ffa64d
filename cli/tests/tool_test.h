// The fixture of the tool's suites: the built program run as a child
// process, under any of its names, in a fresh folder of the test's own,
// and what that folder holds afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "subprocess.h"
#include "test_support.h"

namespace test {

// The packed file of "abc": header, three table entries, one stream byte.
inline const std::string kAbcPacked(
    "KWZ!\x00\x30\x94\x8C\xAC\x96\x02"
    "a\x01\x00\x00"
    "b\x01\x00\x00"
    "c\x01\x00\x00"
    "\x18",
    24);

// The program under one of its names: squeeze, unsqueeze, sqzcat.
inline std::string ProgramNamed(const std::string& name) {
  return (std::filesystem::path(SQUEEZE_PROGRAM).parent_path() / name).string();
}

class TToolTest : public TTempDirTest {
 protected:
  // Runs the program, in the test's folder unless `options` names another.
  TRunResult Squeeze(std::vector<std::string> args, TRunOptions options = {},
                     const std::string& program = "squeeze") const {
    args.insert(args.begin(), ProgramNamed(program));
    if (options.WorkDir.empty()) options.WorkDir = Dir();
    return test::Run(std::move(args), options);
  }
  // The names in the test's folder: shows stray temporary files too.
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Dir()))
      names.insert(entry.path().filename().string());
    return names;
  }
  // Every name below `folder` (the test's own by default) and its bytes;
  // stray temporary files show too.
  std::map<std::string, std::string> Contents(const std::string& folder = "") const {
    std::map<std::string, std::string> files;
    const std::filesystem::path root = folder.empty() ? std::filesystem::path(Dir()) : std::filesystem::path(folder);
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      const std::string name = std::filesystem::relative(e.path(), root).string();
      files[name] = e.is_regular_file() && !e.is_symlink() ? ReadFile(e.path().string())
                                                           : std::string("<not a file>");
    }
    return files;
  }
  // What the program packs `data` into, by way of a file that it then
  // removes.
  std::string Packed(const std::string& data) const {
    WriteFile(Path("packed-source"), data);
    EXPECT_EQ(Squeeze({"pack", "packed-source"}).Status, 0);
    std::string packed = ReadFile(Path("packed-source.sqz"));
    std::filesystem::remove(Path("packed-source"));
    std::filesystem::remove(Path("packed-source.sqz"));
    return packed;
  }
};

inline void ExpectNoRuntimeError(const TRunResult& r) {
  EXPECT_EQ(r.Err.find("Runtime error"), std::string::npos) << r.Err;
}

// Test parameters print as their names.
template <typename T>
  requires requires(const T& t) { t.Name; }
std::ostream& operator<<(std::ostream& out, const T& param) {
  return out << param.Name;
}

}  // namespace test
