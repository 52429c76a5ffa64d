// The exports as a host sees them: files on disk, result codes, reference
// counts and the fatal run-time error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <squeeze/api.h>
#include <squeeze/checksum.h>
#include <squeeze/squeeze.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "entry_points.h"
#include "export_calls.h"
#include "golden_set.h"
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

// The exports on their own; where a comparison holds for every entry
// point, through all of them (entry_points.h).
class Exports : public test::TEntryPointTest {};

// ---------------------------------------------------------------- format --

TEST_F(Exports, AbcIsTheWorkedExample) {
  EXPECT_EQ(ReadFile(kData + "/abc.sqz"), test::kAbcPacked);
  // Five distinct values make a header of 10 + 1 + 5 * 4 = 31 bytes; what follows is the code
  // stream. The counts 5, 2, 2, 1, 1 need 23 bits, which fill three bytes but for one bit.
  const std::string stream = ReadFile(kData + "/abracadabra.sqz").substr(31);
  EXPECT_EQ(stream, "\x4D\x4B\x4C");
}

TEST_F(Exports, AllValuesUseTheShortTable) {
  const std::string packed = ReadFile(kData + "/all256.sqz");
  // Checked first, because substr throws when it starts past the end. The short table has no value
  // bytes: the three-byte count of value v lies at 10 + 3 * v, lowest byte first, and the table
  // ends at 10 + 768 = 778.
  ASSERT_GE(packed.size(), 778u);
  EXPECT_EQ(static_cast<uint8_t>(packed[5]) & 0x80, 0x80);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(packed.substr(10 + 3 * v, 3), std::string("\x01\x00\x00", 3));
  EXPECT_EQ(packed.size(), 778u + 256u);  // every code is 8 bits long
}

// The all-symbols form is for 256 values only: 255 keep the flag clear and
// the longer table.
TEST_F(Exports, TheShortTableIsForAll256ValuesOnly) {
  for (int n : {255, 256}) {
    std::string data;
    // Each of the values 0 to n - 1 occurs twice, so the two inputs differ in nothing but the one
    // value that is absent at 255.
    for (int i = 0; i < 2 * n; ++i) data += static_cast<char>(i % n);
    const std::string what = std::to_string(n) + " values";
    const std::string packed = VerifyPack(what, data);
    const bool all = n == 256;
    EXPECT_EQ((static_cast<uint8_t>(packed[5]) & 0x80) != 0, all) << n;
    const test::THeaderRead read = VerifyHeader(what, packed);
    ASSERT_EQ(read.Result, 0) << n;
    // The longer table spends four bytes on an entry, the value and its count, after a byte that
    // holds the number of entries less one: 10 + 1 + 255 * 4 = 1031, against 10 + 256 * 3 = 778.
    EXPECT_EQ(read.Header.header_length, all ? 778u : 1031u) << n;
    if (!all) {
      EXPECT_EQ(static_cast<uint8_t>(packed[10]), 254) << n;
    }
    const test::TUnpacked unpacked = VerifyUnpack(what, packed);
    ASSERT_EQ(unpacked.Result, SQUEEZE_UNPACK_OK) << n;
    EXPECT_TRUE(unpacked.Output == data) << n;
  }
}

// ----------------------------------------------------------- header info --

