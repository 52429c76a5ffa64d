// The error-returning API beside the exports: each fatal run-time error of
// the exports as a status, and descriptors of every kind (files, pipes,
// sinks) at both ends.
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

#include "entry_points.h"
#include "export_calls.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Folder of the sample files, named by the build: NAME.bin is a source and NAME.sqz a packed file.
const std::string kData = SQUEEZE_TEST_DATA;

class StatusApi : public test::TTempDirTest {};

using test::OpenIn;
using test::OpenOut;
using test::TDescriptor;

// Every byte that can still be read from fd.
std::string Drain(int fd) {
  // On a pipe or FIFO the loop ends only once each write end is closed, so a caller must close its
  // own before it waits for the result. A read error ends the loop as well.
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
  // The child works on a copy of this process, so signal settings and limits that `call` changes
  // do not reach the test. It leaves through _exit, which skips the exit handlers and static
  // destructors inherited from the test program. Only the low 8 bits of the result arrive, so
  // `call` must return a small non-negative number.
  const pid_t child = fork();
  if (child == 0) _exit(call());
  meanwhile();
  // Polls every 10 ms, 100 times a second: 30 seconds make 3000 rounds.
  for (int waited = 0; waited < seconds * 100; ++waited) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(10000);
  }
  // SIGKILL cannot be caught or ignored, so the waitpid after it returns soon, and it leaves no
  // zombie behind.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ADD_FAILURE() << "the call did not end within " << seconds << " s";
  return -1;
}

// ------------------------------------------------- beside the exports --
// (that every entry point gives the same bytes and results: entry_points_test.cpp)

TEST_F(StatusApi, AHeaderCanBeReadWithoutARecord) {
  EXPECT_EQ(squeeze_read_header_file((kData + "/all256.sqz").c_str(), nullptr, nullptr), 0);
}

// A count of 2^23 or more may have been scaled down to fit: the header then
// cannot tell the source's size.
TEST_F(StatusApi, ScaledCountsAreNotTakenForTheSize) {
  // The count of 'a' is 2^24 + 5 = 16777221, too large for the 24 bits of a table entry. Halved it
  // is 8388610, while 'b' and 'c' are kept at 1. The stored counts then add up to 8388612,
  // although the source has 16777223 bytes.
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
  struct TCase {
    std::string Name;
    std::function<int(squeeze_status*)> Call;
    uint32_t Error;
    const char* Text;
    int SystemError;  // errno behind the error; 0 where the library found it
  };
  const auto pack = [](std::string dest, std::string source) {
    return [=](squeeze_status* s) { return squeeze_pack_file(dest.c_str(), source.c_str(), s); };
  };
  const auto unpack = [](std::string dest, std::string source) {
    return [=](squeeze_status* s) { return squeeze_unpack_file(dest.c_str(), source.c_str(), s); };
  };
  squeeze_header header;
  const std::vector<TCase> cases = {
      {"missing source", pack(Path("out"), Path("missing")), 2, "no such file", ENOENT},
      {"missing name under the root folder", pack(Path("out"), "/squeeze-missing-file"), 2,
       "no such file", ENOENT},
      {"missing source folder", pack(Path("out"), Path("none/abc")), 3, "no such folder", ENOENT},
      {"source is a folder", pack(Path("out"), Path("folder")), 5, "permission denied", EISDIR},
      {"missing destination folder", pack(Path("none/out"), Path("abc")), 3, "no such folder", ENOENT},
      {"source under a file", pack(Path("out"), Path("abc/notes")), 3, "no such folder", ENOTDIR},
      {"destination under a file", pack(Path("abc/out"), Path("abc")), 3, "no such folder", ENOTDIR},
      {"packed file under a file", unpack(Path("out"), Path("abc/notes.sqz")), 3,
       "no such folder", ENOTDIR},
      {"destination is a folder", pack(Path("folder"), Path("abc")), 5, "permission denied", EISDIR},
      {"full disk", pack("/dev/full", Path("abc")), 112, "no space left on device", ENOSPC},
      {"header cut short",
       [&](squeeze_status* s) { return squeeze_read_header_file(Path("short").c_str(), &header, s); },
       100, "the packed file ends inside its header", 0},
      {"table cut short", unpack(Path("out"), Path("cut")), 100,
       "the packed file ends inside its header", 0},
      {"missing packed file", unpack(Path("out"), Path("missing")), 2, "no such file", ENOENT},
      {"path too long", pack(Path("out"), tooLong), 206, "the name is too long", 0},
      {"empty source", pack(Path("out"), ""), 3, "no such folder", 0},
      {"null source",
       [&](squeeze_status* s) { return squeeze_pack_file(Path("out").c_str(), nullptr, s); }, 3,
       "no such folder", 0},
  };
  for (const TCase& c : cases) {
    squeeze_status status{};
    EXPECT_EQ(c.Call(&status), -static_cast<int>(c.Error)) << c.Name;
    EXPECT_EQ(status.result, -1) << c.Name;
    EXPECT_EQ(status.error, c.Error) << c.Name;
    EXPECT_STREQ(status.text, c.Text) << c.Name;
    EXPECT_EQ(status.system_error, c.SystemError) << c.Name;
    EXPECT_STREQ(squeeze_error_text(c.Error), c.Text) << c.Name;
    EXPECT_FALSE(test::Exists(Path("out"))) << c.Name;
  }
}

