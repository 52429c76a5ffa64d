// Faults from outside: sources that change or vanish while they are packed,
// disks that fill up, packed files that are cut short or damaged. Each has
// one defined outcome, and nothing is lost that was not meant to be lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <squeeze/squeeze.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "entry_points.h"
#include "export_calls.h"
#include "golden_set.h"
#include "packed_model.h"
#include "reference.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test::TManagedPath;
using test::ReadFile;
using test::WriteFile;

const std::string kData = SQUEEZE_TEST_DATA;

using test::Pack;
using test::Unpack;
using test::Info;
const auto Message = test::RunErrorMessage;

// Text with a skewed spread of values, so that codes have many lengths.
std::string Text(size_t n, uint32_t seed) { return test::Geometric(n, seed, 0.15, 'a', 'z'); }

// Length of header and table of a packed file made by packing.
size_t HeaderLength(const std::string& packed) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(packed.data());
  return model::ReadHeader(bytes, packed.size())->Length;
}

// True when the bits of `written` are a prefix of the bits of `full`, the
// last byte of `written` completed with zero bits.
bool IsBitPrefix(const std::string& written, const std::string& full) {
  if (written.empty()) return true;
  if (written.size() > full.size()) return false;
  const size_t last = written.size() - 1;
  if (written.compare(0, last, full, 0, last) != 0) return false;
  const auto w = static_cast<uint8_t>(written[last]), f = static_cast<uint8_t>(full[last]);
  for (int kept = 1; kept <= 8; ++kept)
    if (w == (f & (0xFF00 >> kept))) return true;
  return false;
}

int DescriptorsReferringTo(const std::string& path) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    n += fs::read_symlink(entry.path(), error) == path;
  }
  return n;
}

