// The error-returning API beside the exports: the same bytes and results on
// every input, each fatal run-time error of the exports as a status, and
// descriptors of every kind (files, pipes, sinks) at both ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <squeeze/api.h>
#include <squeeze/squeeze.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "export_calls.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

const std::string kData = SQUEEZE_TEST_DATA;

class StatusApi : public test::TempDirTest {};

// An open descriptor, closed on every way out of the test.
struct TDescriptor {
  int Fd;
  explicit TDescriptor(int fd) : Fd(fd) {}
  ~TDescriptor() {
    if (Fd >= 0) close(Fd);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
};

int OpenIn(const std::string& name) { return open(name.c_str(), O_RDONLY | O_CLOEXEC); }
int OpenOut(const std::string& name) {
  return open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// Every byte that can still be read from fd.
std::string Drain(int fd) {
  std::string all;
  char block[4096];
  for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) all.append(block, size_t(got));
  return all;
}

// Runs `call` in a child process and fails instead of hanging when it does
// not end within `seconds`; the child's exit status is the call's result.
// `meanwhile` runs in this process while the child works.
int ResultWithin(int seconds, const std::function<int()>& call,
                 const std::function<void()>& meanwhile = [] {}) {
  const pid_t child = fork();
  if (child == 0) _exit(call());
  meanwhile();
  for (int waited = 0; waited < seconds * 100; ++waited) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ADD_FAILURE() << "the call did not end within " << seconds << " s";
  return -1;
}

std::string DistinctValues(int n) {
  std::string s;
  for (int i = 0; i < 3 * n; ++i) s += static_cast<char>(i % n);
  return s;
}

// ------------------------------------------------- same as the exports --

TEST_F(StatusApi, GivesTheExportsBytesAndResults) {
  std::vector<std::pair<std::string, std::string>> sources;
  for (const char* name : {"abc", "abracadabra", "aaaa", "empty", "all256", "fibonacci"})
    sources.emplace_back(name, ReadFile(kData + "/" + name + ".bin"));
  sources.emplace_back("255 values", DistinctValues(255));
  sources.emplace_back("random", test::RandomBytes(300000, 9));
  for (const auto& [name, data] : sources) {
    WriteFile(Path("source"), data);
    ASSERT_EQ(test::Pack(Path("export.sqz"), Path("source")), SQUEEZE_PACK_OK) << name;
    squeeze_status status;
    EXPECT_EQ(squeeze_pack_file(Path("file.sqz").c_str(), Path("source").c_str(), &status), 0)
        << name;
    EXPECT_EQ(status.error, 0u);
    {
      TDescriptor in(OpenIn(Path("source"))), out(OpenOut(Path("fd.sqz")));
      EXPECT_EQ(squeeze_pack_fd(out.Fd, in.Fd, nullptr), 0) << name;
    }
    const std::string packed = ReadFile(Path("export.sqz"));
    EXPECT_TRUE(ReadFile(Path("file.sqz")) == packed) << name;
    EXPECT_TRUE(ReadFile(Path("fd.sqz")) == packed) << name;
  }

  // Packed files of every outcome, unpacked by all three.
  std::string altered = ReadFile(kData + "/abracadabra.sqz");
  altered[7] ^= 1;
  const std::vector<std::pair<std::string, std::string>> packedFiles = {
      {"abc", ReadFile(kData + "/abc.sqz")},
      {"one value", ReadFile(kData + "/aaaa.sqz")},
      {"checksum altered", altered},
      {"foreign", std::string(16, '\0')},
      {"too short", "KWZ!"},
      {"15 bytes, not one value", "KWZ!\x00\x80\x01\x02\x03\x04\x05\x06\x07\x08\x09"},
  };
  for (const auto& [name, packed] : packedFiles) {
    WriteFile(Path("packed"), packed);
    for (const char* out : {"export.out", "file.out", "fd.out"}) fs::remove(Path(out));
    const int expected = test::Unpack(Path("export.out"), Path("packed"));
    EXPECT_EQ(squeeze_unpack_file(Path("file.out").c_str(), Path("packed").c_str(), nullptr),
              expected)
        << name;
    {
      TDescriptor in(OpenIn(Path("packed"))), out(OpenOut(Path("fd.out")));
      EXPECT_EQ(squeeze_unpack_fd(out.Fd, in.Fd, nullptr), expected) << name;
    }
    EXPECT_EQ(test::Exists(Path("file.out")), test::Exists(Path("export.out"))) << name;
    EXPECT_TRUE(ReadFile(Path("file.out")) == ReadFile(Path("export.out"))) << name;
    EXPECT_TRUE(ReadFile(Path("fd.out")) == ReadFile(Path("export.out"))) << name;
  }
}

TEST_F(StatusApi, HeaderFiguresMatchTheExport) {
  for (const char* name : {"abc", "all256", "fibonacci", "aaaa"}) {
    const std::string packed = kData + "/" + name + ".sqz";
    const TPackInfo expected = test::Info(packed);
    squeeze_header header{};
    ASSERT_EQ(squeeze_read_header_file(packed.c_str(), &header, nullptr), 0) << name;
    EXPECT_EQ(header.info.Size, expected.Size) << name;
    EXPECT_EQ(header.info.LastSymbol, expected.LastSymbol) << name;
    EXPECT_EQ(header.info.FillBits, expected.FillBits) << name;
    EXPECT_EQ(header.total, expected.Size) << name;
    EXPECT_EQ(header.total_is_size, 1) << name;
    EXPECT_EQ(header.has_magic, 1) << name;
    // The descriptor stands at the bit stream afterwards.
    TDescriptor in(OpenIn(packed));
    ASSERT_EQ(squeeze_read_header_fd(in.Fd, &header, nullptr), 0);
    EXPECT_EQ(lseek(in.Fd, 0, SEEK_CUR), off_t(header.header_length)) << name;
    const std::string whole = ReadFile(packed);
    EXPECT_EQ(whole.substr(6, 4),
              std::string(reinterpret_cast<const char*>(&header.checksum), 4));
  }
  EXPECT_EQ(squeeze_read_header_file((kData + "/all256.sqz").c_str(), nullptr, nullptr), 0);
}

// A count of 2^23 or more may have been scaled down to fit: the header then
// cannot tell the source's size.
TEST_F(StatusApi, ScaledCountsAreNotTakenForTheSize) {
  WriteFile(Path("large"), std::string((1u << 24) + 5, 'a') + "bc");
  ASSERT_EQ(test::Pack(Path("packed"), Path("large")), SQUEEZE_PACK_OK);
  squeeze_header header{};
  ASSERT_EQ(squeeze_read_header_file(Path("packed").c_str(), &header, nullptr), 0);
  EXPECT_EQ(header.total_is_size, 0);
  EXPECT_NE(header.total, (1u << 24) + 7);
}

// ------------------------------------------- fatal errors as a status --

TEST_F(StatusApi, EachFatalErrorOfTheExportsIsAStatus) {
  WriteFile(Path("abc"), "abc");
  fs::create_directory(Path("folder"));
  WriteFile(Path("short"), std::string("KWZ!\x00\x00", 6));
  WriteFile(Path("cut"), std::string("KWZ!\x00\x00\0\0\0\0\xFF\x01\x01\x00\x00\x00", 16));
  const std::string tooLong(4096, 'x');
  struct Case {
    std::string name;
    std::function<int(squeeze_status*)> call;
    uint32_t error;
    const char* text;
  };
  const auto pack = [](std::string dest, std::string source) {
    return [=](squeeze_status* s) { return squeeze_pack_file(dest.c_str(), source.c_str(), s); };
  };
  const auto unpack = [](std::string dest, std::string source) {
    return [=](squeeze_status* s) { return squeeze_unpack_file(dest.c_str(), source.c_str(), s); };
  };
  squeeze_header header;
  const std::vector<Case> cases = {
      {"missing source", pack(Path("out"), Path("missing")), 2, "no such file"},
      {"missing name under the root folder", pack(Path("out"), "/squeeze-missing-file"), 2,
       "no such file"},
      {"missing source folder", pack(Path("out"), Path("none/abc")), 3, "no such folder"},
      {"source is a folder", pack(Path("out"), Path("folder")), 5, "permission denied"},
      {"missing destination folder", pack(Path("none/out"), Path("abc")), 3, "no such folder"},
      {"source under a file", pack(Path("out"), Path("abc/notes")), 3, "no such folder"},
      {"destination under a file", pack(Path("abc/out"), Path("abc")), 3, "no such folder"},
      {"packed file under a file", unpack(Path("out"), Path("abc/notes.sqz")), 3,
       "no such folder"},
      {"destination is a folder", pack(Path("folder"), Path("abc")), 5, "permission denied"},
      {"full disk", pack("/dev/full", Path("abc")), 112, "no space left on device"},
      {"header cut short",
       [&](squeeze_status* s) { return squeeze_read_header_file(Path("short").c_str(), &header, s); },
       100, "the packed file ends inside its header"},
      {"table cut short", unpack(Path("out"), Path("cut")), 100,
       "the packed file ends inside its header"},
      {"missing packed file", unpack(Path("out"), Path("missing")), 2, "no such file"},
      {"path too long", pack(Path("out"), tooLong), 206, "the name is too long"},
      {"empty source", pack(Path("out"), ""), 3, "no such folder"},
      {"null source",
       [&](squeeze_status* s) { return squeeze_pack_file(Path("out").c_str(), nullptr, s); }, 3,
       "no such folder"},
  };
  for (const Case& c : cases) {
    squeeze_status status{};
    EXPECT_EQ(c.call(&status), -static_cast<int>(c.error)) << c.name;
    EXPECT_EQ(status.result, -1) << c.name;
    EXPECT_EQ(status.error, c.error) << c.name;
    EXPECT_STREQ(status.text, c.text) << c.name;
    EXPECT_STREQ(squeeze_error_text(c.error), c.text) << c.name;
    EXPECT_FALSE(test::Exists(Path("out"))) << c.name;
  }
}

TEST_F(StatusApi, AFileSizeLimitStopsTheCallAndKeepsWhatWasWritten) {
  const std::string data = test::RandomBytes(300000, 4);
  WriteFile(Path("source"), data);
  ASSERT_EQ(test::Pack(Path("whole"), Path("source")), SQUEEZE_PACK_OK);
  const int result = ResultWithin(60, [&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    squeeze_status status{};
    const int r = squeeze_pack_file(Path("out").c_str(), Path("source").c_str(), &status);
    return r == -112 && status.error == 112 && status.system_error == EFBIG ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
  const std::string written = ReadFile(Path("out"));
  EXPECT_EQ(written.size(), 100000u);
  EXPECT_TRUE(written == ReadFile(Path("whole")).substr(0, written.size()));
}

// Why the file system of `folder` cannot show room set aside past a file's
// end, or "" when it can: a probe file is given a megabyte past its end.
std::string WhyNoRoomCanBeSetAside(const std::string& folder) {
  const std::string probe = folder + "/room-probe";
  TDescriptor fd(OpenOut(probe));
  struct stat info;
  if (fallocate(fd.Fd, FALLOC_FL_KEEP_SIZE, 0, 1 << 20) != 0)
    return "the file system of " + folder + " sets no room aside: " + std::strerror(errno);
  if (fstat(fd.Fd, &info) != 0 || info.st_blocks * 512 < (1 << 20))
    return "the file system of " + folder + " does not count room set aside in its blocks";
  unlink(probe.c_str());
  return "";
}

// Room set aside ahead of large writes is given back on every way out of
// every call, by names and over descriptors: success, a result code, a
// failure reported in the status. A destination holds no more blocks than
// its size needs (with a little slack for the file system's own).
TEST_F(StatusApi, NoCallLeavesRoomPastTheEndOfItsDestination) {
  if (const std::string why = WhyNoRoomCanBeSetAside(Dir()); !why.empty()) GTEST_SKIP() << why;
  const std::string data = test::RandomBytes(3 << 20, 17);
  WriteFile(Path("source"), data);
  ASSERT_EQ(squeeze_pack_file(Path("packed").c_str(), Path("source").c_str(), nullptr),
            SQUEEZE_PACK_OK);
  const std::string packed = ReadFile(Path("packed"));
  WriteFile(Path("cut"), packed.substr(0, packed.size() * 3 / 4));
  const std::string out = Path("out");
  using TCall = std::function<int(squeeze_status*)>;
  const auto byNames = [&](auto api, const std::string& from) -> TCall {
    const std::string source = Path(from);
    return [=](squeeze_status* s) { return api(out.c_str(), source.c_str(), s); };
  };
  const auto overDescriptors = [&](auto api, const std::string& from) -> TCall {
    const std::string source = Path(from);
    return [=](squeeze_status* s) {
      TDescriptor in(OpenIn(source)), to(OpenOut(out));
      return api(to.Fd, in.Fd, s);
    };
  };
  struct Case {
    std::string name;
    TCall call;
    int expected;
    rlim_t sizeLimit;  // 0: none
  };
  constexpr rlim_t kLimit = 5 << 19;  // 2.5 MiB: writes past 1 MiB, room past the limit
  const std::vector<Case> cases = {
      {"pack by names", byNames(squeeze_pack_file, "source"), SQUEEZE_PACK_OK, 0},
      {"pack descriptors", overDescriptors(squeeze_pack_fd, "source"), SQUEEZE_PACK_OK, 0},
      {"unpack by names", byNames(squeeze_unpack_file, "packed"), SQUEEZE_UNPACK_OK, 0},
      {"unpack descriptors", overDescriptors(squeeze_unpack_fd, "packed"), SQUEEZE_UNPACK_OK, 0},
      {"unpack a cut file by names", byNames(squeeze_unpack_file, "cut"),
       SQUEEZE_UNPACK_CHECKSUM_MISMATCH, 0},
      {"unpack a cut file's descriptors", overDescriptors(squeeze_unpack_fd, "cut"),
       SQUEEZE_UNPACK_CHECKSUM_MISMATCH, 0},
      {"pack by names past a size limit", byNames(squeeze_pack_file, "source"), -112, kLimit},
      {"pack descriptors past a size limit", overDescriptors(squeeze_pack_fd, "source"), -112,
       kLimit},
      {"unpack by names past a size limit", byNames(squeeze_unpack_file, "packed"), -112, kLimit},
      {"unpack descriptors past a size limit", overDescriptors(squeeze_unpack_fd, "packed"), -112,
       kLimit},
  };
  for (const Case& c : cases) {
    fs::remove(out);
    const int result = ResultWithin(60, [&] {
      if (c.sizeLimit != 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{c.sizeLimit, c.sizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      squeeze_status status{};
      return c.call(&status) == c.expected ? 0 : 1;
    });
    EXPECT_EQ(result, 0) << c.name;
    struct stat info;
    ASSERT_EQ(stat(out.c_str(), &info), 0) << c.name;
    EXPECT_GT(info.st_size, 1 << 20) << c.name;
    EXPECT_LE(info.st_blocks * 512, info.st_size + (64 << 10)) << c.name;
  }
}

// --------------------------------------------------------- descriptors --

TEST_F(StatusApi, PipesServeBothEndsOfUnpackingAndThePackedEndOfPacking) {
  const std::string data = test::RandomBytes(200000, 6) + std::string(100000, 'x');
  WriteFile(Path("source"), data);
  int packedPipe[2];
  ASSERT_EQ(pipe(packedPipe), 0);
  std::string packed;
  std::thread collect([&] { packed = Drain(packedPipe[0]); });
  {
    TDescriptor in(OpenIn(Path("source")));
    EXPECT_EQ(squeeze_pack_fd(packedPipe[1], in.Fd, nullptr), SQUEEZE_PACK_OK);
    // The library closes nothing it was handed: in is still ours.
    EXPECT_EQ(fcntl(in.Fd, F_GETFD), FD_CLOEXEC);
  }
  close(packedPipe[1]);
  collect.join();
  ASSERT_EQ(test::Pack(Path("export.sqz"), Path("source")), SQUEEZE_PACK_OK);
  EXPECT_TRUE(packed == ReadFile(Path("export.sqz")));

  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  std::thread feed([&] {
    EXPECT_EQ(write(in[1], packed.data(), packed.size()), ssize_t(packed.size()));
    close(in[1]);
  });
  std::string unpacked;
  std::thread drain([&] { unpacked = Drain(out[0]); });
  squeeze_status status{};
  EXPECT_EQ(squeeze_unpack_fd(out[1], in[0], &status), SQUEEZE_UNPACK_OK);
  close(out[1]);
  feed.join();
  drain.join();
  close(in[0]);
  close(out[0]);
  EXPECT_TRUE(unpacked == data);
}

// A packed file that another file holds after some bytes of its own
// unpacks from where the descriptor stands, as it does alone: the reads
// from there run to the file's end, whether or not the bytes before it
// make up the size that the descriptor's query gave.
TEST_F(StatusApi, UnpacksFromWhereTheDescriptorStands) {
  const std::string data = test::RandomBytes(300000, 4) + "abracadabra";
  WriteFile(Path("large"), data);
  ASSERT_EQ(test::Pack(Path("large.sqz"), Path("large")), SQUEEZE_PACK_OK);
  for (const std::string& packed : {ReadFile(kData + "/abc.sqz"), ReadFile(Path("large.sqz"))})
    for (const size_t before : {size_t{1}, packed.size() / 2, packed.size(), 70000 + packed.size()}) {
      WriteFile(Path("alone.sqz"), packed);
      ASSERT_EQ(test::Unpack(Path("alone.out"), Path("alone.sqz")), SQUEEZE_UNPACK_OK);
      WriteFile(Path("held"), std::string(before, 'p') + packed);
      TDescriptor in(OpenIn(Path("held"))), out(OpenOut(Path("held.out")));
      ASSERT_EQ(lseek(in.Fd, off_t(before), SEEK_SET), off_t(before));
      EXPECT_EQ(squeeze_unpack_fd(out.Fd, in.Fd, nullptr), SQUEEZE_UNPACK_OK) << before;
      EXPECT_TRUE(ReadFile(Path("held.out")) == ReadFile(Path("alone.out"))) << before;
    }
}

// A pipe gives its bytes as they come: unpacking waits for as many as the
// length test needs, and reads the rest to the end, whatever the pieces.
TEST_F(StatusApi, APipeSourceUnpacksAsItsFileDoesInPiecesOfAnySize) {
  const std::vector<std::pair<std::string, std::string>> packedFiles = {
      {"abc", ReadFile(kData + "/abc.sqz")},
      {"one value, 15 bytes", ReadFile(kData + "/aaaa.sqz")},
      {"too short", "KWZ!\x00\x30"},
      {"foreign", std::string(16, '\0')},
      {"checksum altered", [] {
         std::string altered = ReadFile(kData + "/abracadabra.sqz");
         altered[7] ^= 1;
         return altered;
       }()},
      {"longer than a pipe's block", [&] {
         WriteFile(Path("text"), test::RandomBytes(70000, 12) + std::string(30000, 't'));
         EXPECT_EQ(test::Pack(Path("text.sqz"), Path("text")), SQUEEZE_PACK_OK);
         return ReadFile(Path("text.sqz"));
       }()},
  };
  for (const auto& entry : packedFiles) {
    // Named, not bound: the feeding thread's lambda takes them.
    const std::string& name = entry.first;
    const std::string& packed = entry.second;
    WriteFile(Path("packed"), packed);
    const int expected = test::Unpack(Path("file.out"), Path("packed"));
    const std::string unpacked = test::Exists(Path("file.out")) ? ReadFile(Path("file.out")) : "";
    fs::remove(Path("file.out"));
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}, packed.size()}) {
      int in[2];
      ASSERT_EQ(pipe(in), 0);
      // Each piece is written once the call has read the one before, so
      // that every read of the call gets at most one piece.
      std::atomic<bool> returned{false};
      std::thread feed([&, piece] {
        for (size_t done = 0; done < packed.size();) {
          const size_t n = std::min(piece, packed.size() - done);
          ASSERT_EQ(write(in[1], packed.data() + done, n), ssize_t(n));
          done += n;
          for (int pending = 1; pending > 0 && !returned;)
            ASSERT_EQ(ioctl(in[0], FIONREAD, &pending), 0);
        }
        close(in[1]);
      });
      int result;
      {
        TDescriptor out(OpenOut(Path("fd.out")));
        result = squeeze_unpack_fd(out.Fd, in[0], nullptr);
      }
      returned = true;
      feed.join();
      close(in[0]);
      EXPECT_EQ(result, expected) << name << ", pieces of " << piece;
      EXPECT_TRUE(ReadFile(Path("fd.out")) == unpacked) << name << ", pieces of " << piece;
    }
  }
}

TEST_F(StatusApi, APackSourceThatIsNotARegularFileIsRefused) {
  int source[2];
  ASSERT_EQ(pipe(source), 0);
  TDescriptor out(OpenOut(Path("out")));
  squeeze_status status{};
  EXPECT_EQ(squeeze_pack_fd(out.Fd, source[0], &status), -132);
  EXPECT_EQ(status.error, 132u);
  EXPECT_STREQ(status.text, "not a regular file");
  EXPECT_EQ(fs::file_size(Path("out")), 0u);
  close(source[0]);
  close(source[1]);
}

TEST_F(StatusApi, ADestinationThatIsTheSourceIsRefused) {
  WriteFile(Path("abc"), "abc");
  TDescriptor in(OpenIn(Path("abc")));
  TDescriptor out(open(Path("abc").c_str(), O_WRONLY | O_CLOEXEC));
  EXPECT_EQ(squeeze_pack_fd(out.Fd, in.Fd, nullptr), SQUEEZE_PACK_SAME_FILE);
  EXPECT_EQ(squeeze_unpack_fd(out.Fd, in.Fd, nullptr), SQUEEZE_UNPACK_SAME_FILE);
  EXPECT_EQ(ReadFile(Path("abc")), "abc");
}

TEST_F(StatusApi, CallsOverlapOnSeveralThreads) {
  const std::string data = test::RandomBytes(100000, 8) + std::string(50000, 'q');
  WriteFile(Path("source"), data);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const std::string packed = Path("packed" + std::to_string(t));
      const std::string out = Path("out" + std::to_string(t));
      for (int round = 0; round < 5; ++round) {
        squeeze_status status;
        if (squeeze_pack_file(packed.c_str(), Path("source").c_str(), &status) != 0 ||
            squeeze_unpack_file(out.c_str(), packed.c_str(), &status) != 0 ||
            squeeze_unpack_file(out.c_str(), Path("missing").c_str(), &status) != -2)
          ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(ReadFile(Path("out" + std::to_string(t))) == data);
}

// ------------------------------- destinations that cannot be read back --

// Unpacking checks the bytes it writes, not a file it opens again: a FIFO,
// /dev/null or a write-only file serves as destination, never hangs, and
// the result tells whether the bytes written were the right ones.
TEST_F(StatusApi, DestinationsThatCannotBeReadBackGetTheResultOfTheBytesWritten) {
  const std::string data = test::RandomBytes(50000, 10) + std::string(20000, 'z');
  WriteFile(Path("source"), data);
  ASSERT_EQ(test::Pack(Path("good"), Path("source")), SQUEEZE_PACK_OK);
  // A forged checksum of FFFFFFFF: what reading a file back would give when
  // it cannot be opened.
  std::string forged = ReadFile(Path("good"));
  forged.replace(6, 4, "\xFF\xFF\xFF\xFF");
  WriteFile(Path("forged"), forged);

  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  WriteFile(Path("write-only"), "");
  ASSERT_EQ(chmod(Path("write-only").c_str(), 0200), 0);
  struct Case {
    std::string packed;
    int expected;
  };
  for (const Case& c : {Case{"good", SQUEEZE_UNPACK_OK}, Case{"forged", SQUEEZE_UNPACK_CHECKSUM_MISMATCH}}) {
    for (const std::string& dest : {std::string("/dev/null"), Path("write-only")})
      EXPECT_EQ(ResultWithin(30, [&] { return test::Unpack(dest, Path(c.packed)); }), c.expected)
          << c.packed << " into " << dest;
    std::string got;
    const auto read = [&] {
      TDescriptor fifo(OpenIn(Path("fifo")));
      got = Drain(fifo.Fd);
    };
    EXPECT_EQ(ResultWithin(30, [&] { return test::Unpack(Path("fifo"), Path(c.packed)); }, read),
              c.expected)
        << c.packed << " into a FIFO";
    EXPECT_TRUE(got == data) << c.packed;
  }
  if (geteuid() != 0) {  // root reads it back anyway
    EXPECT_NE(access(Path("write-only").c_str(), R_OK), 0);
  }
}

}  // namespace
