// The platform layer on Windows: the file API with GetLastError's numbers
// as they come, the message box and process exit of the fatal run-time
// error, and the per-thread I/O result in a thread-local storage slot.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>

#include "platform.h"

namespace squeeze::platform {
namespace {

// Taken at process attach, before any call can run, and released at
// process detach: every thread reads it without a lock.
DWORD g_io_slot = TLS_OUT_OF_INDEXES;

// A thread's I/O result: a zeroed 8-byte block of its own.
constexpr SIZE_T kIoBlockSize = 8;

bool GiveThreadItsBlock() {
  void* block = LocalAlloc(LPTR, kIoBlockSize);
  if (block == nullptr) return false;
  if (!TlsSetValue(g_io_slot, block)) {
    LocalFree(block);
    return false;
  }
  return true;
}

void FreeThreadBlock() {
  if (g_io_slot == TLS_OUT_OF_INDEXES) return;
  if (void* block = TlsGetValue(g_io_slot); block != nullptr) {
    TlsSetValue(g_io_slot, nullptr);
    LocalFree(block);
  }
}

// Other processes may go on reading and writing the file meanwhile.
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

uint32_t Open(const char* name, DWORD access, DWORD disposition, TFileHandle* handle) {
  HANDLE opened = CreateFileA(name, access, kShareReadWrite, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return GetLastError();
  *handle = opened;
  return 0;
}

// Only a file on a disk tells its size and identity; of any other kind of
// handle (a pipe, a console) nothing is known.
TFileFacts FactsOf(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return {};
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return {};
  return {true, (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
          uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow, info.dwVolumeSerialNumber,
          uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

// One request moves at most a DWORD's worth; the callers repeat it.
DWORD RequestSize(size_t count) { return static_cast<DWORD>(std::min<size_t>(count, MAXDWORD)); }

}  // namespace

uint32_t OpenExisting(const char* name, TFileHandle* handle, TFileFacts* facts) {
  const uint32_t error = Open(name, GENERIC_READ, OPEN_EXISTING, handle);
  if (error == 0) *facts = FactsOf(*handle);
  return error;
}

uint32_t CreateOrTruncate(const char* name, TFileHandle* handle) {
  return Open(name, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, handle);
}

uint32_t ReadSome(TFileHandle handle, void* buffer, size_t count, size_t* done) {
  DWORD got = 0;
  if (!ReadFile(handle, buffer, RequestSize(count), &got, nullptr)) return GetLastError();
  *done = got;
  return 0;
}

uint32_t ReadSomeAt(TFileHandle handle, void* buffer, size_t count, uint64_t offset, size_t* done) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(handle, buffer, RequestSize(count), &got, &at)) {
    const DWORD error = GetLastError();
    if (error != ERROR_HANDLE_EOF) return error;
  }
  *done = got;
  return 0;
}

uint32_t WriteSome(TFileHandle handle, const void* buffer, size_t count, size_t* done) {
  DWORD put = 0;
  if (!WriteFile(handle, buffer, RequestSize(count), &put, nullptr)) return GetLastError();
  *done = put;
  return 0;
}

TFileFacts QueryFacts(TFileHandle handle) { return FactsOf(handle); }

uint32_t SeekToStart(TFileHandle handle) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) return GetLastError();
  return 0;
}

uint32_t SeekBack(TFileHandle handle, uint64_t count) {
  LARGE_INTEGER back{};
  back.QuadPart = -static_cast<LONGLONG>(count);
  if (!SetFilePointerEx(handle, back, nullptr, FILE_CURRENT)) return GetLastError();
  return 0;
}

bool QueryPosition(TFileHandle handle, uint64_t* position) {
  LARGE_INTEGER none{}, at;
  if (GetFileType(handle) != FILE_TYPE_DISK || !SetFilePointerEx(handle, none, &at, FILE_CURRENT))
    return false;
  *position = static_cast<uint64_t>(at.QuadPart);
  return true;
}

// No room is set aside on Windows: the call that would do it is newer than
// some of the systems whose hosts load this library.
bool ReserveRoom(TFileHandle, uint64_t, uint64_t) { return false; }

void ReleaseRoomPastEnd(TFileHandle) {}

uint32_t CloseHandle(TFileHandle handle) {
  if (!::CloseHandle(handle)) return GetLastError();
  return 0;
}

bool NamesFile(const TFileFacts& facts, const char* name) {
  if (!facts.Known) return false;
  // No data access, so no sharing conflict with anyone who has it open;
  // backup semantics let a folder be examined too.
  HANDLE named = CreateFileA(name, 0, kShareReadWrite | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION named_file;
  const bool same = GetFileInformationByHandle(named, &named_file) &&
                    named_file.dwVolumeSerialNumber == facts.Device &&
                    (uint64_t{named_file.nFileIndexHigh} << 32 | named_file.nFileIndexLow) ==
                        facts.Index;
  ::CloseHandle(named);
  return same;
}

uint32_t* ThreadIoResult() {
  if (g_io_slot == TLS_OUT_OF_INDEXES) return nullptr;
  // A thread that ran before the load has no block yet: it gets one now.
  if (TlsGetValue(g_io_slot) == nullptr && !GiveThreadItsBlock()) return nullptr;
  return static_cast<uint32_t*>(TlsGetValue(g_io_slot));
}

void ShowMessage(const char* message) { MessageBoxA(nullptr, message, "Error", MB_OK); }

void ShowMessageAndExit(const char* message, uint32_t status) {
  ShowMessage(message);
  ExitProcess(status);
}

bool AttachProcess() {
  g_io_slot = TlsAlloc();
  if (g_io_slot == TLS_OUT_OF_INDEXES) return false;
  if (GiveThreadItsBlock()) return true;
  TlsFree(g_io_slot);
  g_io_slot = TLS_OUT_OF_INDEXES;
  return false;
}

// A block that cannot be had here is asked for again on first use, where
// its lack is the fatal run-time error 226.
void AttachThread() {
  if (g_io_slot != TLS_OUT_OF_INDEXES) GiveThreadItsBlock();
}

void DetachThread() { FreeThreadBlock(); }

void DetachProcess() {
  FreeThreadBlock();
  if (g_io_slot != TLS_OUT_OF_INDEXES) TlsFree(g_io_slot);
  g_io_slot = TLS_OUT_OF_INDEXES;
}

}  // namespace squeeze::platform