// Feeds a FIFO: each open of it for reading gets the next of `contents`.
// A writer's open may return before the reader's open has; so the feeder
// waits until the reader holds its descriptor, and after closing its own,
// until no descriptor of this process refers to the FIFO any more. Every
// writer thus meets the reader it is meant for.
class TFifoFeeder {
 public:
  TFifoFeeder(const std::string& path, std::vector<std::string> contents)
      : Thread([path, contents = std::move(contents)] {
          for (const std::string& content : contents) {
            const int fd = open(path.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            while (DescriptorsReferringTo(path) < 2) std::this_thread::yield();
            for (size_t done = 0; done < content.size();) {
              const ssize_t put = write(fd, content.data() + done, content.size() - done);
              ASSERT_GT(put, 0);
              done += static_cast<size_t>(put);
            }
            close(fd);
            while (DescriptorsReferringTo(path) > 0) std::this_thread::yield();
          }
        }) {}
  ~TFifoFeeder() { Thread.join(); }

 private:
  std::thread Thread;
};

class Faults : public test::TEntryPointTest {
 protected:
  void SetUp() override {
    TEntryPointTest::SetUp();
    signal(SIGPIPE, SIG_IGN);
  }
  std::string Fifo() {
    const std::string fifo = fs::canonical(Dir()).string() + "/fifo";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    return fifo;
  }
  std::string ExpectUnpackOutcome(const std::string& bytes, const std::string& what, bool fatal);
  void FlipEveryHeaderBit(bool fatal);
};

// --------------------------------------------- a source that changes --

TEST_F(Faults, SourceChangedBetweenThePassesIsResult2) {
  // The three reads of a source: its checksum, the counting pass and the
  // encoding pass. The counting pass always sees `counted`.
  const std::string counted = Text(20000, 1);
  std::string otherCode = counted;  // a value that was never counted
  otherCode[5000] = 'Z';
  std::string otherBits = counted;  // as many bytes, with a longer code
  std::replace(otherBits.begin(), otherBits.begin() + 100, 'a', 'k');
  struct TCase {
    std::string Name, Checksummed, Encoded;
  };
  const std::vector<TCase> cases = {
      {"truncated", counted, counted.substr(0, 12345)},
      {"grown", counted, counted + counted.substr(0, 777)},
      {"truncated to nothing", counted, ""},
      {"a byte without a code", counted, otherCode},
      {"other code bits", counted, otherBits},
  };
  WriteFile(Path("counted"), counted);
  ASSERT_EQ(Pack(Path("whole"), Path("counted")), SQUEEZE_PACK_OK);
  const std::string whole = ReadFile(Path("whole"));
  const size_t header = HeaderLength(whole);
  const std::string fifo = Fifo();
  for (const TCase& c : cases) {
    {
      TFifoFeeder feeder(fifo, {c.Checksummed, counted, c.Encoded});
      EXPECT_EQ(Pack(Path("packed"), fifo), SQUEEZE_PACK_SOURCE_CHANGED) << c.Name;
    }
    // What was written stays: the header of the counted source, then the
    // codes of the bytes that were read.
    const std::string packed = ReadFile(Path("packed"));
    ASSERT_GE(packed.size(), header) << c.Name;
    EXPECT_EQ(packed.substr(0, header), whole.substr(0, header)) << c.Name;
    if (c.Name == "truncated") {
      EXPECT_TRUE(IsBitPrefix(packed.substr(header), whole.substr(header)));
    }
    if (c.Name == "grown") {
      EXPECT_EQ(packed.substr(header, whole.size() - header - 1),
                whole.substr(header, whole.size() - header - 1));
    }
  }
}

TEST_F(Faults, ChangesThatKeepEveryCountAreFoundByPacking) {
  const std::string counted = Text(20000, 2);
  // Swapping two values whose codes are equally long keeps every count of
  // bytes and bits; the checksum of what the encoding pass reads tells, and
  // so does unpacking what was written.
  std::string swapped = counted;
  for (char& c : swapped) c = c == 'a' ? 'b' : c == 'b' ? 'a' : c;
  WriteFile(Path("counted"), counted);
  ASSERT_EQ(Pack(Path("whole"), Path("counted")), SQUEEZE_PACK_OK);
  const squeeze::TFreqTable counts = reference::Counts(counted);
  squeeze::TOwnedTree tree(squeeze::TreeFromCounts(counts));
  const squeeze::TCodeTable codes = squeeze::CodesOf(tree.Root());
  ASSERT_EQ(codes['a'].Length, codes['b'].Length);

  struct TCase {
    std::string Name, Checksummed, Encoded, Unpacked;
  };
  const std::vector<TCase> cases = {
      {"checksummed before a change", Text(20000, 3), counted, counted},
      {"equal code lengths swapped", counted, swapped, swapped},
  };
  const std::string fifo = Fifo();
  for (const TCase& c : cases) {
    {
      TFifoFeeder feeder(fifo, {c.Checksummed, counted, c.Encoded});
      EXPECT_EQ(Pack(Path("packed"), fifo), SQUEEZE_PACK_SOURCE_CHANGED) << c.Name;
    }
    EXPECT_EQ(Unpack(Path("out"), Path("packed")), SQUEEZE_UNPACK_CHECKSUM_MISMATCH) << c.Name;
    EXPECT_TRUE(ReadFile(Path("out")) == c.Unpacked) << c.Name;
  }
}

TEST_F(Faults, SourceReadThroughAFifoPacksWhenItStaysTheSame) {
  const std::string data = Text(300000, 4);
  const std::string fifo = Fifo();
  {
    TFifoFeeder feeder(fifo, {data, data, data});
    ASSERT_EQ(Pack(Path("packed"), fifo), SQUEEZE_PACK_OK);
  }
  EXPECT_EQ(Unpack(Path("out"), Path("packed")), SQUEEZE_UNPACK_OK);
  EXPECT_TRUE(ReadFile(Path("out")) == data);
}

TEST_F(Faults, SourceDeletedWhilePackingIsReadToItsEnd) {
  // The destination is a FIFO: packing opens it right after it reopened
  // the source for encoding, so the reader's open returns while that pass
  // is under way; the source is deleted before any encoded byte is taken.
  const std::string data = Text(8 << 20, 5);
  WriteFile(Path("source"), data);
  const std::string fifo = Fifo();
  std::string packed;
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    fs::remove(Path("source"));
    char block[1 << 16];
    for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;)
      packed.append(block, static_cast<size_t>(got));
    close(fd);
  });
  EXPECT_EQ(Pack(fifo, Path("source")), SQUEEZE_PACK_OK);
  reader.join();
  EXPECT_FALSE(test::Exists(Path("source")));
  WriteFile(Path("packed"), packed);
  EXPECT_EQ(Unpack(Path("out"), Path("packed")), SQUEEZE_UNPACK_OK);
  EXPECT_TRUE(ReadFile(Path("out")) == data);
}

