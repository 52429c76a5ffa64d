// What the fuzz targets share: managed path strings, calls that turn the
// fatal run-time error into a value, and a check that stops the run.
#pragma once

#include <squeeze/squeeze.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "memory_files.h"

namespace fuzz {

// A constant managed path string (count -1), laid out as a host lays it out.
class TPath {
 public:
  explicit TPath(const char* name) : Block((SQUEEZE_PATH_BLOCK_SIZE(std::strlen(name)) + 3) / 4) {
    Pointer = SqueezeMakePath(Block.data(), Block.size() * 4, name, SQUEEZE_PATH_CONSTANT);
  }
  operator const char*() const { return Pointer; }

 private:
  std::vector<uint32_t> Block;
  const char* Pointer;
};

// The call's outcome: its result, or the status of its fatal run-time error.
struct TOutcome {
  std::optional<uint8_t> Result;
  uint32_t FatalStatus = 0;
};

template <typename Call>
TOutcome Run(Call call) {
  TOutcome outcome;
  try {
    outcome.Result = call();
  } catch (const TFatalRunError& fatal) {
    outcome.FatalStatus = fatal.Status;
  }
  return outcome;
}

#define FUZZ_CHECK(condition)                                                      \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)

}  // namespace fuzz