TEST_F(Exports, ReadHeaderReportsSizeValuesAndFillBits) {
  // Size is the sum of the counts in the table. LastSymbol is the number of values with a nonzero
  // count, less one, kept in a byte: abc gives 2, while 256 values and no values at all both give
  // 255.
  struct TCase {
    std::string Bytes;
    uint32_t Size;
    uint8_t LastSymbol, FillBits;
  };
  // Byte 5 carries the all-symbols flag, so 256 counts of three bytes follow and no entry number.
  // The explicit lengths here and below keep the zero bytes, at which a plain literal would end.
  std::string allZero("KWZ!\x00\x80\x00\x00\x00\x00", 10);
  allZero += std::string(768, '\0');
  const std::vector<TCase> cases = {
      {test::kAbcPacked, 3, 2, 3},
      {ReadFile(kData + "/all256.sqz"), 256, 255, 0},
      {ReadFile(kData + "/empty.sqz"), 0, 255, 0},
      {allZero, 0, 255, 0},  // no nonzero count
      // 'x' twice: the later count wins and the value counts once
      {std::string("KWZ!\x00\x00\0\0\0\0\x01x\x05\x00\x00x\x07\x00\x00", 19), 7, 0, 0},
      // only bits 14..12 of the flags word are the fill bits; no magic needed
      {std::string("ABCD\xFF\x3F\0\0\0\0\x00y\x05\x00\x00", 15), 5, 0, 3},
      {std::string("KWZ!\x00\x70\0\0\0\0\x00y\xFF\xFF\xFF", 15), 16777215, 0, 7},
  };
  // The flags word is stored low byte first: FF 3F is 0x3FFF, whose bits 14 to 12 are 011, or 3,
  // and 00 70 is 0x7000, which gives 7.
  for (const TCase& c : cases) {
    const std::string what = "figures " + std::to_string(c.Size) + ", " +
                             std::to_string(c.LastSymbol) + ", " + std::to_string(c.FillBits);
    const test::THeaderRead read = VerifyHeader(what, c.Bytes);
    ASSERT_EQ(read.Result, 0) << what;
    EXPECT_EQ(read.Header.info.Size, c.Size) << what;
    EXPECT_EQ(read.Header.info.LastSymbol, c.LastSymbol) << what;
    EXPECT_EQ(read.Header.info.FillBits, c.FillBits) << what;
  }
}

// The host owns the record, so the bytes behind its last field must survive the call. The pattern
// 0xA5 makes a stray write visible, even one that merely clears them.
TEST_F(Exports, ReadHeaderWritesOnlyTheThreeFields) {
  union {
    TPackInfo Info;
    unsigned char Bytes[sizeof(TPackInfo)];
  } record;
  std::memset(record.Bytes, 0xA5, sizeof record.Bytes);
  PACK_DLL_ReadHeaderEx(TManagedPath(kData + "/abc.sqz").Get(), &record.Info);
  EXPECT_EQ(record.Info.Size, 3u);
  // FillBits takes one byte, so the scan starts right behind it and covers the rest of the record,
  // padding included.
  for (size_t i = offsetof(TPackInfo, FillBits) + 1; i < sizeof record.Bytes; ++i)
    EXPECT_EQ(record.Bytes[i], 0xA5) << i;
}

// ---------------------------------------------------------- result codes --

TEST_F(Exports, UnpackRefusesShortAndForeignFiles) {
  struct TCase {
    std::string Name, Bytes;
    uint8_t Result;
  };
  // A file of one distinct value is complete in 15 bytes: 10, the entry byte and one entry of
  // four. The variants below spoil one property each at that same length, and the expected result
  // is then "too short"; from 16 bytes on the magic decides.
  const std::string aaaa = ReadFile(kData + "/aaaa.sqz");
  std::string flagSet = aaaa;
  flagSet[5] = static_cast<char>(0x80);
  std::string twoValues = aaaa;
  // Byte 10 is the number of entries less one, so 1 announces two values.
  twoValues[10] = 1;
  std::string lowerCase = test::kAbcPacked;
  lowerCase[0] = 'k';
  const std::vector<TCase> cases = {
      {"empty file", "", SQUEEZE_UNPACK_TOO_SHORT},
      {"14 bytes", aaaa.substr(0, 14), SQUEEZE_UNPACK_TOO_SHORT},
      {"15 bytes without magic", "XWZ!" + aaaa.substr(4), SQUEEZE_UNPACK_TOO_SHORT},
      {"15 bytes, all-symbols flag", flagSet, SQUEEZE_UNPACK_TOO_SHORT},
      {"15 bytes, two values", twoValues, SQUEEZE_UNPACK_TOO_SHORT},
      {"16 zero bytes", std::string(16, '\0'), SQUEEZE_UNPACK_BAD_MAGIC},
      {"magic in other case", lowerCase, SQUEEZE_UNPACK_BAD_MAGIC},
  };
  // Both destinations are tried because a refusal has to come before the destination is opened: a
  // file that exists keeps its contents, and one that does not is not created.
  for (const TCase& c : cases) {
    WriteFile(Path("packed"), c.Bytes);
    WriteFile(Path("existing"), "keep me");
    EXPECT_EQ(Unpack(Path("existing"), Path("packed")), c.Result) << c.Name;
    EXPECT_EQ(ReadFile(Path("existing")), "keep me") << c.Name;
    EXPECT_EQ(Unpack(Path("new"), Path("packed")), c.Result) << c.Name;
    EXPECT_FALSE(test::Exists(Path("new"))) << c.Name;
  }
}

