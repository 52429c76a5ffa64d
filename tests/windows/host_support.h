// A Windows host of squeeze.dll, 32-bit or 64-bit, as a program that knows
// only the DLL's file name and exports would be written: it loads the DLL,
// finds the exports by name or by ordinal, declares them itself and lays
// out the managed path strings in memory of its own. No header of the
// library is used.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

// The record PACK_DLL_ReadHeaderEx fills, as the host declares it.
struct TPackInfo {
  uint32_t Size;
  uint8_t LastSymbol;
  uint8_t FillBits;
};

// __stdcall, as WINAPI is: the 32-bit convention; x64 has only one.
using TReadHeaderExFn = void(__stdcall*)(const char* fileName, TPackInfo* info);
using TDecompressFn = uint8_t(__stdcall*)(const char* dest, const char* source);
using TCompressFn = uint8_t(__stdcall*)(const char* dest, const char* source);
using TChecksumFn = uint32_t(__stdcall*)(const char* path, uint32_t seed, uint32_t invert);

// squeeze.dll loaded with LoadLibraryA (found beside the host, where it
// finds checksum.dll in turn), its exports found by name and by ordinal.
struct TSqueeze {
  HMODULE Module = nullptr;
  TReadHeaderExFn ReadHeaderEx = nullptr;  // by name
  TDecompressFn Decompress = nullptr;
  TCompressFn Compress = nullptr;
  TReadHeaderExFn ReadHeaderExByOrdinal = nullptr;  // ordinal 1
  TDecompressFn DecompressByOrdinal = nullptr;      // ordinal 2
  TCompressFn CompressByOrdinal = nullptr;          // ordinal 3
  TChecksumFn Checksum = nullptr;                   // CRC32_Calc of checksum.dll
};

// Loads squeeze.dll; fails the test (and returns an empty TSqueeze) when
// the DLL or an export cannot be had.
TSqueeze LoadSqueeze();
void UnloadSqueeze(TSqueeze& library);

FARPROC ExportByOrdinal(HMODULE module, WORD ordinal);

// A FARPROC as the function type the host declares.
template <typename Fn>
Fn As(FARPROC proc) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

// A managed path string in a block of its own: 32-bit count, 32-bit length,
// characters, NUL, with the pointer handed over at the first character; on
// both processors the two fields are the eight bytes before it.
class TManagedPath {
 public:
  explicit TManagedPath(const std::string& path, int32_t count = -1);
  const char* Get() const { return reinterpret_cast<const char*>(Block.data()) + 8; }
  int32_t Count() const { return static_cast<int32_t>(Block[0]); }
  int32_t Length() const { return static_cast<int32_t>(Block[1]); }
  std::string Chars() const { return std::string(Get(), static_cast<size_t>(Length())); }

 private:
  std::vector<uint32_t> Block;
};

std::string ReadAll(const std::string& name);
void WriteAll(const std::string& name, const std::string& data);
bool Exists(const std::string& name);
// The folder of the host program, where squeeze.dll and data\ lie.
std::string HostFolder();
// A sample or expected file of tests\data (copied beside the host).
std::string DataFile(const std::string& name);

#if defined(__i386__)
// Calls fn with the 32-bit arguments pushed as a host pushes them (the last
// first) and returns how many bytes of them were still on the stack when fn
// returned: 0 for a function that removes its arguments itself (__stdcall).
// The low byte of fn's result goes to *result.
uint32_t BytesLeftOnStack(const void* fn, const std::vector<uint32_t>& args, uint32_t* result);
#elif defined(__x86_64__)
// Calls fn with up to three arguments in rcx, rdx and r8 and the 32 bytes
// of home space above the return address, as the x64 convention has it,
// with a mark in each register that the convention says a function keeps
// (rbx, rbp, rdi, rsi, r12 to r15, xmm6 to xmm15). Returns the names of
// those that fn changed; the low byte of its result goes to *result.
std::vector<std::string> KeptRegistersChangedBy(const void* fn, const std::vector<uint64_t>& args,
                                                uint32_t* result);
#endif

// Sends squeeze.dll's calls of MessageBoxA to a recorder that writes what
// it was shown on standard error, in the form of ExpectedMessageBox, and
// returns IDOK as a user's click would. For fatal errors in death tests.
void RecordMessageBoxes(HMODULE squeeze);
std::string ExpectedMessageBox(uint32_t number);

// A thread of the host's own (CreateThread), joined when it goes.
class TThread {
 public:
  explicit TThread(std::function<void()> body);
  ~TThread() { Join(); }
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  void Join();

 private:
  static DWORD WINAPI Run(void* self);
  std::function<void()> Body;
  HANDLE Handle = nullptr;
};

// A fresh folder in the temporary folder for each test, removed after it.
// Death tests run the test again in a child process; its folder has the
// same name and it lays out the same files.
class THostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Dir() const { return Folder; }
  std::string Path(const std::string& name) const { return Folder + "\\" + name; }

 private:
  std::string Folder;
};

// A THostTest with squeeze.dll loaded.
class TSqueezeTest : public THostTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  TSqueeze Dll;
};

}  // namespace host
