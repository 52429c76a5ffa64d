#include "managed_path.h"

#include <atomic>
#include <cstring>

namespace squeeze {
namespace {

std::atomic_ref<int32_t> CountOf(const char* path) {
  // The count lies in the host's block; hosts lay it out 4-byte aligned.
  auto* count = reinterpret_cast<int32_t*>(const_cast<char*>(path) - 8);
  return std::atomic_ref<int32_t>(*count);
}

void TakeReference(const char* path) {
  if (path == nullptr) return;
  auto count = CountOf(path);
  if (count.load(std::memory_order_relaxed) >= 0) count.fetch_add(1);
}

void DropReference(const char* path) {
  if (path == nullptr) return;
  auto count = CountOf(path);
  // A block whose count reaches zero stays with the host: the library frees
  // no memory that it did not allocate.
  if (count.load(std::memory_order_relaxed) > 0) count.fetch_sub(1);
}

}  // namespace

THeldPaths::THeldPaths(const char* first, const char* second) : Paths{first, second} {
  TakeReference(first);
  TakeReference(second);
}

THeldPaths::~THeldPaths() {
  DropReference(Paths[0]);
  DropReference(Paths[1]);
}

TPathArg PathOf(const char* path) {
  if (path == nullptr) return {nullptr, 0};
  int32_t length;
  std::memcpy(&length, path - 4, sizeof length);
  // A negative length cannot be a path: let it fail as one too long.
  return {path, static_cast<uint32_t>(length)};
}

}  // namespace squeeze
