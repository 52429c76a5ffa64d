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
class Path {
 public:
  explicit Path(const char* name) : block_((SQUEEZE_PATH_BLOCK_SIZE(std::strlen(name)) + 3) / 4) {
    pointer_ = SqueezeMakePath(block_.data(), block_.size() * 4, name, SQUEEZE_PATH_CONSTANT);
  }
  operator const char*() const { return pointer_; }

 private:
  std::vector<uint32_t> block_;
  const char* pointer_;
};

// The call's outcome: its result, or the status of its fatal run-time error.
struct Outcome {
  std::optional<uint8_t> Result;
  uint32_t FatalStatus = 0;
};

template <typename Call>
Outcome Run(Call call) {
  Outcome outcome;
  try {
    outcome.Result = call();
  } catch (const FatalRunError& fatal) {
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
