// Fatal run-time errors of squeeze.dll, each in a child process (death
// tests): the message box the host is shown, its exit status, what is left
// on disk; and the loads that squeeze.dll refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host_support.h"

namespace host {
namespace {

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

std::string In(const std::string& dir, const std::string& name) { return dir + "\\" + name; }

// Every case writes to "dest" in its folder; packing finds it there with
// "kept" in it, unpacking finds no such file.
enum class TExport { Compress, Decompress, ReadHeaderEx };

struct TFatalCase {
  const char* Name;
  uint32_t Number;
  TExport Call;
  void (*SetUp)(const std::string& dir);
  std::string (*Source)(const std::string& dir);
  // Work done in the child just before the call.
  void (*BeforeCall)(const std::string& dir) = nullptr;
};

void Call(const TSqueeze& dll, TExport call, const std::string& dest, const std::string& source) {
  // An empty source name stands for a null pointer.
  const TManagedPath destPath(dest), sourcePath(source);
  const char* sourceArg = source.empty() ? nullptr : sourcePath.Get();
  TPackInfo info{};
  switch (call) {
    case TExport::Compress: dll.Compress(destPath.Get(), sourceArg); break;
    case TExport::Decompress: dll.Decompress(destPath.Get(), sourceArg); break;
    case TExport::ReadHeaderEx: dll.ReadHeaderEx(sourceArg, &info); break;
  }
}

void WriteSample(const std::string& dir) { WriteAll(In(dir, "source"), "some bytes to pack"); }

std::string Sample(const std::string& dir) { return In(dir, "source"); }

void WritePacked(const std::string& dir, const std::string& bytes) { WriteAll(In(dir, "packed"), bytes); }

std::string Packed(const std::string& dir) { return In(dir, "packed"); }

class FatalError : public TSqueezeTest, public ::testing::WithParamInterface<TFatalCase> {};

TEST_P(FatalError, ShowsMessageEndsProcessWithNumberAndLeavesDestination) {
  const TFatalCase& c = GetParam();
  const bool packing = c.Call == TExport::Compress;
  if (packing) WriteAll(Path("dest"), "kept");
  c.SetUp(Dir());
  EXPECT_EXIT(
      {
        RecordMessageBoxes(Dll.Module);
        if (c.BeforeCall) c.BeforeCall(Dir());
        Call(Dll, c.Call, Path("dest"), c.Source(Dir()));
      },
      ExitedWithCode(static_cast<int>(c.Number)), HasSubstr(ExpectedMessageBox(c.Number)));
  if (packing)
    EXPECT_EQ(ReadAll(Path("dest")), "kept");
  else
    EXPECT_FALSE(Exists(Path("dest")));
}

std::string PackedHeader(uint8_t lastSymbol) {
  return std::string("KWZ!\x00\x00\x94\x8C\xAC\x96", 10) + static_cast<char>(lastSymbol);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatalError,
    ::testing::Values(
        TFatalCase{"MissingSource", 2, TExport::Compress, WriteSample, [](const std::string& d) { return In(d, "missing"); }},
        TFatalCase{"MissingSourceFolder", 3, TExport::Compress, WriteSample,
                   [](const std::string& d) { return In(d, "no-folder\\source"); }},
        TFatalCase{"SourceHeldWithoutSharing", 32, TExport::Compress, WriteSample, Sample,
                   [](const std::string& d) {
                     // Held by the child's own handle until the process ends.
                     CreateFileA(Sample(d).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                  }},
        TFatalCase{"SourcePathOf260Characters", 206, TExport::Compress, WriteSample,
                   [](const std::string& d) { return d + "\\" + std::string(259 - d.size(), 'x'); }},
        TFatalCase{"NullSource", 3, TExport::Compress, WriteSample, [](const std::string&) { return std::string(); }},
        TFatalCase{"MissingPackedFile", 2, TExport::Decompress, WriteSample,
                   [](const std::string& d) { return In(d, "missing"); }},
        TFatalCase{"NullPackedFile", 3, TExport::Decompress, WriteSample, [](const std::string&) { return std::string(); }},
        TFatalCase{"TableRunsPastEndOfFile", 100, TExport::Decompress,
                   [](const std::string& d) { WritePacked(d, PackedHeader(9) + std::string(5, 'a')); }, Packed},
        TFatalCase{"HeaderCutShort", 100, TExport::ReadHeaderEx,
                   [](const std::string& d) { WritePacked(d, "KWZ!\x00"); }, Packed}),
    [](const auto& test) { return std::string(test.param.Name); });

using Fatal = TSqueezeTest;

// An empty managed string (length 0) is no file either.
TEST_F(Fatal, EmptyPathIsPathNotFound) {
  WriteAll(Path("packed"), ReadAll(DataFile("abc.sqz")));
  EXPECT_EXIT(
      {
        RecordMessageBoxes(Dll.Module);
        const TManagedPath empty("");
        const TManagedPath packed(Path("packed"));
        Dll.Decompress(empty.Get(), packed.Get());
      },
      ExitedWithCode(3), HasSubstr(ExpectedMessageBox(3)));
}

TEST_F(Fatal, UnpackingOntoFolderIsAccessDenied) {
  WriteAll(Path("packed"), ReadAll(DataFile("abc.sqz")));
  EXPECT_EXIT(
      {
        RecordMessageBoxes(Dll.Module);
        const TManagedPath folder(Dir());
        const TManagedPath packed(Path("packed"));
        Dll.Decompress(folder.Get(), packed.Get());
      },
      ExitedWithCode(5), HasSubstr(ExpectedMessageBox(5)));
}

TEST_F(Fatal, ReadOnlyDestinationIsAccessDenied) {
  WriteAll(Path("packed"), ReadAll(DataFile("abc.sqz")));
  WriteAll(Path("dest"), "kept");
  ASSERT_TRUE(SetFileAttributesA(Path("dest").c_str(), FILE_ATTRIBUTE_READONLY));
  HANDLE probe = CreateFileA(Path("dest").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    GTEST_SKIP() << "read-only files can be written here (Wine run by root)";
  }
  EXPECT_EXIT(
      {
        RecordMessageBoxes(Dll.Module);
        const TManagedPath dest(Path("dest"));
        const TManagedPath packed(Path("packed"));
        Dll.Decompress(dest.Get(), packed.Get());
      },
      ExitedWithCode(5), HasSubstr(ExpectedMessageBox(5)));
  EXPECT_EQ(ReadAll(Path("dest")), "kept");
}

// Without a display the real message box returns at once, and the process
// still ends with the error number.
TEST_F(Fatal, RealMessageBoxThenExitStatus) {
  EXPECT_EXIT(
      {
        const TManagedPath dest(Path("dest"));
        const TManagedPath missing(Path("missing"));
        Dll.Compress(dest.Get(), missing.Get());
      },
      ExitedWithCode(2), "");
  EXPECT_FALSE(Exists(Path("dest")));
}

// ------------------------------------------------------------------ threads

using FatalOnThread = THostTest;
using Threads = THostTest;

// Packs a missing file on a thread of its own, started before or after
// squeeze.dll is loaded: the thread's I/O result must be there either way.
void FailOnThread(const std::string& dir, bool startBeforeLoad) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  TSqueeze dll;
  auto body = [&] {
    WaitForSingleObject(go, INFINITE);
    const TManagedPath dest(In(dir, "dest")), missing(In(dir, "missing"));
    dll.Compress(dest.Get(), missing.Get());
  };
  std::unique_ptr<TThread> thread;
  if (startBeforeLoad) thread = std::make_unique<TThread>(body);
  dll = LoadSqueeze();
  if (dll.Module == nullptr) return;
  RecordMessageBoxes(dll.Module);
  if (!startBeforeLoad) thread = std::make_unique<TThread>(body);
  SetEvent(go);
  thread->Join();
}

TEST_F(FatalOnThread, ErrorOnThreadStartedBeforeLoad) {
  EXPECT_EXIT(FailOnThread(Dir(), true), ExitedWithCode(2), HasSubstr(ExpectedMessageBox(2)));
}

TEST_F(FatalOnThread, ErrorOnThreadStartedAfterLoad) {
  EXPECT_EXIT(FailOnThread(Dir(), false), ExitedWithCode(2), HasSubstr(ExpectedMessageBox(2)));
}

TEST_F(Threads, StartedBeforeLoadPacks) {
  WriteAll(Path("source"), "abracadabra");
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  TSqueeze dll;
  int result = -1;
  TThread early([&] {
    WaitForSingleObject(go, INFINITE);
    const TManagedPath source(Path("source")), packed(Path("packed")), unpacked(Path("unpacked"));
    result = dll.Compress(packed.Get(), source.Get()) * 10 + dll.Decompress(unpacked.Get(), packed.Get());
  });
  dll = LoadSqueeze();
  SetEvent(go);
  early.Join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadAll(Path("unpacked")), "abracadabra");
  UnloadSqueeze(dll);
  CloseHandle(go);
}

// ------------------------------------------------------------------ loading

// With every thread-local storage slot taken the library cannot keep its
// I/O results: the load fails, and the process goes on.
using LoadFailure = THostTest;

TEST_F(LoadFailure, WhenThreadStorageCannotBeHadProcessGoesOn) {
  EXPECT_EXIT(
      {
        LoadLibraryA("user32.dll");  // the message box's DLL is there already
        std::vector<DWORD> slots;
        for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;) slots.push_back(slot);
        HMODULE module = LoadLibraryA("squeeze.dll");
        const DWORD error = GetLastError();
        for (DWORD slot : slots) TlsFree(slot);
        std::fprintf(stderr, "load %s, error %lu\n", module ? "succeeded" : "failed", error);
        std::fflush(stderr);
        ExitProcess(module == nullptr ? 0 : 1);
      },
      ExitedWithCode(0), HasSubstr("load failed, error 1114"));
}

}  // namespace
}  // namespace host
