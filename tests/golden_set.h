// The golden set: each source NAME.bin of the data folder (tests/data) lies
// beside NAME.sqz, the packed file that packing it must give. The set is
// what the folder holds, found at run time: a new pair of files is a new
// case of every test that takes the set. Also the worked example's packed
// bytes, typed once. Shared with the Windows host, so plain C++ only.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace test {

// The names of the pairs in `folder`, without extension, in order; none
// when the folder cannot be read (which the pairs' test reports).
inline std::vector<std::string> GoldenNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::filesystem::path& path = entry.path();
    if (path.extension() == ".bin" && std::filesystem::exists(std::filesystem::path(path).replace_extension(".sqz")))
      names.push_back(path.stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The files of `folder` that belong to no pair: a source without its packed
// file, a packed file without its source, a file of another kind.
inline std::vector<std::string> UnpairedGoldenFiles(const std::string& folder) {
  std::vector<std::string> unpaired;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::filesystem::path pair = entry.path();
    const std::string extension = pair.extension().string();
    if (extension == ".bin" || extension == ".sqz")
      pair.replace_extension(extension == ".bin" ? ".sqz" : ".bin");
    if (pair == entry.path() || !std::filesystem::exists(pair))
      unpaired.push_back(entry.path().filename().string());
  }
  std::sort(unpaired.begin(), unpaired.end());
  return unpaired;
}

// "abc" packed: magic, flags (fill bits 3), checksum 96AC8C94, last entry
// 2, the counts of a, b and c, and the stream 00 01 1 filled to a byte.
inline const std::string kAbcPacked("KWZ!\x00\x30\x94\x8C\xAC\x96\x02"
                                    "a\x01\x00\x00"
                                    "b\x01\x00\x00"
                                    "c\x01\x00\x00"
                                    "\x18",
                                    24);

}  // namespace test
