// Allocation for the library's own steps (the sequences and the frames):
// new[] that ends in the fatal run-time error 203 instead of throwing. The
// coders allocate with plain new[], whose std::bad_alloc their frame turns
// into the same error.
#pragma once

#include <cstddef>
#include <new>

#include "run_error.h"

namespace squeeze {

template <typename T>
T* AllocateOrHalt(size_t count) {
  T* block = new (std::nothrow) T[count];
  if (block == nullptr) HaltOutOfMemory();
  return block;
}

}  // namespace squeeze
