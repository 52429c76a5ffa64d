#include "guarded_file.h"

#include <algorithm>
#include <cstring>

namespace squeeze {
namespace {

uint32_t CodeAddress(void* address) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

uint32_t& IoResult() {
  uint32_t* slot = platform::ThreadIoResult();
  if (slot == nullptr) RunError(kErrorNoThreadStorage, CodeAddress(__builtin_return_address(0)));
  return *slot;
}

// Stores a failure (never 0) and checks it at once: nothing runs in between.
[[noreturn]] void Fail(uint32_t number) {
  IoResult() = number;
  HaltOnError();
  __builtin_unreachable();
}

void CopyName(TGuardedFile& file, TPathArg path) {
  // Refused before anything is copied: the name buffer holds no more.
  if (path.Length > platform::kMaxPathLength) Fail(platform::kErrorFilenameTooLong);
  // An empty name has no file behind it (no standard handles are used).
  if (path.Length == 0) Fail(platform::kErrorPathNotFound);
  std::memcpy(file.Name, path.Chars, path.Length);
  file.Name[path.Length] = '\0';
}

void Open(TGuardedFile& file, TPathArg path,
          uint32_t (*open)(const char*, platform::FileHandle*)) {
  CopyName(file, path);
  if (const uint32_t error = open(file.Name, &file.Handle); error != 0) Fail(error);
  file.IsOpen = true;
}

void RequireOpen(const TGuardedFile& file) {
  if (!file.IsOpen) Fail(kErrorFileNotOpen);
}

// Room is set aside from this size on, this much at a time: writes into it
// cost the file system a third less, and small files are left alone.
constexpr uint64_t kReserveFrom = uint64_t{1} << 20;
constexpr uint64_t kReserveStep = uint64_t{4} << 20;

void ReserveAhead(TGuardedFile& file, size_t count) {
  const uint64_t end = file.Written + count;
  if (!file.Reserving || end <= file.Reserved || end <= kReserveFrom) return;
  const uint64_t from = std::max(file.Reserved, file.Written);
  const uint64_t length = (end - from + kReserveStep - 1) / kReserveStep * kReserveStep;
  file.Reserving = platform::ReserveRoom(file.Handle, from, length);
  // A refusal may still have set some of the room aside (a disk that fills
  // up on the way): closing gives back whatever is past the end.
  file.Reserved = from + length;
}

}  // namespace

void OpenRead(TGuardedFile& file, TPathArg path) { Open(file, path, platform::OpenExisting); }

void OpenWrite(TGuardedFile& file, TPathArg path) {
  Open(file, path, platform::CreateOrTruncate);
  file.Reserving = true;
  file.Written = file.Reserved = 0;
}

void ReadBytes(TGuardedFile& file, void* buffer, size_t count) {
  RequireOpen(file);
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    size_t done = 0;
    if (const uint32_t error = platform::ReadSome(file.Handle, bytes, count, &done); error != 0)
      Fail(error);
    if (done == 0) Fail(kErrorReadPastEnd);
    bytes += done;
    count -= done;
  }
}

size_t ReadBlock(TGuardedFile& file, void* buffer, size_t capacity) {
  RequireOpen(file);
  size_t done = 0;
  if (const uint32_t error = platform::ReadSome(file.Handle, buffer, capacity, &done); error != 0)
    Fail(error);
  return done;
}

void WriteBytes(TGuardedFile& file, const void* buffer, size_t count) {
  RequireOpen(file);
  ReserveAhead(file, count);
  file.Written += count;
  auto* bytes = static_cast<const unsigned char*>(buffer);
  while (count > 0) {
    size_t done = 0;
    if (const uint32_t error = platform::WriteSome(file.Handle, bytes, count, &done); error != 0)
      Fail(error);
    if (done == 0) Fail(kErrorShortWrite);
    bytes += done;
    count -= done;
  }
}

uint64_t GetFileLength(TGuardedFile& file) {
  RequireOpen(file);
  uint64_t size = 0;
  if (const uint32_t error = platform::QuerySize(file.Handle, &size); error != 0) Fail(error);
  return size;
}

void CloseFile(TGuardedFile& file) {
  RequireOpen(file);
  if (file.Reserved > file.Written) platform::ReleaseRoomPastEnd(file.Handle);
  file.Reserved = 0;
  file.IsOpen = false;
  if (const uint32_t error = platform::CloseHandle(file.Handle); error != 0) Fail(error);
}

bool IsSameFile(const TGuardedFile& file, TPathArg path) {
  if (path.Length == 0 || path.Length > platform::kMaxPathLength) return false;
  char name[platform::kMaxPathLength + 1];
  std::memcpy(name, path.Chars, path.Length);
  name[path.Length] = '\0';
  return platform::NamesSameFile(file.Handle, name);
}

__attribute__((noinline)) void HaltOnError() {
  const uint32_t number = IoResult();
  if (number != 0) RunError(number, CodeAddress(__builtin_return_address(0)));
}

__attribute__((noinline)) void HaltOutOfMemory() {
  RunError(kErrorOutOfMemory, CodeAddress(__builtin_return_address(0)));
}

void FormatRunError(char (&message)[30], uint32_t number, uint32_t address) {
  std::memcpy(message, "Runtime error     at 00000000", 30);
  uint32_t n = number & 0xFF;
  int at = 16;  // character 17, counted from 1
  do {
    message[at--] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  at = 28;  // character 29
  for (uint32_t a = address; a != 0; a >>= 4) message[at--] = "0123456789ABCDEF"[a & 0xF];
}

void RunError(uint32_t number, uint32_t address) {
  char message[30];
  FormatRunError(message, number, address);
  platform::ShowMessageAndExit(message, number & 0xFF);
}

}  // namespace squeeze
