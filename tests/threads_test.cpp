// Calls that overlap on many threads: each thread packs, reads the header
// of and unpacks files of its own, also damaged and foreign ones, and every
// output is checked against what the same call gives on its own.
#include <gtest/gtest.h>

#include <squeeze/squeeze.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "export_calls.h"
#include "test_support.h"

namespace {

using test::ManagedPath;
using test::ReadFile;
using test::WriteFile;

constexpr int kThreads = 8;
constexpr int kRounds = 50;

using test::Pack;
using test::Unpack;

// A source of its own shape for each thread.
std::string Source(int thread) {
  switch (thread % 4) {
    case 0:
      return test::RandomBytes(60000 + thread * 1000, thread);
    case 1: {
      std::string text;
      for (int i = 0; text.size() < 80000; ++i) text += "line " + std::to_string(i * i) + "\n";
      return text;
    }
    case 2:
      return std::string(50000 + thread, static_cast<char>(thread));
    default: {
      std::string all;
      for (int i = 0; i < 256 * 200; ++i) all += static_cast<char>((i * 31 + thread) % 256);
      return all;
    }
  }
}

class Threads : public test::TempDirTest {};

TEST_F(Threads, PackAndUnpackOnEightThreadsAtOnce) {
  struct Work {
    std::string data, packed, damaged;
    TPackInfo info;
  };
  // What each call gives when it runs alone.
  std::vector<Work> work(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    Work& w = work[t];
    w.data = Source(t);
    const std::string base = Path("alone" + std::to_string(t));
    WriteFile(base, w.data);
    ASSERT_EQ(Pack(base + ".sqz", base), SQUEEZE_PACK_OK);
    w.packed = ReadFile(base + ".sqz");
    w.damaged = w.packed;
    w.damaged[7] = static_cast<char>(w.damaged[7] ^ 0x10);  // the stored checksum
    PACK_DLL_ReadHeaderEx(ManagedPath(base + ".sqz").get(), &w.info);
  }
  WriteFile(Path("foreign"), std::string(64, '\0'));  // one table entry, no magic
  WriteFile(Path("short"), "KWZ!");

  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Work& w = work[t];
      const std::string base = Path("t").append(std::to_string(t));
      WriteFile(base, w.data);
      WriteFile(base + ".damaged", w.damaged);
      auto expect = [&](bool ok) { failures += !ok; };
      // Start together, so that the calls overlap from the first round.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        expect(Pack(base + ".sqz", base) == SQUEEZE_PACK_OK);
        expect(ReadFile(base + ".sqz") == w.packed);
        TPackInfo info{};
        PACK_DLL_ReadHeaderEx(ManagedPath(base + ".sqz").get(), &info);
        expect(info.Size == w.info.Size && info.LastSymbol == w.info.LastSymbol &&
               info.FillBits == w.info.FillBits);
        expect(Unpack(base + ".out", base + ".sqz") == SQUEEZE_UNPACK_OK);
        expect(ReadFile(base + ".out") == w.data);
        expect(Unpack(base + ".bad", base + ".damaged") == SQUEEZE_UNPACK_CHECKSUM_MISMATCH);
        expect(ReadFile(base + ".bad") == w.data);
        expect(Unpack(base + ".none", Path("foreign")) == SQUEEZE_UNPACK_BAD_MAGIC);
        expect(Unpack(base + ".none", Path("short")) == SQUEEZE_UNPACK_TOO_SHORT);
        expect(!test::Exists(base + ".none"));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
