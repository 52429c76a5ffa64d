// A source of 4.5 GiB, packed and unpacked by a small host in a process of
// its own: the bytes come back, lengths and counts pass 2^32, and the peak
// memory of the calls does not grow with the files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr long kMemoryLimitKiB = 32 * 1024;

// Runs pack_host and returns its exit status (-1 when it did not exit).
int RunHost(const char* verb, const std::string& dest, const std::string& source) {
  std::vector<std::string> args = {PACK_HOST, verb, dest, source};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, PACK_HOST, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Mixed data: text-like and random halves.
std::string Mixed(size_t n, uint32_t seed) {
  std::string data = test::RandomBytes(n / 2, seed);
  for (size_t i = 0; data.size() < n; ++i) data += "word" + std::to_string(i % 977) + ' ';
  data.resize(n);
  return data;
}

bool SameContent(const std::string& a, const std::string& b) {
  const int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
  constexpr size_t kBlock = 4 << 20;
  std::unique_ptr<char[]> ba(new char[kBlock]), bb(new char[kBlock]);
  bool same = fa >= 0 && fb >= 0;
  while (same) {
    const ssize_t ga = read(fa, ba.get(), kBlock);
    ssize_t gb = 0;
    while (gb < ga) {
      const ssize_t got = read(fb, bb.get() + gb, static_cast<size_t>(ga - gb));
      if (got <= 0) break;
      gb += got;
    }
    same = ga >= 0 && gb == ga && std::memcmp(ba.get(), bb.get(), static_cast<size_t>(ga)) == 0;
    if (ga <= 0) break;
  }
  if (same) same = read(fb, bb.get(), 1) == 0;
  close(fa);
  close(fb);
  return same;
}

class LargeFiles : public test::TTempDirTest {};

TEST_F(LargeFiles, SparseSourceOfFourAndAHalfGiBRoundTrips) {
  const uint64_t size = 4 * kGiB + kGiB / 2;
  const std::string source = Path("source");
  {
    const int fd = open(source.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);  // zeros, without using the disk
    const uint64_t half = 512 * 1024;
    const uint64_t at[] = {0, 2 * kGiB - half, 4 * kGiB - half, size - 2 * half};
    for (uint32_t i = 0; i < 4; ++i) {
      const std::string piece = Mixed(2 * half, i);
      ASSERT_EQ(pwrite(fd, piece.data(), piece.size(), static_cast<off_t>(at[i])),
                static_cast<ssize_t>(piece.size()));
    }
    close(fd);
  }
  EXPECT_EQ(RunHost("pack", Path("packed"), source), SQUEEZE_PACK_OK);
  EXPECT_EQ(RunHost("unpack", Path("out"), Path("packed")), SQUEEZE_UNPACK_OK);
  EXPECT_TRUE(SameContent(Path("out"), source));

  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, kMemoryLimitKiB) << "peak resident KiB of packing or unpacking";
}

}  // namespace
