// Failure at every file operation in turn. The system calls beneath the
// platform layer are wrapped at link time (-Wl,--wrap), and the k-th one
// of a call fails with EIO: every error-returning call must then come back
// with a status, release everything it held (no descriptor left open; the
// sanitizers and valgrind see the memory) and leave no half-closed file.
// The in-memory calls have no file operation: there the k-th allocation
// fails (operator new is replaced below), which must be error 203.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <squeeze/api.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Operations left before the one that fails; negative: none fails.
std::atomic<long> g_countdown{-1};
std::atomic<long> g_seen{0};

bool FailsNow() {
  if (g_countdown.load() < 0) return false;
  ++g_seen;
  return g_countdown.fetch_sub(1) == 0;
}

int Refuse() {
  errno = EIO;
  return -1;
}

// Allocations left before the one that fails; negative: none fails.
std::atomic<long> g_allocationCountdown{-1};
std::atomic<long> g_allocationsSeen{0};

bool AllocationFailsNow() {
  if (g_allocationCountdown.load() < 0) return false;
  ++g_allocationsSeen;
  return g_allocationCountdown.fetch_sub(1) == 0;
}

void* Allocate(size_t size) {
  if (AllocationFailsNow()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}

// While set, every write moves nothing and returns 0, as a device or a
// FUSE file system's descriptor may; past a bound the writes fail instead,
// so that a call that kept asking ends rather than hangs.
std::atomic<bool> g_writesMoveNothing{false};
std::atomic<long> g_emptyWrites{0};
constexpr long kEmptyWritesBeforeFailing = 1000;

ssize_t WriteNothing() {
  return ++g_emptyWrites <= kEmptyWritesBeforeFailing ? 0 : Refuse();
}

}  // namespace

void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }

extern "C" {
int __real_open(const char* path, int flags, ...);
ssize_t __real_read(int fd, void* buffer, size_t count);
ssize_t __real_pread(int fd, void* buffer, size_t count, off_t offset);
ssize_t __real_write(int fd, const void* buffer, size_t count);
int __real_close(int fd);
int __real_fstat(int fd, struct stat* info);
off_t __real_lseek(int fd, off_t offset, int whence);
int __real_fallocate(int fd, int mode, off_t offset, off_t length);
int __real_ftruncate(int fd, off_t length);

int __wrap_open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(args, int)) : 0;
  va_end(args);
  return FailsNow() ? Refuse() : __real_open(path, flags, mode);
}
ssize_t __wrap_read(int fd, void* buffer, size_t count) {
  return FailsNow() ? Refuse() : __real_read(fd, buffer, count);
}
ssize_t __wrap_pread(int fd, void* buffer, size_t count, off_t offset) {
  return FailsNow() ? Refuse() : __real_pread(fd, buffer, count, offset);
}
ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
  if (g_writesMoveNothing) return WriteNothing();
  return FailsNow() ? Refuse() : __real_write(fd, buffer, count);
}
// A close that fails has released its descriptor all the same, as on Linux.
int __wrap_close(int fd) {
  const int result = __real_close(fd);
  return FailsNow() ? Refuse() : result;
}
int __wrap_fstat(int fd, struct stat* info) {
  return FailsNow() ? Refuse() : __real_fstat(fd, info);
}
off_t __wrap_lseek(int fd, off_t offset, int whence) {
  return FailsNow() ? Refuse() : __real_lseek(fd, offset, whence);
}
int __wrap_fallocate(int fd, int mode, off_t offset, off_t length) {
  return FailsNow() ? Refuse() : __real_fallocate(fd, mode, offset, length);
}
int __wrap_ftruncate(int fd, off_t length) {
  return FailsNow() ? Refuse() : __real_ftruncate(fd, length);
}
}  // extern "C"