TEST_F(Exports, ChecksumMismatchKeepsTheOutput) {
  std::string packed = ReadFile(kData + "/abracadabra.sqz");
  // The checksum lies at bytes 6 to 9. Changing it alone leaves the table and the stream intact,
  // so the output is still right and the mismatch is reported after it has been written.
  packed[6] ^= 1;
  const test::TUnpacked unpacked = VerifyUnpack("checksum altered", packed);
  EXPECT_EQ(unpacked.Result, SQUEEZE_UNPACK_CHECKSUM_MISMATCH);
  EXPECT_TRUE(unpacked.Written);
  EXPECT_EQ(unpacked.Output, "abracadabra");
}

// The old contents are far longer than the new ones, so a destination that was overwritten but not
// cut would show a tail of 'z'.
TEST_F(Exports, ExistingDestinationIsReplaced) {
  WriteFile(Path("out.sqz"), std::string(5000, 'z'));
  ASSERT_EQ(Pack(Path("out.sqz"), kData + "/abc.bin"), SQUEEZE_PACK_OK);
  EXPECT_EQ(ReadFile(Path("out.sqz")), test::kAbcPacked);
  WriteFile(Path("out"), std::string(5000, 'z'));
  ASSERT_EQ(Unpack(Path("out"), kData + "/abc.sqz"), SQUEEZE_UNPACK_OK);
  EXPECT_EQ(ReadFile(Path("out")), "abc");
}

TEST_F(Exports, DestinationThatIsTheSourceIsRefused) {
  WriteFile(Path("file"), "abracadabra");
  // The folder has to exist for "sub/../file" to resolve. The spellings differ as text, and the
  // hard link is a separate name altogether, so comparing paths would not find them equal; the
  // identity of the opened file does.
  fs::create_directory(Path("sub"));
  fs::create_hard_link(Path("file"), Path("hard"));
  fs::create_symlink(Path("file"), Path("soft"));
  const std::vector<std::string> spellings = {Path("file"), Path("sub/../file"), Path("hard"),
                                              Path("soft"), Dir() + "//file"};
  for (const std::string& dest : spellings) {
    EXPECT_EQ(Pack(dest, Path("file")), SQUEEZE_PACK_SAME_FILE) << dest;
    // The contents show that the refusal came before the destination was truncated, which would
    // have destroyed the source.
    EXPECT_EQ(ReadFile(Path("file")), "abracadabra") << dest;
  }
  WriteFile(Path("packed"), test::kAbcPacked);
  fs::create_hard_link(Path("packed"), Path("packed-link"));
  for (const std::string& dest : {Path("packed"), Path("packed-link")}) {
    EXPECT_EQ(Unpack(dest, Path("packed")), SQUEEZE_UNPACK_SAME_FILE) << dest;
    EXPECT_EQ(ReadFile(Path("packed")), test::kAbcPacked) << dest;
  }
}

// Read permission has to be enough for a source in all three calls: packing, reading the header
// and unpacking.
TEST_F(Exports, ReadOnlyFilesCanBeRead) {
  WriteFile(Path("source"), "read only source");
  fs::permissions(Path("source"), fs::perms::owner_read);
  ASSERT_EQ(Pack(Path("packed"), Path("source")), SQUEEZE_PACK_OK);
  fs::permissions(Path("packed"), fs::perms::owner_read);
  EXPECT_EQ(Info(Path("packed")).Size, 16u);
  EXPECT_EQ(Unpack(Path("out"), Path("packed")), SQUEEZE_UNPACK_OK);
  EXPECT_EQ(ReadFile(Path("out")), "read only source");
}

