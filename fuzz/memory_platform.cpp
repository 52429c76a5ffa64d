// The platform interface over files in memory. Names are exact strings (no
// folders); handles index a table of open files. A fatal run-time error is
// thrown as TFatalRunError after its message was checked.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "memory_files.h"
#include "platform/platform.h"

namespace fuzz {
namespace {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorInvalidHandle = 6;

struct TOpenFile {
  std::shared_ptr<TBytes> File;
  size_t Position;
};

// One fuzz target runs on one thread; the tables need no lock.
std::map<std::string, std::shared_ptr<TBytes>> files;
std::map<int, TOpenFile> handles;
int nextHandle = 3;
size_t readLimit = 0;

TOpenFile* Find(int handle) {
  auto it = handles.find(handle);
  return it == handles.end() ? nullptr : &it->second;
}

// A file's identity is its block of bytes.
squeeze::platform::TFileFacts FactsOf(const TBytes& file) {
  return {true, true, file.size(), 0, reinterpret_cast<uintptr_t>(&file)};
}

int Open(std::shared_ptr<TBytes> file) {
  handles[nextHandle] = TOpenFile{std::move(file), 0};
  return nextHandle++;
}

// "Runtime error NNN at XXXXXXXX", NNN right-aligned in three places.
bool IsRunErrorMessage(const char* message, uint32_t status) {
  if (std::strlen(message) != 29 || std::memcmp(message, "Runtime error ", 14) != 0 ||
      std::memcmp(message + 17, " at ", 4) != 0)
    return false;
  char number[4];
  std::snprintf(number, sizeof number, "%3u", status);
  if (std::memcmp(message + 14, number, 3) != 0) return false;
  for (int i = 21; i < 29; ++i)
    if (std::strchr("0123456789ABCDEF", message[i]) == nullptr) return false;
  return true;
}

}  // namespace

void ResetFiles() {
  files.clear();
  handles.clear();
  readLimit = 0;
}

void PutFile(const std::string& name, TBytes bytes) {
  files[name] = std::make_shared<TBytes>(std::move(bytes));
}

const TBytes* FindFile(const std::string& name) {
  auto it = files.find(name);
  return it == files.end() ? nullptr : it->second.get();
}

size_t OpenHandleCount() { return handles.size(); }

void SetReadLimit(size_t bytes) { readLimit = bytes; }

}  // namespace fuzz

namespace squeeze::platform {

using namespace fuzz;

uint32_t OpenExisting(const char* name, TFileHandle* handle, TFileFacts* facts) {
  auto it = files.find(name);
  if (it == files.end()) return kErrorFileNotFound;
  *facts = FactsOf(*it->second);
  *handle = Open(it->second);
  return 0;
}

uint32_t CreateOrTruncate(const char* name, TFileHandle* handle) {
  auto& file = files[name];
  if (file) file->clear();
  else file = std::make_shared<TBytes>();
  *handle = Open(file);
  return 0;
}

uint32_t ReadSome(TFileHandle handle, void* buffer, size_t count, size_t* done) {
  TOpenFile* open = Find(handle);
  if (open == nullptr) return kErrorInvalidHandle;
  size_t n = std::min(count, open->File->size() - std::min(open->Position, open->File->size()));
  if (readLimit != 0) n = std::min(n, readLimit);
  if (n > 0) std::memcpy(buffer, open->File->data() + open->Position, n);
  open->Position += n;
  *done = n;
  return 0;
}

uint32_t ReadSomeAt(TFileHandle handle, void* buffer, size_t count, uint64_t offset, size_t* done) {
  TOpenFile* open = Find(handle);
  if (open == nullptr) return kErrorInvalidHandle;
  const size_t at = static_cast<size_t>(std::min<uint64_t>(offset, open->File->size()));
  size_t n = std::min(count, open->File->size() - at);
  if (readLimit != 0) n = std::min(n, readLimit);
  if (n > 0) std::memcpy(buffer, open->File->data() + at, n);
  *done = n;
  return 0;
}

uint32_t WriteSome(TFileHandle handle, const void* buffer, size_t count, size_t* done) {
  TOpenFile* open = Find(handle);
  if (open == nullptr) return kErrorInvalidHandle;
  TBytes& file = *open->File;
  if (file.size() < open->Position + count) file.resize(open->Position + count);
  if (count > 0) std::memcpy(file.data() + open->Position, buffer, count);
  open->Position += count;
  *done = count;
  return 0;
}

TFileFacts QueryFacts(TFileHandle handle) {
  TOpenFile* open = Find(handle);
  return open == nullptr ? TFileFacts{} : FactsOf(*open->File);
}

uint32_t SeekToStart(TFileHandle handle) {
  TOpenFile* open = Find(handle);
  if (open == nullptr) return kErrorInvalidHandle;
  open->Position = 0;
  return 0;
}

uint32_t SeekBack(TFileHandle handle, uint64_t count) {
  TOpenFile* open = Find(handle);
  if (open == nullptr) return kErrorInvalidHandle;
  open->Position -= static_cast<size_t>(std::min<uint64_t>(count, open->Position));
  return 0;
}

bool QueryPosition(TFileHandle handle, uint64_t* position) {
  TOpenFile* open = Find(handle);
  if (open == nullptr) return false;
  *position = open->Position;
  return true;
}

int LastSystemError() { return 0; }

// Files in memory have no room to set aside.
bool ReserveRoom(TFileHandle, uint64_t, uint64_t) { return false; }

void ReleaseRoomPastEnd(TFileHandle) {}

uint32_t CloseHandle(TFileHandle handle) {
  return handles.erase(handle) == 1 ? 0 : kErrorInvalidHandle;
}

bool NamesFile(const TFileFacts& facts, const char* name) {
  auto it = files.find(name);
  return facts.Known && it != files.end() && FactsOf(*it->second).Index == facts.Index;
}

uint32_t* ThreadIoResult() {
  thread_local uint32_t io_result = 0;
  return &io_result;
}

void ShowMessageAndExit(const char* message, uint32_t status) {
  if (!IsRunErrorMessage(message, status)) {
    std::fprintf(stderr, "malformed fatal message \"%s\" for status %u\n", message, status);
    std::abort();
  }
  // The thread's I/O result never goes back to zero in a process; here the
  // process goes on, so the next call starts clean.
  *ThreadIoResult() = 0;
  throw TFatalRunError{status};
}

}  // namespace squeeze::platform
