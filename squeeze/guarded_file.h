// Guarded file access: the only way the packing library reaches a file.
//
// No file failure ever comes back to the packing logic. Each operation
// stores a failure in the calling thread's I/O result and checks it at once
// (HaltOnError); a nonzero result is the fatal run-time error, which shows
// "Runtime error NNN at XXXXXXXX" and ends the process with exit status NNN.
//
// Nothing is buffered here: each operation is one request to the operating
// system (ReadBytes and WriteBytes repeat it only when the system moves
// fewer bytes than asked), so every byte handed to WriteBytes is in the file
// when it returns, and the callers choose the block sizes. Besides, a large
// destination has room set aside ahead of its writes, a hint to the file
// system whose refusal changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace squeeze {

// Error numbers of guarded file access that come from the library itself.
inline constexpr uint32_t kErrorReadPastEnd = 100;
inline constexpr uint32_t kErrorShortWrite = 101;
inline constexpr uint32_t kErrorFileNotOpen = 103;
inline constexpr uint32_t kErrorOutOfMemory = 203;
inline constexpr uint32_t kErrorNoThreadStorage = 226;

// A path as the host passed it: its characters and its stored length.
struct TPathArg {
  const char* Chars;  // nullptr for the empty string
  uint32_t Length;
};

struct TGuardedFile {
  platform::FileHandle Handle{};
  bool IsOpen = false;
  char Name[platform::kMaxPathLength + 1] = {};
  // A file opened for writing has room set aside ahead of its writes, a
  // step at a time once it has grown past the first; what is left past its
  // end is given back when it is closed.
  bool Reserving = false;
  uint64_t Written = 0;
  uint64_t Reserved = 0;
};

void OpenRead(TGuardedFile& file, TPathArg path);
void OpenWrite(TGuardedFile& file, TPathArg path);
// Reads exactly count bytes; the end of the file before that is error 100.
void ReadBytes(TGuardedFile& file, void* buffer, size_t count);
// Reads up to capacity bytes; 0 only at the end of the file.
size_t ReadBlock(TGuardedFile& file, void* buffer, size_t capacity);
// Writes all count bytes.
void WriteBytes(TGuardedFile& file, const void* buffer, size_t count);
uint64_t GetFileLength(TGuardedFile& file);
void CloseFile(TGuardedFile& file);

// True when path names the file that `file` has open (any spelling or link).
bool IsSameFile(const TGuardedFile& file, TPathArg path);

// The fatal run-time error if the calling thread's I/O result is nonzero.
void HaltOnError();

// Ends the process with the fatal run-time error `number` (reduced to its
// low 8 bits); `address` is the code address shown in the message.
[[noreturn]] void RunError(uint32_t number, uint32_t address);

// Writes "Runtime error NNN at XXXXXXXX" and its NUL into message.
void FormatRunError(char (&message)[30], uint32_t number, uint32_t address);

// new[] that ends in the fatal run-time error 203 instead of throwing.
template <typename T>
T* AllocateOrHalt(size_t count);

[[noreturn]] void HaltOutOfMemory();

}  // namespace squeeze

#include <new>

template <typename T>
T* squeeze::AllocateOrHalt(size_t count) {
  T* block = new (std::nothrow) T[count];
  if (block == nullptr) HaltOutOfMemory();
  return block;
}
