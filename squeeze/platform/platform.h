// The operating-system services the packing library uses, behind one small
// interface: posix.cpp implements it on Linux, win32.cpp on Windows.
//
// Every failure is reported as a Windows error number (2 file not found,
// 3 path not found, 5 access denied, 112 disk full, ...), so that the fatal
// run-time error shows the same number on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace squeeze::platform {

#if defined(_WIN32)
using TFileHandle = void*;
inline constexpr size_t kMaxPathLength = 259;
#else
using TFileHandle = int;
inline constexpr size_t kMaxPathLength = 4095;
#endif

// Error numbers the platform layer gives for its own refusals.
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorFilenameTooLong = 206;

// What one query of an open file tells: its type, its size and which file
// it is. Known is false when the query failed; nothing else is then true.
struct TFileFacts {
  bool Known;
  bool Regular;     // a file on a disk, not a pipe, device or folder
  uint64_t Size;    // meaningful for a regular file
  uint64_t Device;  // with Index, the file's identity: equal for every
  uint64_t Index;   // handle and every name of one file
};

// Each returns 0 on success or the error number.
// Read access, shared; `facts` tells what the file was when it was opened.
uint32_t OpenExisting(const char* name, TFileHandle* handle, TFileFacts* facts);
uint32_t CreateOrTruncate(const char* name, TFileHandle* handle);
uint32_t ReadSome(TFileHandle handle, void* buffer, size_t count, size_t* done);  // one request
// One request for up to count bytes from `offset` of a regular file, on any
// thread at once; the file position is not used (Windows moves it).
uint32_t ReadSomeAt(TFileHandle handle, void* buffer, size_t count, uint64_t offset, size_t* done);
uint32_t WriteSome(TFileHandle handle, const void* buffer, size_t count, size_t* done);
// One query of the open file (a descriptor the host handed over).
TFileFacts QueryFacts(TFileHandle handle);
// Moves the file position to the first byte.
uint32_t SeekToStart(TFileHandle handle);
// Moves the file position back by `count` bytes.
uint32_t SeekBack(TFileHandle handle, uint64_t count);
// The file position, or false where the file has none (a pipe).
bool QueryPosition(TFileHandle handle, uint64_t* position);

// Asks the file system to set aside room for `length` bytes from `offset`
// on without changing the file's size, so that writes there find it ready.
// A hint: false where the file cannot have room set aside (then nothing
// changed); writes behave the same either way.
bool ReserveRoom(TFileHandle handle, uint64_t offset, uint64_t length);
// Gives back room set aside past the end of the file; its size stays.
void ReleaseRoomPastEnd(TFileHandle handle);
uint32_t CloseHandle(TFileHandle handle);

// True when `name` names the file that `facts` describe (by device and file
// index, so any spelling or link of it counts). False when `name` does not
// exist or cannot be examined, or the facts are not known.
bool NamesFile(const TFileFacts& facts, const char* name);

// The calling thread's I/O result, or nullptr when its storage cannot be
// set up.
uint32_t* ThreadIoResult();

#if !defined(_WIN32)
// The operating system's own code (errno) behind the calling thread's last
// failure in this layer.
int LastSystemError();
#endif

// Shows the fatal run-time error's message and ends the process with status.
[[noreturn]] void ShowMessageAndExit(const char* message, uint32_t status);

#if defined(_WIN32)
// The loader's notifications (DllMain). The per-thread I/O result lives in
// a thread-local storage slot taken when the library loads; a thread gets
// its block when it starts, or on first use if it ran before the load.
// POSIX needs none of this: its I/O result is a thread_local.
bool AttachProcess();  // false when the slot or the loading thread's block cannot be had
void AttachThread();
void DetachThread();
void DetachProcess();

// Shows a message as the fatal run-time error does, without ending the process.
void ShowMessage(const char* message);
#endif

}  // namespace squeeze::platform