// ------------------------------------------------- what a host counts on --

TEST_F(Exports, EmptySourceRoundTrips) {
  const std::string packed = VerifyPack("empty", "");
  // With no values to list, the table still has one entry, value 0 with count 0, so the file is 10
  // + 1 + 4 = 15 bytes and has no stream. The unpacked file must nevertheless be created, which
  // Written checks.
  EXPECT_EQ(packed, std::string("KWZ!\x00\x00\xD2\x09\x0D\xAC\x00\x00\x00\x00\x00", 15));
  const test::TUnpacked unpacked = VerifyUnpack("empty", packed);
  EXPECT_EQ(unpacked.Result, SQUEEZE_UNPACK_OK);
  EXPECT_TRUE(unpacked.Written);
  EXPECT_EQ(unpacked.Output, "");
}

TEST_F(Exports, OneDistinctValueRoundTrips) {
  const std::string source(100000, '\xFE');
  const std::string packed = VerifyPack("one value", source);
  // The header alone is enough: the single entry names the value and its count of 100000, so no
  // code bits are stored.
  EXPECT_EQ(packed.size(), 15u);
  const test::TUnpacked unpacked = VerifyUnpack("one value", packed);
  EXPECT_EQ(unpacked.Result, SQUEEZE_UNPACK_OK);
  EXPECT_TRUE(unpacked.Output == source);
}

TEST_F(Exports, CountsOf2To24AndMoreAreScaled) {
  // A three-byte count ends at 2^24 - 1 = 16777215. This is past it, so the counts cannot be
  // stored as they are.
  const size_t big = (size_t{1} << 24) + 1000;
  struct TCase {
    std::string Name, Data;
  };
  std::string mixed = std::string(big, 'a') + test::RandomBytes(200000, 8);
  // A fixed seed gives the same order on each run with the same library, so a failure can be
  // repeated.
  std::shuffle(mixed.begin(), mixed.end(), std::mt19937(1));
  const std::string lone = std::string(big + 3 * 1024 * 1024, 'a');
  std::string lonePacked;
  for (const TCase& c : {TCase{"one value", lone}, TCase{"mixed", mixed}}) {
    const std::string packed = VerifyPack(c.Name, c.Data);
    const test::TUnpacked unpacked = VerifyUnpack(c.Name, packed);
    EXPECT_EQ(unpacked.Result, SQUEEZE_UNPACK_OK) << c.Name;
    EXPECT_TRUE(unpacked.Output == c.Data) << c.Name;
    if (c.Name == "one value") lonePacked = packed;
  }
  // The lone value 'a' is stored with 'a' ^ 1 beside it, one bit per byte.
  const std::string header = lonePacked.substr(0, 19);
  // The 19923944 bytes of 'a' halve to 9961972, or 0x9801F4, which fits in three bytes and is
  // stored as F4 01 98. The partner value '`' is 'a' with its lowest bit flipped and has count 1.
  const uint32_t stored = static_cast<uint32_t>(lone.size() >> 1);
  const std::string expected = {'\x01', '`', '\x01', '\0', '\0', 'a', static_cast<char>(stored & 0xFF),
                                static_cast<char>(stored >> 8 & 0xFF), static_cast<char>(stored >> 16)};
  EXPECT_EQ(header.substr(10), expected);
  // Two entries make a header of 10 + 1 + 2 * 4 = 19 bytes. At one bit per source byte the stream
  // takes 19923944 / 8 = 2490493 more.
  EXPECT_EQ(lonePacked.size(), 19 + (lone.size() + 7) / 8);
  // Once counts are scaled, Size is the sum of the stored counts and no longer the length of the
  // source: here 9961972 + 1.
  EXPECT_EQ(VerifyHeader("one value", lonePacked).Header.info.Size, stored + 1);
}

