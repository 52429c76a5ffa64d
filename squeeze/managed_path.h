// Managed path strings as hosts pass them: a pointer to the first character,
// the 32-bit length in the four bytes before it and the 32-bit reference
// count in the four bytes before that. A negative count marks a constant.
#pragma once

#include <cstdint>

#include "file_access.h"

namespace squeeze {

// The references an export holds on its path arguments for the length of
// the call: taken in argument order on construction, dropped first argument
// first on every way out.
class THeldPaths {
 public:
  THeldPaths(const char* first, const char* second = nullptr);
  ~THeldPaths();
  THeldPaths(const THeldPaths&) = delete;
  THeldPaths& operator=(const THeldPaths&) = delete;

 private:
  const char* Paths[2];
};

// The characters and stored length of a path; a null pointer is empty.
TPathArg PathOf(const char* path);

}  // namespace squeeze