// ------------------------------------------------------- a full disk --

using FaultsDeathTest = Faults;

TEST_F(FaultsDeathTest, FullDiskKeepsWhatWasWritten) {
  // A file size limit makes the disk full after `room` bytes: the write
  // that reaches it is cut short, the next one fails (EFBIG, like ENOSPC
  // the disk-full error 112). Everything before stays in the file.
  const std::string data = test::RandomBytes(1 << 20, 6);
  WriteFile(Path("source"), data);
  ASSERT_EQ(Pack(Path("whole"), Path("source")), SQUEEZE_PACK_OK);
  const std::string whole = ReadFile(Path("whole"));
  constexpr rlim_t kRoom = 300000;
  const auto limitFileSize = [] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kRoom, kRoom};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  EXPECT_EXIT((limitFileSize(), Pack(Path("packed"), Path("source"))),
              ::testing::ExitedWithCode(112), Message(112));
  EXPECT_EQ(ReadFile(Path("packed")), whole.substr(0, kRoom));
  EXPECT_EXIT((limitFileSize(), Unpack(Path("out"), Path("whole"))),
              ::testing::ExitedWithCode(112), Message(112));
  EXPECT_EQ(ReadFile(Path("out")), data.substr(0, kRoom));
}

TEST_F(FaultsDeathTest, DestinationThatCannotBeWrittenLeavesTheInputAlone) {
  const std::string data = test::RandomBytes(100000, 7);
  WriteFile(Path("source"), data);
  ASSERT_EQ(Pack(Path("packed"), Path("source")), SQUEEZE_PACK_OK);
  const std::string packed = ReadFile(Path("packed"));
  fs::create_directory(Path("folder"));
  struct TCase {
    std::string Name, Dest;
    int Status;
  };
  const std::vector<TCase> cases = {
      {"missing folder", Path("none/out"), 3},
      {"a folder", Path("folder"), 5},
      {"a full device", "/dev/full", 112},
  };
  for (const TCase& c : cases) {
    EXPECT_EXIT(Pack(c.Dest, Path("source")), ::testing::ExitedWithCode(c.Status), Message(c.Status))
        << "pack into " << c.Name;
    EXPECT_EXIT(Unpack(c.Dest, Path("packed")), ::testing::ExitedWithCode(c.Status),
                Message(c.Status))
        << "unpack into " << c.Name;
    EXPECT_TRUE(ReadFile(Path("source")) == data) << c.Name;
    EXPECT_EQ(ReadFile(Path("packed")), packed) << c.Name;
  }
  EXPECT_TRUE(fs::is_empty(Path("folder")));
}

// ------------------------------------------------ damaged packed files --