// A stream that ends early or runs on is not a fatal error: unpacking returns, and the checksum
// reveals the damage. The cases are one byte missing, half the file missing and 100 bytes too
// many.
TEST_F(Exports, DamagedStreamsEndInAChecksumMismatch) {
  const std::string packed = ReadFile(kData + "/fibonacci.sqz");
  const std::vector<std::string> damaged = {packed.substr(0, packed.size() - 1),
                                            packed.substr(0, packed.size() / 2),
                                            packed + std::string(100, '\xFF')};
  for (const std::string& bytes : damaged)
    EXPECT_EQ(VerifyUnpack(std::to_string(bytes.size()) + " bytes", bytes).Result,
              SQUEEZE_UNPACK_CHECKSUM_MISMATCH);
}

TEST_F(Exports, PathOfTheLongestLengthIsUsedWhole) {
  // Nested folders bring the path to exactly 4095 characters.
  std::string dir = Dir();
  // Each round adds 201 characters and the loop ends once dir has at least 3853, so dir stops
  // between 3853 and 4053. That leaves 241 to 41 characters for the last name, within the 255 that
  // Linux allows for one.
  while (dir.size() + 1 + 200 + 1 + 40 < 4095) {
    dir += "/" + std::string(200, 'd');
    fs::create_directory(dir);
  }
  const std::string longest = dir + "/" + std::string(4095 - dir.size() - 1, 'f');
  ASSERT_EQ(longest.size(), 4095u);
  WriteFile(longest, "abc");
  ASSERT_EQ(Pack(Path("packed"), longest), SQUEEZE_PACK_OK);
  EXPECT_EQ(ReadFile(Path("packed")), test::kAbcPacked);
  // The same path now serves as the destination, so both directions are tried at full length.
  EXPECT_EQ(Unpack(longest, Path("packed")), SQUEEZE_UNPACK_OK);
}