TEST_F(StatusApi, AFileSizeLimitStopsTheCallAndKeepsWhatWasWritten) {
  const std::string data = test::RandomBytes(300000, 4);
  WriteFile(Path("source"), data);
  ASSERT_EQ(test::Pack(Path("whole"), Path("source")), SQUEEZE_PACK_OK);
  const int result = ResultWithin(60, [&] {
    // By default SIGXFSZ ends the process. Once it is ignored, a write beyond the limit fails with
    // EFBIG instead, which the library can report.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    squeeze_status status{};
    const int r = squeeze_pack_file(Path("out").c_str(), Path("source").c_str(), &status);
    // The checks are made in the child because an exit status has only 8 bits: -112 would arrive
    // as 144, and status would not arrive at all.
    return r == -112 && status.error == 112 && status.system_error == EFBIG ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
  const std::string written = ReadFile(Path("out"));
  // A write that crosses the limit stores the bytes up to it, and the next one fails. The output
  // is thus exactly 100000 bytes long and must be the beginning of the whole packed file.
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
  struct TCase {
    std::string Name;
    TCall Call;
    int Expected;
    rlim_t SizeLimit;  // 0: none
  };
  constexpr rlim_t kLimit = 5 << 19;  // 2.5 MiB: writes past 1 MiB, room past the limit
  const std::vector<TCase> cases = {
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
  for (const TCase& c : cases) {
    fs::remove(out);
    const int result = ResultWithin(60, [&] {
      if (c.SizeLimit != 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{c.SizeLimit, c.SizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      squeeze_status status{};
      return c.Call(&status) == c.Expected ? 0 : 1;
    });
    EXPECT_EQ(result, 0) << c.Name;
    struct stat info;
    ASSERT_EQ(stat(out.c_str(), &info), 0) << c.Name;
    EXPECT_GT(info.st_size, 1 << 20) << c.Name;
    EXPECT_LE(info.st_blocks * 512, info.st_size + (64 << 10)) << c.Name;
  }
}

// --------------------------------------------------------- descriptors --

TEST_F(StatusApi, PipesServeBothEndsOfUnpackingAndThePackedEndOfPacking) {
  const std::string data = test::RandomBytes(200000, 6) + std::string(100000, 'x');
  WriteFile(Path("source"), data);
  int packedPipe[2];
  ASSERT_EQ(pipe(packedPipe), 0);
  std::string packed;
  // The reader has to run beside the call. The packed data is larger than a pipe's usual buffer of
  // 64 KiB, so packing would block for good if nobody emptied the pipe.
  std::thread collect([&] { packed = Drain(packedPipe[0]); });
  {
    TDescriptor in(OpenIn(Path("source")));
    EXPECT_EQ(squeeze_pack_fd(packedPipe[1], in.Fd, nullptr), SQUEEZE_PACK_OK);
    // The library closes nothing it was handed: in is still ours.
    EXPECT_EQ(fcntl(in.Fd, F_GETFD), FD_CLOEXEC);
  }
  // This is the last write end. Drain sees the end of the pipe only after it is closed, so the
  // join must come second.
  close(packedPipe[1]);
  collect.join();
  ASSERT_EQ(test::Pack(Path("export.sqz"), Path("source")), SQUEEZE_PACK_OK);
  EXPECT_TRUE(packed == ReadFile(Path("export.sqz")));

  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  // Unpacking needs a thread at each end, one to feed the packed bytes and one to take the output,
  // since neither fits into a pipe's buffer. The single write blocks until all its bytes are
  // taken, and the close after it tells the call that its input has ended.
  std::thread feed([&] {
    EXPECT_EQ(write(in[1], packed.data(), packed.size()), ssize_t(packed.size()));
    close(in[1]);
  });
  std::string unpacked;
  std::thread drain([&] { unpacked = Drain(out[0]); });
  squeeze_status status{};
  EXPECT_EQ(squeeze_unpack_fd(out[1], in[0], &status), SQUEEZE_UNPACK_OK);
  // Lets the draining thread finish; without it, drain.join() would wait forever.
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
  // The foreign bytes in front are fewer than the packed file's own, as many, or more. A reader
  // that took the file's whole size for the number of bytes still to come would be wrong by
  // `before` in each case.
  for (const std::string& packed : {ReadFile(kData + "/abc.sqz"), ReadFile(Path("large.sqz"))})
    for (const size_t before : {size_t{1}, packed.size() / 2, packed.size(), 70000 + packed.size()}) {
      WriteFile(Path("alone.sqz"), packed);
      ASSERT_EQ(test::Unpack(Path("alone.out"), Path("alone.sqz")), SQUEEZE_UNPACK_OK);
      // The filler is not a packed file's beginning, so a call that went back to offset 0 could
      // not succeed.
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
  // Covers success, refusal before the input is used up, and a checksum mismatch. The last file is
  // longer than the 64 KiB a pipe usually holds, so even when it is written as one piece it
  // arrives in several reads.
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
    // When the export creates no destination, the descriptor's file must stay empty, since OpenOut
    // has made it already. Hence the empty string stands for a missing file.
    const std::string unpacked = test::Exists(Path("file.out")) ? ReadFile(Path("file.out")) : "";
    fs::remove(Path("file.out"));
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}, packed.size()}) {
      int in[2];
      ASSERT_EQ(pipe(in), 0);
      // Each piece is written once the call has read the one before, so
      // that every read of the call gets at most one piece.
      std::atomic<bool> returned{false};
      // `piece` is copied, as it belongs to the loop. The rest is shared by reference, which holds
      // because the thread is joined before the round ends.
      std::thread feed([&, piece] {
        for (size_t done = 0; done < packed.size();) {
          const size_t n = std::min(piece, packed.size() - done);
          ASSERT_EQ(write(in[1], packed.data() + done, n), ssize_t(n));
          done += n;
          // `pending` starts at 1 so that the pipe is asked at least once. The loop then spins
          // until the piece has been read. The flag is its other way out: a call that refuses the
          // file early leaves bytes in the pipe that nobody will read.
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
      // Must be set before the join, or the feeding thread could wait forever for its last piece
      // to be taken.
      returned = true;
      feed.join();
      // The read end stays open until the thread is done, because writing to a pipe without a
      // reader raises SIGPIPE, which would end the test program.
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
  // The pipe is empty and its write end is open, so any read from it would block. The refusal
  // therefore has to come before the first read, and the empty destination below shows that
  // nothing was written either.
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
  // Opened without O_TRUNC, unlike OpenOut, which would empty the source before the call saw it.
  // The two descriptors have different numbers and come from separate opens, so the call has to
  // recognise the file behind them.
  TDescriptor out(open(Path("abc").c_str(), O_WRONLY | O_CLOEXEC));
  EXPECT_EQ(squeeze_pack_fd(out.Fd, in.Fd, nullptr), SQUEEZE_PACK_SAME_FILE);
  EXPECT_EQ(squeeze_unpack_fd(out.Fd, in.Fd, nullptr), SQUEEZE_UNPACK_SAME_FILE);
  EXPECT_EQ(ReadFile(Path("abc")), "abc");
}

TEST_F(StatusApi, CallsOverlapOnSeveralThreads) {
  const std::string data = test::RandomBytes(100000, 8) + std::string(50000, 'q');
  WriteFile(Path("source"), data);
  // The threads only count their failures, and the main thread checks the sum after joining them.
  // A round adds at most 1, as the first call that goes wrong skips the rest.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Source and missing file are shared by all threads, while the packed file, the output and
      // the status are each thread's own. The third call fails on purpose with -2, so errors and
      // successes of different threads overlap in time.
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
  // The last call of every round was a failed unpack into this same file, so this also shows that
  // a missing source leaves an existing destination untouched.
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(ReadFile(Path("out" + std::to_string(t))) == data);
}

// Packing on several threads, over paths and descriptors, from host
// threads that overlap: the bytes of one thread's packing every time. The
// source is large enough to be cut into pieces.
TEST_F(StatusApi, ThreadedCallsOverlapOnSeveralThreads) {
  const std::string data = test::Geometric(5 << 20, 3, 0.2) + test::RandomBytes(300000, 9);
  WriteFile(Path("source"), data);
  ASSERT_EQ(squeeze_pack_file(Path("alone").c_str(), Path("source").c_str(), nullptr), 0);
  const std::string alone = ReadFile(Path("alone"));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      const std::string packed = Path("packed" + std::to_string(t));
      const std::string viaFd = Path("fd" + std::to_string(t));
      squeeze_options options = SQUEEZE_OPTIONS_INIT;
      options.threads = 3 + t;
      squeeze_status status;
      if (squeeze_pack_file_ex(packed.c_str(), Path("source").c_str(), &options, &status) != 0 ||
          ReadFile(packed) != alone)
        ++failures;
      TDescriptor in(OpenIn(Path("source")));
      TDescriptor out(open(viaFd.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
      if (squeeze_pack_fd_ex(out.Fd, in.Fd, &options, &status) != 0 || ReadFile(viaFd) != alone)
        ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// Unpacking on several threads, over paths, descriptors and memory, from
// host threads that overlap: the source's bytes every time. The stream is
// long enough to be cut into pieces.
TEST_F(StatusApi, ThreadedUnpackCallsOverlapOnSeveralThreads) {
  const std::string data = test::RandomBytes(4 << 20, 5) + test::Geometric(2 << 20, 3, 0.2);
  WriteFile(Path("source"), data);
  ASSERT_EQ(squeeze_pack_file(Path("packed").c_str(), Path("source").c_str(), nullptr), 0);
  const std::string packed = ReadFile(Path("packed"));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      const std::string byName = Path("out" + std::to_string(t));
      const std::string viaFd = Path("fd" + std::to_string(t));
      squeeze_options options = SQUEEZE_OPTIONS_INIT;
      options.threads = 3 + t;
      squeeze_status status;
      if (squeeze_unpack_file_ex(byName.c_str(), Path("packed").c_str(), &options, &status) != 0 ||
          ReadFile(byName) != data)
        ++failures;
      TDescriptor in(OpenIn(Path("packed")));
      TDescriptor out(open(viaFd.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
      if (squeeze_unpack_fd_ex(out.Fd, in.Fd, &options, &status) != 0 || ReadFile(viaFd) != data)
        ++failures;
      std::string memory(data.size(), '\0');
      size_t written = 0;
      if (squeeze_unpack_buffer_ex(memory.data(), memory.size(), packed.data(), packed.size(),
                                   &written, &options, &status) != 0 ||
          written != data.size() || memory != data)
        ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// Failures on a threaded call are the one-thread call's statuses.
TEST_F(StatusApi, ThreadedCallsFailAsOneThreadDoes) {
  squeeze_options options = SQUEEZE_OPTIONS_INIT;
  options.threads = 8;
  squeeze_status alone{}, threaded{};
  EXPECT_EQ(squeeze_pack_file_ex(Path("out").c_str(), Path("missing").c_str(), &options, &threaded),
            squeeze_pack_file(Path("out").c_str(), Path("missing").c_str(), &alone));
  EXPECT_EQ(threaded.error, alone.error);
  EXPECT_EQ(threaded.system_error, alone.system_error);
  // A pipe cannot be read twice, whatever the number of threads.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  TDescriptor reader(ends[0]), writer(ends[1]);
  TDescriptor out(open(Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  EXPECT_EQ(squeeze_pack_fd_ex(out.Fd, reader.Fd, &options, &threaded), -132);
}

// ------------------------------------------- streams of packed files --

class PackedStreams : public StatusApi {
 protected:
  // The packed file of `data`, as the export makes it.
  std::string PackedOf(const std::string& data) {
    WriteFile(Path("packed-source"), data);
    EXPECT_EQ(test::Pack(Path("packed-of"), Path("packed-source")), SQUEEZE_PACK_OK);
    return ReadFile(Path("packed-of"));
  }
};

// Where a stream of packed files comes from: a regular file, or a pipe fed
// in pieces by a thread of its own.
struct TStreamSource {
  bool IsPipe;
  size_t Piece;  // for a pipe
  const char* Name;
};
constexpr TStreamSource kStreamSources[] = {
    {false, 0, "a regular file"}, {true, 1, "a pipe in pieces of 1"},
    {true, 4096, "a pipe in pieces of 4096"}, {true, SIZE_MAX, "a pipe fed at once"}};

// Opens `stream` as `from` gives it, runs `use` on the descriptor and
// closes it; a pipe's feeder stops when its reader is gone.
void OverSource(const TStreamSource& from, const std::string& file, const std::string& stream,
                const std::function<void(int)>& use) {
  if (!from.IsPipe) {
    WriteFile(file, stream);
    TDescriptor in(OpenIn(file));
    use(in.Fd);
    return;
  }
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::thread feed([&] {
    signal(SIGPIPE, SIG_IGN);
    for (size_t done = 0; done < stream.size();) {
      const ssize_t n = write(ends[1], stream.data() + done, std::min(from.Piece, stream.size() - done));
      if (n <= 0) break;
      done += size_t(n);
    }
    close(ends[1]);
  });
  use(ends[0]);
  close(ends[0]);
  feed.join();
}

// Unpacks the next packed file of `in` into the file `out`: the result,
// how far the source was read on, and what was written.
struct TNextOutcome {
  int Result;
  uint64_t Consumed;
  std::string Written;
};
TNextOutcome UnpackNext(int in, const std::string& out) {
  TNextOutcome outcome{};
  outcome.Consumed = 12345;
  {
    TDescriptor to(OpenOut(out));
    outcome.Result = squeeze_unpack_next_fd(to.Fd, in, &outcome.Consumed, nullptr);
  }
  outcome.Written = ReadFile(out);
  return outcome;
}

// What squeeze_unpack_fd gives for `packed` alone.
std::pair<int, std::string> UnpackedAlone(const std::string& packed, const std::string& folder) {
  WriteFile(folder + "/alone", packed);
  TDescriptor in(OpenIn(folder + "/alone"));
  int result;
  {
    TDescriptor out(OpenOut(folder + "/alone.out"));
    result = squeeze_unpack_fd(out.Fd, in.Fd, nullptr);
  }
  return {result, ReadFile(folder + "/alone.out")};
}

TEST_F(PackedStreams, UnpackingStopsAtTheEndOfEachPackedFile) {
  std::string all256;
  for (int v = 0; v < 256; ++v) all256 += static_cast<char>(v);
  const std::vector<std::string> sources = {
      "abc", "aaaa", "", all256 + all256, test::RandomBytes(300000, 3) + std::string(50000, 'r'),
      "abracadabra", "z", test::RandomBytes(20000, 5)};
  std::vector<std::string> packed;
  std::string stream;
  for (const std::string& source : sources) {
    packed.push_back(PackedOf(source));
    stream += packed.back();
  }
  for (const TStreamSource& from : kStreamSources)
    OverSource(from, Path("stream"), stream, [&](int in) {
      uint64_t offset = 0;
      for (size_t k = 0; k < sources.size(); ++k) {
        const TNextOutcome next = UnpackNext(in, Path("out"));
        EXPECT_EQ(next.Result, SQUEEZE_UNPACK_OK) << from.Name << ", file " << k;
        EXPECT_EQ(next.Consumed, packed[k].size()) << from.Name << ", file " << k;
        EXPECT_TRUE(next.Written == sources[k]) << from.Name << ", file " << k;
        offset += packed[k].size();
        if (!from.IsPipe) {
          EXPECT_EQ(lseek(in, 0, SEEK_CUR), off_t(offset)) << k;
        }
      }
      // The end of the stream: nothing left to read, nothing written.
      const TNextOutcome end = UnpackNext(in, Path("out"));
      EXPECT_EQ(end.Result, SQUEEZE_UNPACK_TOO_SHORT) << from.Name;
      EXPECT_EQ(end.Consumed, 0u) << from.Name;
      EXPECT_EQ(end.Written, "") << from.Name;
    });
}

// Nothing past the end is read from a pipe: what follows is still there
// for the next reader, byte for byte.
TEST_F(PackedStreams, APipeIsLeftAtTheByteAfterThePackedFile) {
  const std::string first = PackedOf(test::RandomBytes(70000, 8) + std::string(9000, 'q'));
  const std::string rest = ReadFile(kData + "/aaaa.sqz") + "and then anything at all";
  for (const TStreamSource& from : kStreamSources)
    OverSource(from, Path("stream"), first + rest, [&](int in) {
      EXPECT_EQ(UnpackNext(in, Path("out")).Result, SQUEEZE_UNPACK_OK) << from.Name;
      EXPECT_TRUE(Drain(in) == rest) << from.Name;
    });
}

// Counts that may have been scaled down hide where the bit stream ends: such
// a packed file takes the rest of the source, as squeeze_unpack_fd takes it.
// A single value has no bit stream, so its end is known whatever its count.
TEST_F(PackedStreams, APackedFileWithScaledCountsRunsToTheEndOfTheSource) {
  const std::string scaledSource = std::string(size_t{1} << 23, 'a') + "bc";
  const std::string scaled = PackedOf(scaledSource);
  const std::string manyA = PackedOf(std::string((size_t{1} << 23) + 5, 'a'));
  const std::string abc = ReadFile(kData + "/abc.sqz");
  squeeze_header header{};
  uint64_t length = 0;
  struct TMeasured {
    const std::string* Packed;
    uint64_t Length;
  };
  for (const TMeasured& m : {TMeasured{&scaled, SQUEEZE_LENGTH_UNKNOWN}, TMeasured{&manyA, 15},
                             TMeasured{&abc, 24}}) {
    WriteFile(Path("one"), *m.Packed);
    TDescriptor in(OpenIn(Path("one")));
    ASSERT_EQ(squeeze_packed_length_fd(in.Fd, &header, &length, nullptr), 0);
    EXPECT_EQ(length, m.Length);
  }

  // Not in pieces of one byte: 8 MiB of them take seconds.
  for (const TStreamSource& from : kStreamSources) {
    if (from.Piece == 1) continue;
    OverSource(from, Path("stream"), abc + manyA + scaled, [&](int in) {
      EXPECT_EQ(UnpackNext(in, Path("out")).Consumed, abc.size()) << from.Name;
      const TNextOutcome single = UnpackNext(in, Path("out"));
      EXPECT_EQ(single.Result, SQUEEZE_UNPACK_OK) << from.Name;
      EXPECT_EQ(single.Consumed, 15u) << from.Name;
      const TNextOutcome last = UnpackNext(in, Path("out"));
      EXPECT_EQ(last.Result, SQUEEZE_UNPACK_OK) << from.Name;
      EXPECT_EQ(last.Consumed, scaled.size()) << from.Name;
      EXPECT_TRUE(last.Written == scaledSource) << from.Name;
      EXPECT_EQ(UnpackNext(in, Path("out")).Consumed, 0u) << from.Name;
    });
    // Followed by another, it takes that one's bytes for code bits too.
    const auto alone = UnpackedAlone(scaled + abc, Dir());
    OverSource(from, Path("stream"), scaled + abc, [&](int in) {
      const TNextOutcome next = UnpackNext(in, Path("out"));
      EXPECT_EQ(next.Result, alone.first) << from.Name;
      EXPECT_EQ(next.Consumed, scaled.size() + abc.size()) << from.Name;
      EXPECT_TRUE(next.Written == alone.second) << from.Name;
    });
  }
}

// Bytes after a packed file that do not begin another get the outcome that
// unpacking them alone gives, and always show as bytes read.
TEST_F(PackedStreams, BytesAfterAPackedFileGetTheOutcomeOfUnpackingThemAlone) {
  const std::string abc = ReadFile(kData + "/abc.sqz");
  const std::vector<std::pair<const char*, std::string>> tails = {
      {"one byte", "x"},
      {"a newline", "\n"},
      {"14 bytes with the magic", std::string("KWZ!", 4) + std::string(10, '\0')},
      {"15 bytes, not one value", "KWZ!\x00\x80\x01\x02\x03\x04\x05\x06\x07\x08\x09"},
      {"16 zero bytes", std::string(16, '\0')},
      {"a cut table", std::string("KWZ!\x00\x00\0\0\0\0\xFF\x01\x01\x00\x00\x00", 16)},
      {"text", "trailing text that is no packed file at all\n"},
  };
  for (const auto& entry : tails) {
    // Named, not bound: the lambda below takes them.
    const std::string name = entry.first;
    const std::string& tail = entry.second;
    const auto alone = UnpackedAlone(tail, Dir());
    for (const TStreamSource& from : kStreamSources)
      OverSource(from, Path("stream"), abc + tail, [&](int in) {
        EXPECT_EQ(UnpackNext(in, Path("out")).Result, SQUEEZE_UNPACK_OK) << name << ", " << from.Name;
        const TNextOutcome next = UnpackNext(in, Path("out"));
        EXPECT_EQ(next.Result, alone.first) << name << ", " << from.Name;
        EXPECT_TRUE(next.Written == alone.second) << name << ", " << from.Name;
        EXPECT_GT(next.Consumed, 0u) << name << ", " << from.Name;
      });
  }
}

// A packed file cut short, in its table or its bit stream, gives what it
// gives alone, and the stream then ends.
TEST_F(PackedStreams, ACutPackedFileGivesWhatUnpackingItAloneGives) {
  const std::string whole = PackedOf(test::RandomBytes(300000, 11) + std::string(40000, 'c'));
  for (const size_t length : {size_t{20}, size_t{300}, size_t{1100}, whole.size() / 2, whole.size() - 1}) {
    const std::string cut = whole.substr(0, length);
    const auto alone = UnpackedAlone(cut, Dir());
    for (const TStreamSource& from : kStreamSources)
      OverSource(from, Path("stream"), cut, [&](int in) {
        const TNextOutcome next = UnpackNext(in, Path("out"));
        EXPECT_EQ(next.Result, alone.first) << length << ", " << from.Name;
        EXPECT_TRUE(next.Written == alone.second) << length << ", " << from.Name;
        EXPECT_EQ(next.Consumed, length) << length << ", " << from.Name;
        if (next.Result >= 0) {
          EXPECT_EQ(UnpackNext(in, Path("out")).Consumed, 0u) << length;
        }
      });
  }
}

// The length of each packed file of a stream, from its header and table:
// the descriptor stands at the bit stream, which the host steps over.
TEST_F(PackedStreams, EachLengthComesFromTheHeaderAndTable) {
  const std::vector<std::string> packed = {
      ReadFile(kData + "/abc.sqz"), ReadFile(kData + "/aaaa.sqz"), ReadFile(kData + "/empty.sqz"),
      ReadFile(kData + "/all256.sqz"), PackedOf(test::RandomBytes(100000, 2)),
      ReadFile(kData + "/fibonacci.sqz")};
  std::string stream;
  for (const std::string& p : packed) stream += p;
  for (const TStreamSource& from : kStreamSources)
    OverSource(from, Path("stream"), stream, [&](int in) {
      for (size_t k = 0; k < packed.size(); ++k) {
        squeeze_header header{};
        uint64_t length = 0;
        ASSERT_EQ(squeeze_packed_length_fd(in, &header, &length, nullptr), 0) << k;
        EXPECT_EQ(length, packed[k].size()) << from.Name << ", file " << k;
        EXPECT_EQ(header.has_magic, 1) << k;
        std::string stepped(length - header.header_length, '\0');
        size_t got = 0;
        for (ssize_t n; got < stepped.size() &&
                        (n = read(in, stepped.data() + got, stepped.size() - got)) > 0;)
          got += size_t(n);
        EXPECT_EQ(got, stepped.size()) << k;
        EXPECT_TRUE(packed[k].substr(header.header_length) == stepped) << from.Name << ", " << k;
      }
      uint64_t length = 1;
      EXPECT_EQ(squeeze_packed_length_fd(in, nullptr, &length, nullptr), 0) << from.Name;
      EXPECT_EQ(length, 0u) << from.Name;
    });
  // A header or table cut short is error 100, as for squeeze_read_header_fd.
  WriteFile(Path("cut"), ReadFile(kData + "/abc.sqz").substr(0, 20));
  TDescriptor in(OpenIn(Path("cut")));
  squeeze_status status{};
  EXPECT_EQ(squeeze_packed_length_fd(in.Fd, nullptr, nullptr, &status), -100);
  EXPECT_EQ(status.error, 100u);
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
  struct TCase {
    std::string Packed;
    int Expected;
  };
  for (const TCase& c : {TCase{"good", SQUEEZE_UNPACK_OK}, TCase{"forged", SQUEEZE_UNPACK_CHECKSUM_MISMATCH}}) {
    for (const std::string& dest : {std::string("/dev/null"), Path("write-only")})
      EXPECT_EQ(ResultWithin(30, [&] { return test::Unpack(dest, Path(c.Packed)); }), c.Expected)
          << c.Packed << " into " << dest;
    std::string got;
    const auto read = [&] {
      TDescriptor fifo(OpenIn(Path("fifo")));
      got = Drain(fifo.Fd);
    };
    EXPECT_EQ(ResultWithin(30, [&] { return test::Unpack(Path("fifo"), Path(c.Packed)); }, read),
              c.Expected)
        << c.Packed << " into a FIFO";
    EXPECT_TRUE(got == data) << c.Packed;
  }
  if (geteuid() != 0) {  // root reads it back anyway
    EXPECT_NE(access(Path("write-only").c_str(), R_OK), 0);
  }
}

}  // namespace
