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
enum class Export { Compress, Decompress, ReadHeaderEx };

struct FatalCase {
  const char* name;
  uint32_t number;
  Export call;
  void (*setUp)(const std::string& dir);
  std::string (*source)(const std::string& dir);
  // Work done in the child just before the call.
  void (*beforeCall)(const std::string& dir) = nullptr;
};

void Call(const Squeeze& dll, Export call, const std::string& dest, const std::string& source) {
  // An empty source name stands for a null pointer.
  const ManagedPath destPath(dest), sourcePath(source);
  const char* sourceArg = source.empty() ? nullptr : sourcePath.get();
  PackInfo info{};
  switch (call) {
    case Export::Compress: dll.Compress(destPath.get(), sourceArg); break;
    case Export::Decompress: dll.Decompress(destPath.get(), sourceArg); break;
    case Export::ReadHeaderEx: dll.ReadHeaderEx(sourceArg, &info); break;
  }
}

void WriteSample(const std::string& dir) { WriteAll(In(dir, "source"), "some bytes to pack"); }

std::string Sample(const std::string& dir) { return In(dir, "source"); }

void WritePacked(const std::string& dir, const std::string& bytes) { WriteAll(In(dir, "packed"), bytes); }

std::string Packed(const std::string& dir) { return In(dir, "packed"); }

class FatalError : public SqueezeTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalError, ShowsMessageEndsProcessWithNumberAndLeavesDestination) {
  const FatalCase& c = GetParam();
  const bool packing = c.call == Export::Compress;
  if (packing) WriteAll(Path("dest"), "kept");
  c.setUp(Dir());
  EXPECT_EXIT(
      {
        RecordMessageBoxes(dll_.Module);
        if (c.beforeCall) c.beforeCall(Dir());
        Call(dll_, c.call, Path("dest"), c.source(Dir()));
      },
      ExitedWithCode(static_cast<int>(c.number)), HasSubstr(ExpectedMessageBox(c.number)));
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
        FatalCase{"MissingSource", 2, Export::Compress, WriteSample, [](const std::string& d) { return In(d, "missing"); }},
        FatalCase{"MissingSourceFolder", 3, Export::Compress, WriteSample,
                  [](const std::string& d) { return In(d, "no-folder\\source"); }},
        FatalCase{"SourceHeldWithoutSharing", 32, Export::Compress, WriteSample, Sample,
                  [](const std::string& d) {
                    // Held by the child's own handle until the process ends.
                    CreateFileA(Sample(d).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                  }},
        FatalCase{"SourcePathOf260Characters", 206, Export::Compress, WriteSample,
                  [](const std::string& d) { return d + "\\" + std::string(259 - d.size(), 'x'); }},
        FatalCase{"NullSource", 3, Export::Compress, WriteSample, [](const std::string&) { return std::string(); }},
        FatalCase{"MissingPackedFile", 2, Export::Decompress, WriteSample,
                  [](const std::string& d) { return In(d, "missing"); }},
        FatalCase{"NullPackedFile", 3, Export::Decompress, WriteSample, [](const std::string&) { return std::string(); }},
        FatalCase{"TableRunsPastEndOfFile", 100, Export::Decompress,
                  [](const std::string& d) { WritePacked(d, PackedHeader(9) + std::string(5, 'a')); }, Packed},
        FatalCase{"HeaderCutShort", 100, Export::ReadHeaderEx,
                  [](const std::string& d) { WritePacked(d, "KWZ!\x00"); }, Packed}),
    [](const auto& test) { return std::string(test.param.name); });

using Fatal = SqueezeTest;

// An empty managed string (length 0) is no file either.
TEST_F(Fatal, EmptyPathIsPathNotFound) {
  WriteAll(Path("packed"), ReadAll(DataFile("abc.sqz")));
  EXPECT_EXIT(
      {
        RecordMessageBoxes(dll_.Module);
        const ManagedPath empty("");
        const ManagedPath packed(Path("packed"));
        dll_.Decompress(empty.get(), packed.get());
      },
      ExitedWithCode(3), HasSubstr(ExpectedMessageBox(3)));
}

TEST_F(Fatal, UnpackingOntoFolderIsAccessDenied) {
  WriteAll(Path("packed"), ReadAll(DataFile("abc.sqz")));
  EXPECT_EXIT(
      {
        RecordMessageBoxes(dll_.Module);
        const ManagedPath folder(Dir());
        const ManagedPath packed(Path("packed"));
        dll_.Decompress(folder.get(), packed.get());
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
        RecordMessageBoxes(dll_.Module);
        const ManagedPath dest(Path("dest"));
        const ManagedPath packed(Path("packed"));
        dll_.Decompress(dest.get(), packed.get());
      },
      ExitedWithCode(5), HasSubstr(ExpectedMessageBox(5)));
  EXPECT_EQ(ReadAll(Path("dest")), "kept");
}

// Without a display the real message box returns at once, and the process
// still ends with the error number.
TEST_F(Fatal, RealMessageBoxThenExitStatus) {
  EXPECT_EXIT(
      {
        const ManagedPath dest(Path("dest"));
        const ManagedPath missing(Path("missing"));
        dll_.Compress(dest.get(), missing.get());
      },
      ExitedWithCode(2), "");
  EXPECT_FALSE(Exists(Path("dest")));
}

// ------------------------------------------------------------------ threads

using FatalOnThread = HostTest;
using Threads = HostTest;

// Packs a missing file on a thread of its own, started before or after
// squeeze.dll is loaded: the thread's I/O result must be there either way.
void FailOnThread(const std::string& dir, bool startBeforeLoad) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Squeeze dll;
  auto body = [&] {
    WaitForSingleObject(go, INFINITE);
    const ManagedPath dest(In(dir, "dest")), missing(In(dir, "missing"));
    dll.Compress(dest.get(), missing.get());
  };
  std::unique_ptr<Thread> thread;
  if (startBeforeLoad) thread = std::make_unique<Thread>(body);
  dll = LoadSqueeze();
  if (dll.Module == nullptr) return;
  RecordMessageBoxes(dll.Module);
  if (!startBeforeLoad) thread = std::make_unique<Thread>(body);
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
  Squeeze dll;
  int result = -1;
  Thread early([&] {
    WaitForSingleObject(go, INFINITE);
    const ManagedPath source(Path("source")), packed(Path("packed")), unpacked(Path("unpacked"));
    result = dll.Compress(packed.get(), source.get()) * 10 + dll.Decompress(unpacked.get(), packed.get());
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
using LoadFailure = HostTest;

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