TEST_F(Exports, CallsOverlapOnSeveralThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop goes on changing it; failures is shared by reference
    // and outlives the threads, which are joined below. Every thread has files of its own, so what
    // the calls share is the library's state alone.
    threads.emplace_back([&, t] {
      const std::string data = test::RandomBytes(200000 + t * 1000, t) + std::string(50000, 'x');
      const std::string base = Path("t").append(std::to_string(t));
      WriteFile(base, data);
      for (int round = 0; round < 10; ++round) {
        if (Pack(base + ".sqz", base) != 0 || Unpack(base + ".out", base + ".sqz") != 0 ||
            ReadFile(base + ".out") != data)
          ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// ------------------------------------------------------- round trips --

TEST_F(Exports, RoundTripsOfManyShapes) {
  std::mt19937 rng(7);
  std::vector<std::pair<std::string, std::string>> shapes;
  shapes.emplace_back("two values", std::string(5000, 'a') + "b" + std::string(7, 'a'));
  std::string skewed;
  std::geometric_distribution<int> geometric(0.05);
  // The distribution has no upper end, so larger draws are held at 255 to fit a byte.
  for (int i = 0; i < 400000; ++i) skewed += static_cast<char>(std::min(geometric(rng), 255));
  shapes.emplace_back("skewed", skewed);
  std::string fibonacci;
  // Counts that follow the Fibonacci numbers stretch a Huffman tree into a single chain, which
  // gives the longest codes for the amount of data: 27 values reach 26 bits with just 514228
  // bytes.
  uint32_t a = 1, b = 1;
  for (int v = 0; v < 27; ++v) {
    fibonacci += std::string(a, static_cast<char>('A' + v));
    std::tie(a, b) = std::make_pair(b, a + b);
  }
  std::shuffle(fibonacci.begin(), fibonacci.end(), rng);
  shapes.emplace_back("fibonacci counts", fibonacci);
  shapes.emplace_back("random", test::RandomBytes(1000000, 5));
  std::string all;
  // 7 and 256 have no common factor, so each run of 256 steps meets every value once and each
  // value ends up with a count of 40.
  for (int i = 0; i < 256 * 40; ++i) all += static_cast<char>(i * 7 % 256);
  shapes.emplace_back("all values", all);
  shapes.emplace_back("one byte", "z");
  for (const auto& [name, data] : shapes) {
    const std::string packed = VerifyPack(name, data);
    // No count in these shapes reaches 2^24, so nothing is scaled and Size equals the length of
    // the source.
    EXPECT_EQ(VerifyHeader(name, packed).Header.info.Size, data.size()) << name;
    // The four checksum bytes are compared with the reference implementation's result, so a
    // mistake shared by packing and unpacking would still show.
    EXPECT_EQ(packed.substr(6, 4),
              std::string(reinterpret_cast<const char*>(&std::array<uint32_t, 1>{
                              reference::Checksum(data, 0xFFFFFFFF, true)}[0]),
                          4))
        << name;
    const test::TUnpacked unpacked = VerifyUnpack(name, packed);
    ASSERT_EQ(unpacked.Result, SQUEEZE_UNPACK_OK) << name;
    EXPECT_TRUE(unpacked.Output == data) << name;
  }
}

// Room set aside ahead of large writes is given back at the end: a file
// holds no more blocks than its size needs (with a little slack for the
// file system's own).
TEST_F(Exports, LargeOutputsHoldNoRoomPastTheirEnd) {
  const auto allocated = [](const std::string& name) {
    struct stat info;
    EXPECT_EQ(stat(name.c_str(), &info), 0) << name;
    // st_blocks counts units of 512 bytes whatever the block size of the file system, so the first
    // figure is the space held and the second the length.
    return std::make_pair(uint64_t(info.st_blocks) * 512, uint64_t(info.st_size));
  };
  const std::string data = test::RandomBytes(5 << 20, 11) + std::string(4 << 20, 'x');
  WriteFile(Path("source"), data);
  ASSERT_EQ(Pack(Path("packed"), Path("source")), SQUEEZE_PACK_OK);
  ASSERT_EQ(Unpack(Path("out"), Path("packed")), SQUEEZE_UNPACK_OK);
  const std::string packed = ReadFile(Path("packed"));
  // A cut stream takes unpacking to its mismatch result, which must give back unused room just as
  // success does.
  WriteFile(Path("cut"), packed.substr(0, packed.size() * 3 / 4));
  ASSERT_EQ(Unpack(Path("short"), Path("cut")), SQUEEZE_UNPACK_CHECKSUM_MISMATCH);
  for (const char* name : {"packed", "out", "short"}) {
    const auto [blocks, size] = allocated(Path(name));
    // Guards the check below, which would prove little for a small file.
    EXPECT_GT(size, uint64_t{1} << 20) << name;
    EXPECT_LE(blocks, size + (64 << 10)) << name;
  }
}

// ------------------------------------------------------ reference counts --

TEST_F(Exports, ReferenceCountsAreRestored) {
  WriteFile(Path("source"), "count me");
  // The counts include -1 and 0 as well as ordinary ones; whatever a call does to a count while it
  // runs, the host must find the old value afterwards. The packed path is passed first as a
  // destination and then as a source, so both roles are covered.
  for (int32_t count : {-1, 0, 1, 5}) {
    const TManagedPath dest(Path("packed"), count), source(Path("source"), count);
    ASSERT_EQ(PACK_DLL_Compress(dest.Get(), source.Get()), SQUEEZE_PACK_OK);
    EXPECT_EQ(dest.Count(), count);
    EXPECT_EQ(source.Count(), count);
    const TManagedPath out(Path("out"), count);
    ASSERT_EQ(PACK_DLL_Decompress(out.Get(), dest.Get()), SQUEEZE_UNPACK_OK);
    EXPECT_EQ(out.Count(), count);
    EXPECT_EQ(dest.Count(), count);
    TPackInfo info;
    PACK_DLL_ReadHeaderEx(dest.Get(), &info);
    EXPECT_EQ(dest.Count(), count);
  }
}

TEST_F(Exports, ReferenceIsHeldDuringTheCall) {
  // The call blocks opening a FIFO until its writer comes; meanwhile the
  // count shows the reference the call holds.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  for (int32_t count : {0, 1}) {
    const TManagedPath name(Path("fifo"), count);
    // Neither round expects -5, so a writer that never stored a count would show.
    std::atomic<int32_t> seen{-5};
    std::thread writer([&] {
      const int fd = open(Path("fifo").c_str(), O_WRONLY);
      // Read before anything is written: the call has opened the FIFO but is still waiting for
      // data, so it cannot have finished and dropped its reference.
      seen = name.Count();
      const std::string& packed = test::kAbcPacked;
      EXPECT_EQ(write(fd, packed.data(), packed.size()), static_cast<ssize_t>(packed.size()));
      // Closing ends the data, so the reading side sees the end of the file.
      close(fd);
    });
    TPackInfo info{};
    PACK_DLL_ReadHeaderEx(name.Get(), &info);
    // The join comes before seen is checked, so the writer's store has certainly happened.
    writer.join();
    EXPECT_EQ(seen.load(), count + 1) << "count " << count;
    EXPECT_EQ(name.Count(), count) << "count " << count;
    EXPECT_EQ(info.Size, 3u);
  }
}

// ------------------------------------------------ fatal run-time errors --

using FatalDeathTest = Exports;

// gtest runs suites whose names end in DeathTest before the others, so these child processes are
// started ahead of the tests with threads.
TEST_F(FatalDeathTest, FileFailuresEndTheProcess) {
  WriteFile(Path("abc"), "abc");
  fs::create_directory(Path("folder"));
  WriteFile(Path("short"), "KWZ!\x00\x00");
  // 16 bytes whose flag-clear header announces 256 entries: the table runs
  // past the end of the file.
  WriteFile(Path("cut"), std::string("KWZ!\x00\x00\0\0\0\0\xFF\x01\x01\x00\x00\x00", 16));
  // One character more than the longest path that is accepted above.
  const std::string tooLong(4096, 'x');
  struct TCase {
    std::string Name;
    std::function<void()> Call;
    int Status;
  };
  // The status is the error number itself. File errors carry the Windows numbers on this system
  // too: 2 for a missing file, 3 for a missing path, 5 for access denied, 112 for a full disk and
  // 206 for a name that is too long; 100 is the library's own for reading past the end.
  const std::vector<TCase> cases = {
      {"missing source", [&] { Pack(Path("out"), Path("missing")); }, 2},
      {"missing source folder", [&] { Pack(Path("out"), Path("none/abc")); }, 3},
      {"source is a folder", [&] { Pack(Path("out"), Path("folder")); }, 5},
      {"missing destination folder", [&] { Pack(Path("none/out"), Path("abc")); }, 3},
      {"source under a file", [&] { Pack(Path("out"), Path("abc/notes")); }, 3},
      {"destination under a file", [&] { Pack(Path("abc/out"), Path("abc")); }, 3},
      {"header of a file under a file", [&] { Info(Path("abc/notes.sqz")); }, 3},
      {"destination is a folder", [&] { Pack(Path("folder"), Path("abc")); }, 5},
      {"full disk", [&] { Pack("/dev/full", Path("abc")); }, 112},
      {"header cut short", [&] { Info(Path("short")); }, 100},
      {"table cut short", [&] { Unpack(Path("out"), Path("cut")); }, 100},
      {"missing packed file", [&] { Unpack(Path("out"), Path("missing")); }, 2},
      {"path too long", [&] { Pack(Path("out"), tooLong); }, 206},
      {"empty source", [&] { Pack(Path("out"), ""); }, 3},
      {"null source", [&] { PACK_DLL_Compress(TManagedPath(Path("out")).Get(), nullptr); }, 3},
      {"null destination", [&] { PACK_DLL_Decompress(nullptr, TManagedPath(kData + "/abc.sqz").Get()); }, 3},
      {"null header file", [&] { TPackInfo i; PACK_DLL_ReadHeaderEx(nullptr, &i); }, 3},
  };
  for (const TCase& c : cases) {
    // The call runs in a child process and must end it: a call that returned would fail the check.
    // The files are on disk, so the parent can look afterwards at what the child left.
    EXPECT_EXIT(c.Call(), ::testing::ExitedWithCode(c.Status), Message(c.Status)) << c.Name;
    // Nothing was written before the failure.
    EXPECT_FALSE(test::Exists(Path("out"))) << c.Name;
  }
}

TEST_F(FatalDeathTest, OutputWrittenBeforeAFailureStays) {
  // A write that fails after others succeeded: the destination is a FIFO
  // whose reader goes away after reading the header.
  WriteFile(Path("source"), test::RandomBytes(4 * 1024 * 1024, 2));
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // SIGPIPE is ignored so that the write returns an error instead of the signal killing the child.
  // The reader is detached because Pack is expected not to return, which leaves no point at which
  // to join it.
  EXPECT_EXIT(
      {
        std::thread reader([&] {
          const int fd = open(Path("fifo").c_str(), O_RDONLY);
          // Random data of this size holds all 256 values, so the header is the short-table one of
          // 778 bytes.
          char header[778];
          size_t got = 0;
          while (got < sizeof header) got += static_cast<size_t>(read(fd, header + got, sizeof header - got));
          // Written before the close: once the FIFO has no reader, the packing thread fails and
          // ends the process, and this file might be left unfinished.
          WriteFile(Path("seen"), std::string(header, sizeof header));
          close(fd);
        });
        reader.detach();
        signal(SIGPIPE, SIG_IGN);
        Pack(Path("fifo"), Path("source"));
      },
      ::testing::ExitedWithCode(31), Message(31));
  EXPECT_EQ(ReadFile(Path("seen")).substr(0, 4), "KWZ!");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Leaves the process address space for little more than it holds already.
void LimitAddressSpaceToCurrentUse() {
  // The first figure in statm is the size of the whole address space, counted in pages.
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  const rlim_t now = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  // 64 KiB of headroom leaves small allocations possible and makes larger ones fail. The hard
  // limit is lowered as well, which an ordinary process cannot undo, so this belongs in a child
  // process.
  const rlimit limit{now + 64 * 1024, now + 64 * 1024};
  setrlimit(RLIMIT_AS, &limit);
}

// Whether a limit of the address space is applied at all: user-mode
// emulators (qemu-user) accept one and ignore it, since it would bind the
// emulator's own allocations.
bool AddressSpaceLimitTakesEffect() {
  rlimit before{};
  getrlimit(RLIMIT_AS, &before);
  // The trial value is meant to be harmless: 2^46 bytes where there was no limit, otherwise one
  // step of 4096 below the present one. It differs from the old value, so reading it back tells
  // whether it was taken.
  const rlim_t trial = before.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 46 : before.rlim_cur - 4096;
  rlimit set = before;
  set.rlim_cur = trial;
  rlimit after{};
  const bool applied = setrlimit(RLIMIT_AS, &set) == 0 && getrlimit(RLIMIT_AS, &after) == 0 &&
                       after.rlim_cur == trial;
  // Restored whatever the outcome; the hard limit was left alone, so the old soft limit can be set
  // again.
  setrlimit(RLIMIT_AS, &before);
  return applied;
}

TEST_F(FatalDeathTest, AllocationThatFailsIsError203) {
  // Where the limit is ignored, the allocation would succeed and Pack would return, so there would
  // be nothing to test.
  if (!AddressSpaceLimitTakesEffect()) GTEST_SKIP() << "this system ignores limits of the address space";
  // The call's block buffers cannot be had.
  WriteFile(Path("source"), test::RandomBytes(100000, 3));
  // The source is written beforehand and the limit set inside the child, so the test process keeps
  // its own address space.
  EXPECT_EXIT(
      {
        LimitAddressSpaceToCurrentUse();
        Pack(Path("out"), Path("source"));
      },
      ::testing::ExitedWithCode(203), Message(203));
}
#endif

}  // namespace