// The outcome the model gives for `bytes`, checked against the library:
// every entry point, the exports' fatal error aside. That one is a death
// test and left to those (`fatal`, the exports alone); the others run in
// the test itself, so that memory checkers see them too. What unpacking
// wrote; empty in a death test.
std::string Faults::ExpectUnpackOutcome(const std::string& bytes, const std::string& what, bool fatal) {
  const model::TUnpacked expected = model::Unpack(bytes);
  if (fatal) {
    if (expected.Kind != model::TOutcome::ShortRead) return "";
    WriteFile(Path("packed"), bytes);
    fs::remove(Path("out"));
    EXPECT_EXIT(Unpack(Path("out"), Path("packed")), ::testing::ExitedWithCode(100), Message(100))
        << what;
    EXPECT_FALSE(test::Exists(Path("out"))) << what;
    return "";
  }
  const test::TUnpacked unpacked = VerifyUnpack(what, bytes);
  switch (expected.Kind) {
    case model::TOutcome::TooShort:
      EXPECT_EQ(unpacked.Result, SQUEEZE_UNPACK_TOO_SHORT) << what;
      break;
    case model::TOutcome::ShortRead:  // the exports' fatal error, as a status
      EXPECT_EQ(unpacked.Result, -100) << what;
      break;
    case model::TOutcome::BadMagic:
      EXPECT_EQ(unpacked.Result, SQUEEZE_UNPACK_BAD_MAGIC) << what;
      break;
    case model::TOutcome::Decoded: {
      const bool verified = reference::Checksum(expected.Output, 0xFFFFFFFF, true) == expected.Checksum;
      EXPECT_EQ(unpacked.Result, verified ? SQUEEZE_UNPACK_OK : SQUEEZE_UNPACK_CHECKSUM_MISMATCH)
          << what;
      EXPECT_TRUE(unpacked.Written) << what;
      EXPECT_TRUE(unpacked.Output == expected.Output) << what;
      return unpacked.Output;
    }
  }
  EXPECT_FALSE(unpacked.Written) << what;  // refused before the destination
  return "";
}

TEST_F(Faults, PackedFileCutAtEveryLength) {
  for (const std::string& name : test::GoldenNames(kData)) {
    const std::string original = ReadFile(kData + "/" + name + ".bin");
    const std::string whole = ReadFile(kData + "/" + name + ".sqz");
    const size_t header = HeaderLength(whole);
    std::string previous;
    for (size_t length = 0; length <= whole.size(); ++length) {
      const std::string what = name + " cut to " + std::to_string(length);
      const std::string cut = whole.substr(0, length);
      const std::string out = ExpectUnpackOutcome(cut, what, false);
      if (length < header) continue;
      // The header of every cut through the exports, of the shortest and
      // the whole through every entry point.
      if (length == header || length == whole.size()) {
        EXPECT_EQ(VerifyHeader(what, cut).Header.info.Size, original.size()) << what;
      }
      EXPECT_EQ(Info(CasePath()).Size, original.size()) << what;
      // Every cut keeps a prefix of the original, and a longer cut never
      // keeps less.
      EXPECT_EQ(original.compare(0, out.size(), out), 0) << what;
      EXPECT_GE(out.size(), previous.size()) << what;
      EXPECT_EQ(out == original, length == whole.size()) << what;
      previous = out;
    }
  }
}

TEST_F(FaultsDeathTest, PackedFileCutInsideItsHeader) {
  for (const std::string& name : test::GoldenNames(kData)) {
    const std::string whole = ReadFile(kData + "/" + name + ".sqz");
    const size_t header = HeaderLength(whole);
    const bool allSymbols = header == 778;
    for (size_t length = 0; length < header; ++length) {
      // The 768 bytes of an all-symbols table are one read, so every cut
      // inside it takes the same way; each death test costs a process, and
      // a sample of those cuts does.
      if (allSymbols && length > 40 && length % 16 != 0 && length + 2 < header) continue;
      const std::string what = name + " cut to " + std::to_string(length);
      ExpectUnpackOutcome(whole.substr(0, length), what, true);
      WriteFile(Path("packed"), whole.substr(0, length));
      EXPECT_EXIT(Info(Path("packed")), ::testing::ExitedWithCode(100), Message(100)) << what;
    }
  }
}

void Faults::FlipEveryHeaderBit(bool fatal) {
  for (const std::string& name : test::GoldenNames(kData)) {
    const std::string whole = ReadFile(kData + "/" + name + ".sqz");
    for (size_t bit = 0; bit < HeaderLength(whole) * 8; ++bit) {
      std::string flipped = whole;
      flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << bit % 8));
      ExpectUnpackOutcome(flipped, name + " bit " + std::to_string(bit), fatal);
    }
  }
}

TEST_F(Faults, EveryHeaderBitFlipped) { FlipEveryHeaderBit(false); }

TEST_F(FaultsDeathTest, HeaderBitFlipsThatMakeTheTableTooLong) {
  FlipEveryHeaderBit(true);
}

}  // namespace
