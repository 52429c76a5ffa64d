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

using test::TManagedPath;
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

class Threads : public test::TTempDirTest {};

TEST_F(Threads, PackAndUnpackOnEightThreadsAtOnce) {
  struct TWork {
    std::string Data, Packed, Damaged;
    TPackInfo Info;
  };
  // What each call gives when it runs alone.
  std::vector<TWork> work(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    TWork& w = work[t];
    w.Data = Source(t);
    const std::string base = Path("alone" + std::to_string(t));
    WriteFile(base, w.Data);
    ASSERT_EQ(Pack(base + ".sqz", base), SQUEEZE_PACK_OK);
    w.Packed = ReadFile(base + ".sqz");
    w.Damaged = w.Packed;
    w.Damaged[7] = static_cast<char>(w.Damaged[7] ^ 0x10);  // the stored checksum
    PACK_DLL_ReadHeaderEx(TManagedPath(base + ".sqz").Get(), &w.Info);
  }
  WriteFile(Path("foreign"), std::string(64, '\0'));  // one table entry, no magic
  WriteFile(Path("short"), "KWZ!");

  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const TWork& w = work[t];
      const std::string base = Path("t").append(std::to_string(t));
      WriteFile(base, w.Data);
      WriteFile(base + ".damaged", w.Damaged);
      auto expect = [&](bool ok) { failures += !ok; };
      // Start together, so that the calls overlap from the first round.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        expect(Pack(base + ".sqz", base) == SQUEEZE_PACK_OK);
        expect(ReadFile(base + ".sqz") == w.Packed);
        TPackInfo info{};
        PACK_DLL_ReadHeaderEx(TManagedPath(base + ".sqz").Get(), &info);
        expect(info.Size == w.Info.Size && info.LastSymbol == w.Info.LastSymbol &&
               info.FillBits == w.Info.FillBits);
        expect(Unpack(base + ".out", base + ".sqz") == SQUEEZE_UNPACK_OK);
        expect(ReadFile(base + ".out") == w.Data);
        expect(Unpack(base + ".bad", base + ".damaged") == SQUEEZE_UNPACK_CHECKSUM_MISMATCH);
        expect(ReadFile(base + ".bad") == w.Data);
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
