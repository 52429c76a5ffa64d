// Managed path strings as hosts pass them: a pointer to the first character,
// the 32-bit length in the four bytes before it and the 32-bit reference
// count in the four bytes before that. A negative count marks a constant.
#pragma once

#include <cstdint>

#include "guarded_file.h"

namespace squeeze {

// The references an export holds on its path arguments for the length of
// the call: taken in argument order on construction, dropped first argument
// first on every way out.
class HeldPaths {
 public:
  HeldPaths(const char* first, const char* second = nullptr);
  ~HeldPaths();
  HeldPaths(const HeldPaths&) = delete;
  HeldPaths& operator=(const HeldPaths&) = delete;

 private:
  const char* paths_[2];
};

// The characters and stored length of a path; a null pointer is empty.
TPathArg PathOf(const char* path);

}  // namespace squeeze