namespace {

using test::ReadFile;
using test::WriteFile;

int OpenDescriptors() {
  int n = 0;
  DIR* folder = opendir("/proc/self/fd");
  while (readdir(folder) != nullptr) ++n;
  closedir(folder);
  return n;
}

class CallFaults : public test::TTempDirTest {
 protected:
  // Runs call with the k-th operation failing, for k = 0, 1, ... until a
  // call passes without meeting its failure; each failed call must report
  // a status and hold no descriptor afterwards.
  void FailEachOperation(const std::string& name, const std::function<int(squeeze_status*)>& call,
                         int expected) {
    long k = 0;
    for (;; ++k) {
      const int before = OpenDescriptors();
      squeeze_status status{};
      g_seen = 0;
      g_countdown = k;
      const int result = call(&status);
      g_countdown = -1;
      EXPECT_EQ(OpenDescriptors(), before) << name << ", operation " << k;
      if (g_seen <= k) {  // the call ended before its k-th operation
        EXPECT_EQ(result, expected) << name;
        break;
      }
      if (result < 0) {
        EXPECT_EQ(status.result, -1) << name << ", operation " << k;
        EXPECT_EQ(result, -static_cast<int>(status.error)) << name << ", operation " << k;
        EXPECT_GT(status.error, 0u) << name << ", operation " << k;
        EXPECT_NE(std::string(status.text), "") << name << ", operation " << k;
      }
    }
    EXPECT_GE(k, 5) << name << ": too few operations were failed";
  }
};

TEST_F(CallFaults, EveryOperationOfEveryCallCanFail) {
  // Large enough for several blocks and for room set aside ahead of writes.
  const std::string data = test::RandomBytes(1500000, 1) + std::string(800000, 'e');
  WriteFile(Path("source"), data);
  ASSERT_EQ(squeeze_pack_file(Path("packed").c_str(), Path("source").c_str(), nullptr), 0);
  const std::string source = Path("source"), packed = Path("packed"), out = Path("out");

  FailEachOperation("pack a file", [&](squeeze_status* s) {
    return squeeze_pack_file(out.c_str(), source.c_str(), s);
  }, SQUEEZE_PACK_OK);
  FailEachOperation("unpack a file", [&](squeeze_status* s) {
    return squeeze_unpack_file(out.c_str(), packed.c_str(), s);
  }, SQUEEZE_UNPACK_OK);
  squeeze_header header;
  FailEachOperation("read a header", [&](squeeze_status* s) {
    return squeeze_read_header_file(packed.c_str(), &header, s);
  }, 0);
  // Descriptors are the host's: opened before the failures begin, and
  // still open after them.
  const auto overDescriptors = [&](const std::string& from, auto api) {
    return [&, from, api](squeeze_status* s) {
      const long countdown = g_countdown.exchange(-1);
      const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
      const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      g_countdown = countdown;
      const int result = api(to, in, s);
      const long left = g_countdown.exchange(-1);
      EXPECT_EQ(fcntl(in, F_GETFD), FD_CLOEXEC);
      EXPECT_EQ(fcntl(to, F_GETFD), FD_CLOEXEC);
      __real_close(in);
      __real_close(to);
      g_countdown = left;
      return result;
    };
  };
  FailEachOperation("pack descriptors", overDescriptors(source, squeeze_pack_fd), SQUEEZE_PACK_OK);
  FailEachOperation("unpack descriptors", overDescriptors(packed, squeeze_unpack_fd),
                    SQUEEZE_UNPACK_OK);
  EXPECT_TRUE(ReadFile(out) == data);
  // The first of two packed files, small enough that the file's first read
  // takes some of the second, which is given back.
  const std::string small = test::RandomBytes(5000, 2);
  WriteFile(Path("small"), small);
  ASSERT_EQ(squeeze_pack_file(Path("small.sqz").c_str(), Path("small").c_str(), nullptr), 0);
  WriteFile(Path("stream"), ReadFile(Path("small.sqz")) + ReadFile(packed));
  FailEachOperation("unpack the next of a stream",
                    overDescriptors(Path("stream"), [](int to, int in, squeeze_status* s) {
                      return squeeze_unpack_next_fd(to, in, nullptr, s);
                    }),
                    SQUEEZE_UNPACK_OK);
  EXPECT_TRUE(ReadFile(out) == small);
}

// Packing on several threads: every file operation, on the calling thread
// or on the threads that read the pieces, can fail as on one thread, over
// a name and over descriptors, and every allocation, on any thread, is
// error 203; nothing is leaked and no thread is left.
TEST_F(CallFaults, EveryOperationOfAThreadedPackCanFail) {
  const std::string data = test::RandomBytes(3000000, 4) + std::string(2000000, 'e');
  WriteFile(Path("source"), data);
  const std::string source = Path("source"), out = Path("out");
  squeeze_options options = SQUEEZE_OPTIONS_INIT;
  options.threads = 4;
  FailEachOperation("pack a file on 4 threads", [&](squeeze_status* s) {
    return squeeze_pack_file_ex(out.c_str(), source.c_str(), &options, s);
  }, SQUEEZE_PACK_OK);
  ASSERT_EQ(squeeze_pack_file(Path("alone").c_str(), source.c_str(), nullptr), 0);
  EXPECT_TRUE(ReadFile(out) == ReadFile(Path("alone")));
  FailEachOperation("pack descriptors on 4 threads", [&](squeeze_status* s) {
    const long countdown = g_countdown.exchange(-1);
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    g_countdown = countdown;
    const int result = squeeze_pack_fd_ex(to, in, &options, s);
    const long left = g_countdown.exchange(-1);
    __real_close(in);
    __real_close(to);
    g_countdown = left;
    return result;
  }, SQUEEZE_PACK_OK);
  EXPECT_TRUE(ReadFile(out) == ReadFile(Path("alone")));
  std::vector<char> packed(squeeze_pack_bound(data.size()));
  for (long k = 0;; ++k) {
    squeeze_status status{};
    g_allocationsSeen = 0;
    g_allocationCountdown = k;
    const int result = squeeze_pack_buffer_ex(packed.data(), packed.size(), data.data(),
                                              data.size(), nullptr, &options, &status);
    g_allocationCountdown = -1;
    if (g_allocationsSeen <= k) {
      EXPECT_EQ(result, SQUEEZE_PACK_OK);
      EXPECT_GE(k, 8) << "too few allocations were failed";
      break;
    }
    ASSERT_EQ(result, -203) << "allocation " << k;
    EXPECT_EQ(status.error, 203u) << "allocation " << k;
  }
}

// Unpacking on several threads: every file operation, all on the calling
// thread, can fail as on one thread, and every allocation, on any thread,
// is error 203; nothing is leaked and no thread is left.
TEST_F(CallFaults, EveryOperationOfAThreadedUnpackCanFail) {
  // A stream of more than eight pieces of the usual size.
  const std::string data = test::RandomBytes(6000000, 4) + std::string(2000000, 'e');
  WriteFile(Path("source"), data);
  ASSERT_EQ(squeeze_pack_file(Path("packed").c_str(), Path("source").c_str(), nullptr), 0);
  const std::string packed = Path("packed"), out = Path("out");
  squeeze_options options = SQUEEZE_OPTIONS_INIT;
  options.threads = 4;
  FailEachOperation("unpack a file on 4 threads", [&](squeeze_status* s) {
    return squeeze_unpack_file_ex(out.c_str(), packed.c_str(), &options, s);
  }, SQUEEZE_UNPACK_OK);
  EXPECT_TRUE(ReadFile(out) == data);
  const std::string bytes = ReadFile(packed);
  std::vector<char> unpacked(data.size());
  for (long k = 0;; ++k) {
    squeeze_status status{};
    g_allocationsSeen = 0;
    g_allocationCountdown = k;
    const int result = squeeze_unpack_buffer_ex(unpacked.data(), unpacked.size(), bytes.data(),
                                                bytes.size(), nullptr, &options, &status);
    g_allocationCountdown = -1;
    if (g_allocationsSeen <= k) {
      EXPECT_EQ(result, SQUEEZE_UNPACK_OK);
      EXPECT_GE(k, 8) << "too few allocations were failed";
      break;
    }
    ASSERT_EQ(result, -203) << "allocation " << k;
    EXPECT_EQ(status.error, 203u) << "allocation " << k;
  }
  EXPECT_TRUE(std::string(unpacked.begin(), unpacked.end()) == data);
}

// Every allocation of every in-memory call can fail, one at a time: each
// is error 203 with nothing leaked, and the call passes once none fails.
TEST(AllocationFaults, EveryAllocationOfEveryInMemoryCallCanFail) {
  // Large enough for pair tables and several blocks; a deep tree's long
  // codes in the second source.
  const std::string large = test::RandomBytes(1500000, 2) + std::string(600000, 'e');
  std::string deep;
  for (uint64_t a = 1, b = 1, v = 0; v < 40; ++v, b = std::exchange(a, b) + b)
    deep += std::string(std::min<uint64_t>(a, 200000), static_cast<char>(v));
  for (const std::string& source : {large, deep, std::string("abracadabra")}) {
    std::vector<char> packed(squeeze_pack_bound(source.size()));
    size_t packedSize = 0;
    ASSERT_EQ(squeeze_pack_buffer(packed.data(), packed.size(), source.data(), source.size(),
                                  &packedSize, nullptr),
              SQUEEZE_PACK_OK);
    std::vector<char> unpacked(source.size());
    const std::vector<std::pair<std::string, std::function<int(squeeze_status*)>>> calls = {
        {"pack", [&](squeeze_status* s) {
           return squeeze_pack_buffer(packed.data(), packed.size(), source.data(), source.size(),
                                      nullptr, s);
         }},
        {"unpack", [&](squeeze_status* s) {
           return squeeze_unpack_buffer(unpacked.data(), unpacked.size(), packed.data(),
                                        packedSize, nullptr, s);
         }},
        {"read a header", [&](squeeze_status* s) {
           squeeze_header header;
           return squeeze_read_header_buffer(packed.data(), packedSize, &header, s);
         }}};
    for (const auto& [name, call] : calls) {
      long k = 0;
      for (;; ++k) {
        squeeze_status status{};
        g_allocationsSeen = 0;
        g_allocationCountdown = k;
        const int result = call(&status);
        g_allocationCountdown = -1;
        if (g_allocationsSeen <= k) {
          EXPECT_GE(result, 0) << name;
          break;
        }
        EXPECT_EQ(result, -203) << name << ", allocation " << k;
        EXPECT_EQ(status.error, 203u) << name << ", allocation " << k;
      }
      // The large source's calls allocate their tables and blocks.
      if (source.size() == large.size() && name != "read a header") {
        EXPECT_GE(k, 4) << name << ": too few allocations were failed";
      }
    }
    EXPECT_TRUE(std::string(unpacked.begin(), unpacked.end()) == source);
  }
}

// A write that moves nothing is asked once and fails the call with the
// short write's error, by names and over descriptors.
TEST_F(CallFaults, AWriteThatMovesNothingIsAShortWrite) {
  const std::string data = test::RandomBytes(100000, 2);
  WriteFile(Path("source"), data);
  ASSERT_EQ(squeeze_pack_file(Path("packed").c_str(), Path("source").c_str(), nullptr), 0);
  const std::string source = Path("source"), packed = Path("packed"), out = Path("out");
  const auto overDescriptors = [&](const std::string& from, auto api) {
    return [&, from, api](squeeze_status* s) {
      const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
      const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      g_writesMoveNothing = true;
      const int result = api(to, in, s);
      g_writesMoveNothing = false;
      __real_close(in);
      __real_close(to);
      return result;
    };
  };
  const auto byNames = [&](const std::string& from, auto api) {
    return [&, from, api](squeeze_status* s) {
      g_writesMoveNothing = true;
      const int result = api(out.c_str(), from.c_str(), s);
      g_writesMoveNothing = false;
      return result;
    };
  };
  const std::vector<std::pair<std::string, std::function<int(squeeze_status*)>>> calls = {
      {"pack a file", byNames(source, squeeze_pack_file)},
      {"unpack a file", byNames(packed, squeeze_unpack_file)},
      {"pack descriptors", overDescriptors(source, squeeze_pack_fd)},
      {"unpack descriptors", overDescriptors(packed, squeeze_unpack_fd)},
  };
  for (const auto& [name, call] : calls) {
    g_emptyWrites = 0;
    squeeze_status status{};
    EXPECT_EQ(call(&status), -101) << name;
    EXPECT_EQ(status.error, 101u) << name;
    EXPECT_STREQ(status.text, "a write was cut short") << name;
    EXPECT_EQ(g_emptyWrites.load(), 1) << name << ": writes asked";
  }
}

}  // namespace
