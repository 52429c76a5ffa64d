// Helpers shared by the tests: a temporary folder per test, whole-file
// reads and writes, managed path strings, generated data (generators.h).
#pragma once

#include <gtest/gtest.h>

#include <squeeze/squeeze.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "generators.h"

namespace test {

inline void WriteFile(const std::string& name, const std::string& data) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << name;
}

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool Exists(const std::string& name) { return std::filesystem::exists(name); }

// A managed path string in memory of its own, laid out as a host lays it
// out: count, length, characters, NUL.
class TManagedPath {
 public:
  explicit TManagedPath(const std::string& path, int32_t count = SQUEEZE_PATH_CONSTANT)
      : Block((SQUEEZE_PATH_BLOCK_SIZE(path.size()) + 3) / 4),
        Chars(SqueezeMakePath(Block.data(), Block.size() * 4, path.c_str(), count)) {}
  const char* Get() const { return Chars; }
  int32_t Count() const { return static_cast<int32_t>(Block[0]); }

 private:
  std::vector<uint32_t> Block;
  const char* Chars;
};

// A fresh folder for each test, removed afterwards.
class TTempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (auto& c : name)
      if (c == '/') c = '_';
    Folder = std::filesystem::temp_directory_path() /
           ("squeeze-test-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(Folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(Folder, ignored);
  }
  std::string Dir() const { return Folder.string(); }
  std::string Path(const std::string& name) const { return (Folder / name).string(); }

 private:
  std::filesystem::path Folder;
};

}  // namespace test
