// One case through every entry point of the library, and a check that they
// agree: the exports (by managed paths), the path API, the descriptor API
// (streams of packed files among it) and the in-memory API. A case is a source's bytes for packing, or a packed
// file's bytes for unpacking and header reads; a new case is one line.
//
// They must give the same result codes, the same packed bytes, the same
// output and the same header figures, and where they fail alike (a packed
// file that ends inside its header) the same status. The exports end the
// process on a failure: a case that fails is not run through them here
// (their fatal error is the death tests' part). Unpacking the next packed
// file of a stream makes the same checks but decodes no further than the
// end its header tells: there it gives what the others give for the file
// cut at that end.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <squeeze/api.h>
#include <squeeze/squeeze.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "export_calls.h"
#include "test_support.h"

namespace test {

// Whether `got` holds the bytes of `expected`; else where they part.
inline ::testing::AssertionResult SameBytes(const std::string& got, const std::string& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  const auto at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  return ::testing::AssertionFailure() << got.size() << " bytes where " << expected.size()
                                       << " were expected, first apart at byte "
                                       << (at.first - got.begin());
}

// An open descriptor, closed on every way out.
struct TDescriptor {
  int Fd;
  explicit TDescriptor(int fd) : Fd(fd) {}
  ~TDescriptor() {
    if (Fd >= 0) close(Fd);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
};

inline int OpenIn(const std::string& name) { return open(name.c_str(), O_RDONLY | O_CLOEXEC); }
inline int OpenOut(const std::string& name) {
  return open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// What a call of the error-returning API gave: its return, its status and
// what it wrote.
struct TCallOutcome {
  int Result;
  int StatusResult;
  uint32_t Error;
  int SystemError;
  std::string Text;
  std::string Output;
};

inline TCallOutcome OutcomeOf(int result, const squeeze_status& status, std::string output) {
  return {result, status.result, status.error, status.system_error,
          status.text != nullptr ? status.text : "(null)", std::move(output)};
}

inline std::ostream& operator<<(std::ostream& out, const TCallOutcome& c) {
  return out << "result " << c.Result << " (status " << c.StatusResult << ", error " << c.Error
             << ", system error " << c.SystemError << ", \"" << c.Text << "\"), "
             << c.Output.size() << " bytes";
}

// An in-memory call into a destination of `capacity`, with guard bytes
// behind it that must stay as they were.
template <typename Call>
TCallOutcome IntoBuffer(Call call, const std::string& input, size_t capacity) {
  constexpr size_t kGuard = 64;
  std::vector<unsigned char> dest(capacity + kGuard, 0xA5);
  size_t written = SIZE_MAX;
  squeeze_status status{};
  const int result = call(dest.data(), capacity, input.data(), input.size(), &written, &status);
  EXPECT_EQ(result, result < 0 ? -static_cast<int>(status.error) : status.result);
  EXPECT_LE(written, capacity);
  EXPECT_TRUE(std::all_of(dest.begin() + capacity, dest.end(), [](unsigned char b) { return b == 0xA5; }))
      << "written past the capacity";
  return OutcomeOf(result, status,
                   std::string(dest.begin(), dest.begin() + std::min(written, capacity)));
}

// `got` of entry point `who` against `expected`, field by field.
inline void ExpectSameOutcome(const char* who, const TCallOutcome& got, const TCallOutcome& expected) {
  EXPECT_EQ(got.Result, expected.Result) << who << ": " << got;
  EXPECT_EQ(got.StatusResult, expected.StatusResult) << who << ": " << got;
  EXPECT_EQ(got.Error, expected.Error) << who << ": " << got;
  EXPECT_EQ(got.SystemError, expected.SystemError) << who << ": " << got;
  EXPECT_EQ(got.Text, expected.Text) << who << ": " << got;
  EXPECT_TRUE(SameBytes(got.Output, expected.Output)) << who << ": its output";
}

inline void ExpectSameHeader(const char* who, const squeeze_header& got, const squeeze_header& expected) {
  EXPECT_EQ(got.info.Size, expected.info.Size) << who;
  EXPECT_EQ(got.info.LastSymbol, expected.info.LastSymbol) << who;
  EXPECT_EQ(got.info.FillBits, expected.info.FillBits) << who;
  EXPECT_EQ(got.total, expected.total) << who;
  EXPECT_EQ(got.total_is_size, expected.total_is_size) << who;
  EXPECT_EQ(got.distinct, expected.distinct) << who;
  EXPECT_EQ(got.flags, expected.flags) << who;
  EXPECT_EQ(got.checksum, expected.checksum) << who;
  EXPECT_EQ(got.header_length, expected.header_length) << who;
  EXPECT_EQ(got.has_magic, expected.has_magic) << who;
}

// What unpacking a case gave, the same through every entry point.
struct TUnpacked {
  int Result;          // the result code, or minus the error number of a failure
  uint32_t Error;      // 0 unless a failure stopped the call
  bool Written;        // a destination by name was made
  std::string Output;  // what was written to it
};

// What reading a case's header gave, the same through every entry point.
struct THeaderRead {
  int Result;  // 0, or minus the error number of a failure
  uint32_t Error;
  squeeze_header Header;  // filled when Result is 0
};

// A test folder with the entry points over it.
class TEntryPointTest : public TTempDirTest {
 protected:
  // The file that holds the packed bytes of the last case unpacked or read.
  std::string CasePath() const { return Path("case.sqz"); }

  // Packs `source` through every entry point; the packed bytes.
  std::string VerifyPack(const std::string& what, const std::string& source) {
    SCOPED_TRACE(what);
    const std::string in = Path("case.source");
    WriteFile(in, source);
    RemoveOutputs();
    const uint8_t exported = Pack(Path("export.out"), in);
    const std::string packed = ReadFile(Path("export.out"));

    squeeze_status status{};
    const int result = squeeze_pack_file(Path("file.out").c_str(), in.c_str(), &status);
    const TCallOutcome byName = OutcomeOf(result, status, ReadFile(Path("file.out")));
    EXPECT_EQ(byName.Result, exported) << "the path API";
    EXPECT_EQ(byName.Error, 0u) << "the path API: " << byName;
    EXPECT_TRUE(SameBytes(byName.Output, packed)) << "the path API's packed bytes";
    ExpectSameOutcome("the descriptor API", OverDescriptors(squeeze_pack_fd, in), byName);
    ExpectSameOutcome("the in-memory API",
                      IntoBuffer(squeeze_pack_buffer, source, squeeze_pack_bound(source.size())),
                      byName);
    return packed;
  }

  // Unpacks `packed` through every entry point.
  TUnpacked VerifyUnpack(const std::string& what, const std::string& packed) {
    SCOPED_TRACE(what);
    const std::string in = CasePath();
    WriteFile(in, packed);
    RemoveOutputs();
    squeeze_status status{};
    const int result = squeeze_unpack_file(Path("file.out").c_str(), in.c_str(), &status);
    const bool written = Exists(Path("file.out"));
    const TCallOutcome byName = OutcomeOf(result, status, ReadFile(Path("file.out")));
    if (result >= 0) {
      EXPECT_EQ(Unpack(Path("export.out"), in), result) << "the exports: " << byName;
      EXPECT_EQ(Exists(Path("export.out")), written) << "the exports";
      EXPECT_TRUE(SameBytes(ReadFile(Path("export.out")), byName.Output)) << "the exports' output";
    }
    ExpectSameOutcome("the descriptor API", OverDescriptors(squeeze_unpack_fd, in), byName);
    ExpectNextAsAlone(packed, byName);
    // Room for exactly the output of a call by name; for one that gave
    // none, room for more than any packed file of this size could give.
    const size_t room = written ? byName.Output.size() : 8 * packed.size() + 64;
    ExpectSameOutcome("the in-memory API", IntoBuffer(squeeze_unpack_buffer, packed, room), byName);
    return {byName.Result, byName.Error, written, byName.Output};
  }

  // Reads the header and table of `packed` through every entry point.
  THeaderRead VerifyHeader(const std::string& what, const std::string& packed) {
    SCOPED_TRACE(what);
    const std::string in = CasePath();
    WriteFile(in, packed);
    squeeze_header byName{};
    squeeze_status status{};
    const int result = squeeze_read_header_file(in.c_str(), &byName, &status);
    const TCallOutcome nameOutcome = OutcomeOf(result, status, "");

    squeeze_header overFd{};
    {
      TDescriptor fd(OpenIn(in));
      squeeze_status fdStatus{};
      const int fdResult = squeeze_read_header_fd(fd.Fd, &overFd, &fdStatus);
      ExpectSameOutcome("the descriptor API", OutcomeOf(fdResult, fdStatus, ""), nameOutcome);
      if (fdResult == 0) {
        EXPECT_EQ(lseek(fd.Fd, 0, SEEK_CUR), off_t(overFd.header_length))
            << "the descriptor stands at the bit stream";
      }
    }
    squeeze_header inMemory{};
    squeeze_status memoryStatus{};
    const int memoryResult =
        squeeze_read_header_buffer(packed.data(), packed.size(), &inMemory, &memoryStatus);
    ExpectSameOutcome("the in-memory API", OutcomeOf(memoryResult, memoryStatus, ""), nameOutcome);
    squeeze_header measured{};
    {
      TDescriptor fd(OpenIn(in));
      squeeze_status lengthStatus{};
      uint64_t length = 12345;
      const int lengthResult = squeeze_packed_length_fd(fd.Fd, &measured, &length, &lengthStatus);
      if (packed.empty()) {  // the end of a stream, not a failure
        EXPECT_EQ(lengthResult, 0) << "the length of a packed file";
        EXPECT_EQ(length, 0u) << "the length of a packed file";
      } else {
        ExpectSameOutcome("the length of a packed file", OutcomeOf(lengthResult, lengthStatus, ""),
                          nameOutcome);
        if (lengthResult == 0) {
          ExpectSameHeader("the length of a packed file", measured, byName);
          EXPECT_GE(length, measured.header_length) << "the length of a packed file";
          EXPECT_EQ(lseek(fd.Fd, 0, SEEK_CUR), off_t(measured.header_length))
              << "the descriptor stands at the bit stream";
        }
      }
    }
    if (result == 0) {
      ExpectSameHeader("the descriptor API", overFd, byName);
      ExpectSameHeader("the in-memory API", inMemory, byName);
      TPackInfo exported;
      std::memset(&exported, 0x5A, sizeof exported);
      PACK_DLL_ReadHeaderEx(TManagedPath(in).Get(), &exported);
      EXPECT_EQ(exported.Size, byName.info.Size) << "the exports";
      EXPECT_EQ(exported.LastSymbol, byName.info.LastSymbol) << "the exports";
      EXPECT_EQ(exported.FillBits, byName.info.FillBits) << "the exports";
    }
    return {result, status.error, byName};
  }

 private:
  void RemoveOutputs() {
    for (const char* name : {"export.out", "file.out", "fd.out"})
      std::filesystem::remove(Path(name));
  }

  // squeeze_unpack_next_fd on `packed`, whose whole unpacked by name gave
  // `whole`: the same checks, so the same refusals and failures; of a file
  // that it decodes, the same where its end is not known or lies at or past
  // the end of the bytes, else what the bytes up to that end give.
  void ExpectNextAsAlone(const std::string& packed, const TCallOutcome& whole) {
    const std::string in = CasePath();
    uint64_t length = SQUEEZE_LENGTH_UNKNOWN;
    {
      TDescriptor fd(OpenIn(in));
      if (squeeze_packed_length_fd(fd.Fd, nullptr, &length, nullptr) < 0) length = SQUEEZE_LENGTH_UNKNOWN;
    }
    const bool decoded = whole.Result == SQUEEZE_UNPACK_OK || whole.Result == SQUEEZE_UNPACK_CHECKSUM_MISMATCH;
    const bool cut = decoded && length != SQUEEZE_LENGTH_UNKNOWN && length < packed.size();
    TCallOutcome expected = whole;
    if (cut) {
      WriteFile(Path("head.sqz"), packed.substr(0, length));
      std::filesystem::remove(Path("head.out"));
      squeeze_status status{};
      const int result = squeeze_unpack_file(Path("head.out").c_str(), Path("head.sqz").c_str(), &status);
      expected = OutcomeOf(result, status, ReadFile(Path("head.out")));
    }
    uint64_t consumed = 12345;
    const TCallOutcome next = OverDescriptors(
        [&](int to, int from, squeeze_status* status) {
          return squeeze_unpack_next_fd(to, from, &consumed, status);
        },
        in);
    ExpectSameOutcome(cut ? "a stream's next packed file, up to its end" : "a stream's next packed file",
                      next, expected);
    if (decoded) {
      EXPECT_EQ(consumed, cut ? length : packed.size()) << "how far a stream was read on";
    }
  }

  // A call of the descriptor API from `in` into a fresh file.
  template <typename Call>
  TCallOutcome OverDescriptors(Call call, const std::string& in) {
    squeeze_status status{};
    int result;
    {
      TDescriptor from(OpenIn(in)), to(OpenOut(Path("fd.out")));
      result = call(to.Fd, from.Fd, &status);
    }
    return OutcomeOf(result, status, ReadFile(Path("fd.out")));
  }
};

}  // namespace test
