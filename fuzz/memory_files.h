// Files held in memory, and the fatal run-time error as an exception: the
// platform layer the fuzz targets link in place of the operating system's
// (memory_platform.cpp), so that one process runs millions of calls and a
// fatal run-time error is an outcome the target can check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

using TBytes = std::vector<uint8_t>;

// What ShowMessageAndExit throws in place of ending the process. Every
// owner on the way out (trees, blocks, path references) is released while
// it unwinds; files that stay open are closed by ResetFiles.
struct TFatalRunError {
  uint32_t Status;
};

// Forgets every file and closes every handle.
void ResetFiles();
void PutFile(const std::string& name, TBytes bytes);
// nullptr when no file of that name exists.
const TBytes* FindFile(const std::string& name);
size_t OpenHandleCount();
// Each read request moves at most this many bytes (0: no limit), as reads
// from pipes do, so that the callers' loops over short reads are exercised.
void SetReadLimit(size_t bytes);

}  // namespace fuzz
