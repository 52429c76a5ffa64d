// squeeze.dll and checksum.dll driven by a Windows host: exports, calling
// convention, worked examples, expected files, round trips, result codes
// and what they leave on disk, path references, threads and loading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "golden_set.h"
#include "host_support.h"

namespace host {
namespace {

// The starting register value for most checks, passed as the seed to CRC32_Calc and used as the
// first register value in ReferenceChecksum, so the two can be compared only when the call also
// asks for inversion.
constexpr uint32_t kSeed = 0xFFFFFFFF;

// ---------------------------------------------------------------- exports

using SqueezeDll = TSqueezeTest;

// Equal addresses show that both lookups reach the same function. The null at ordinal 4 shows that
// no export follows the three.
TEST_F(SqueezeDll, ExportsAtOrdinalsOneToThreeAreTheNamedOnes) {
  EXPECT_EQ(Dll.ReadHeaderExByOrdinal, Dll.ReadHeaderEx);
  EXPECT_EQ(Dll.DecompressByOrdinal, Dll.Decompress);
  EXPECT_EQ(Dll.CompressByOrdinal, Dll.Compress);
  EXPECT_EQ(ExportByOrdinal(Dll.Module, 4), nullptr);
}

// A 32-bit __stdcall function is by convention decorated as _name@bytes. Two 4-byte arguments make
// @8 here, and the three of CRC32_Calc make @12. A host looks up the bare names, so none of the
// three decorated forms may resolve.
TEST_F(SqueezeDll, ExportsNoDecoratedNames) {
  for (const char* name : {"PACK_DLL_ReadHeaderEx", "PACK_DLL_Decompress", "PACK_DLL_Compress"})
    for (const std::string& decorated : {std::string("_") + name, std::string(name) + "@8",
                                         std::string("_") + name + "@8"})
      EXPECT_EQ(GetProcAddress(Dll.Module, decorated.c_str()), nullptr) << decorated;
  // The fixture has loaded squeeze.dll, which brings checksum.dll in with it. GetModuleHandleA
  // adds no reference, so there is nothing to free here.
  HMODULE checksum = GetModuleHandleA("checksum.dll");
  for (const char* decorated : {"_CRC32_Calc", "CRC32_Calc@12", "_CRC32_Calc@12"})
    EXPECT_EQ(GetProcAddress(checksum, decorated), nullptr) << decorated;
}

// ------------------------------------------------------ calling convention

#if defined(__i386__)
uint32_t Word(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

// The probe itself tells both conventions apart.
uint32_t __cdecl CallerCleansUp(uint32_t a, uint32_t b) { return a ^ b; }
// Same body as CallerCleansUp, so that only the convention differs between the two probes.
uint32_t __stdcall CalleeCleansUp(uint32_t a, uint32_t b) { return a ^ b; }

// Two 4-byte arguments leave 8 bytes for a __cdecl caller to remove and 0 after a __stdcall
// function. The result 0x12 ^ 0x34 = 0x26 shows that both arguments arrived and that the low byte
// of the result came back.
TEST(StackProbe, TellsCallerAndCalleeCleanupApart) {
  uint32_t result;
  EXPECT_EQ(BytesLeftOnStack(reinterpret_cast<const void*>(&CallerCleansUp), {0x12, 0x34}, &result), 8u);
  EXPECT_EQ(result, 0x26u);
  EXPECT_EQ(BytesLeftOnStack(reinterpret_cast<const void*>(&CalleeCleansUp), {0x12, 0x34}, &result), 0u);
  EXPECT_EQ(result, 0x26u);
}

// The calls build on each other: Compress writes abc.sqz, which Decompress and ReadHeaderEx then
// read. ReadHeaderEx returns void, so its work is checked through info and not through result.
TEST_F(SqueezeDll, EveryExportRemovesItsOwnArguments) {
  const TManagedPath sample(DataFile("abc.bin")), packed(Path("abc.sqz")), unpacked(Path("abc.out"));
  TPackInfo info{};
  uint32_t result;
  EXPECT_EQ(BytesLeftOnStack(reinterpret_cast<const void*>(Dll.Compress), {Word(packed.Get()), Word(sample.Get())}, &result), 0u);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(BytesLeftOnStack(reinterpret_cast<const void*>(Dll.Decompress), {Word(unpacked.Get()), Word(packed.Get())}, &result), 0u);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(BytesLeftOnStack(reinterpret_cast<const void*>(Dll.ReadHeaderEx), {Word(packed.Get()), Word(&info)}, &result), 0u);
  EXPECT_EQ(info.Size, 3u);
  EXPECT_EQ(BytesLeftOnStack(reinterpret_cast<const void*>(Dll.Checksum), {Word(sample.Get()), kSeed, 1}, &result), 0u);
  EXPECT_EQ(ReadAll(Path("abc.out")), "abc");
}

#elif defined(__x86_64__)
// Widens a pointer to the 64-bit value that KeptRegistersChangedBy loads into an argument
// register.
uint64_t Word(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// The probe itself tells a function of the x64 convention from one of the
// System V convention, whose callee may change rdi, rsi and xmm6 to xmm15.
uint64_t KeepsWhatItMust(uint64_t a, uint64_t b) {
  // Naming the registers as clobbered makes the compiler save and restore them, because this
  // function's convention says they are kept. Without the clobber list the zeros would reach the
  // caller. Writing esi and edi also clears the upper halves of rsi and rdi.
  asm volatile("xorl %%esi, %%esi\n\txorl %%edi, %%edi\n\tpxor %%xmm6, %%xmm6" ::: "rsi", "rdi", "xmm6");
  return a ^ b;
}
// The same assembly under the System V convention, where rdi, rsi and xmm6 belong to the callee.
// The compiler need not restore them, so the zeros are still there on return.
__attribute__((sysv_abi)) uint64_t ChangesWhatItShouldKeep(uint64_t a, uint64_t b) {
  asm volatile("xorl %%esi, %%esi\n\txorl %%edi, %%edi\n\tpxor %%xmm6, %%xmm6" ::: "rsi", "rdi", "xmm6");
  return a ^ b;
}

// Checks the probe in both directions: nothing reported for a function that restores the
// registers, and exactly the three changed ones for the other. ElementsAre also fixes the order of
// the names. The second result is not compared, since a System V function takes its arguments from
// rdi and rsi, not from rcx and rdx.
TEST(RegisterProbe, TellsAFunctionThatChangesKeptRegisters) {
  uint32_t result;
  EXPECT_THAT(KeptRegistersChangedBy(reinterpret_cast<const void*>(&KeepsWhatItMust), {0x12, 0x34}, &result),
              ::testing::IsEmpty());
  EXPECT_EQ(result, 0x26u);
  EXPECT_THAT(KeptRegistersChangedBy(reinterpret_cast<const void*>(&ChangesWhatItShouldKeep), {0x12, 0x34}, &result),
              ::testing::ElementsAre("rdi", "rsi", "xmm6"));
}

// The arguments come in rcx, rdx and r8, and every register the caller
// keeps is there after the call.
TEST_F(SqueezeDll, EveryExportKeepsTheRegistersOfTheX64Convention) {
  const TManagedPath sample(DataFile("abc.bin")), packed(Path("abc.sqz")), unpacked(Path("abc.out"));
  TPackInfo info{};
  uint32_t result;
  EXPECT_THAT(KeptRegistersChangedBy(reinterpret_cast<const void*>(dll_.Compress), {Word(packed.get()), Word(sample.get())}, &result),
              ::testing::IsEmpty());
  EXPECT_EQ(result, 0u);
  EXPECT_THAT(KeptRegistersChangedBy(reinterpret_cast<const void*>(dll_.Decompress), {Word(unpacked.get()), Word(packed.get())}, &result),
              ::testing::IsEmpty());
  EXPECT_EQ(result, 0u);
  EXPECT_THAT(KeptRegistersChangedBy(reinterpret_cast<const void*>(dll_.ReadHeaderEx), {Word(packed.get()), Word(&info)}, &result),
              ::testing::IsEmpty());
  EXPECT_EQ(info.Size, 3u);
  EXPECT_THAT(KeptRegistersChangedBy(reinterpret_cast<const void*>(dll_.Checksum), {Word(sample.get()), kSeed, 1}, &result),
              ::testing::IsEmpty());
  EXPECT_EQ(ReadAll(Path("abc.out")), "abc");
}
#endif

// --------------------------------------------------------------- checksum

struct TCheckValue {
  // Becomes the last part of the test's name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  const char* Name;
  std::string Content;
  uint32_t Seed;
  // Only the low byte decides whether the result is complemented; the row with 0x100 checks that.
  uint32_t Invert;
  uint32_t Expected;
};

// Joins the loaded DLLs and the temporary folder of TSqueezeTest with one row of the table for
// each test.
class ChecksumDll : public TSqueezeTest, public ::testing::WithParamInterface<TCheckValue> {};

// CRC32_Calc reads a file, so the content goes to disk first. It is handed a plain C string,
// without the count and length fields that TManagedPath puts before the characters.
TEST_P(ChecksumDll, GivesCheckValue) {
  WriteAll(Path("data"), GetParam().Content);
  EXPECT_EQ(Dll.Checksum(Path("data").c_str(), GetParam().Seed, GetParam().Invert), GetParam().Expected);
}

// Empty and NotInverted differ only in Invert, and their values are complements: ~0x53F2F62D =
// 0xAC0D09D2. InvertLowByteOnly expects the value of NotInverted, because the low byte of 0x100 is
// zero.
INSTANTIATE_TEST_SUITE_P(
    CheckValues, ChecksumDll,
    ::testing::Values(TCheckValue{"Empty", "", kSeed, 1, 0xAC0D09D2}, TCheckValue{"OneByte", "a", kSeed, 1, 0xC5DE837F},
                      TCheckValue{"Abc", "abc", kSeed, 1, 0x96AC8C94},
                      TCheckValue{"Digits", "123456789", kSeed, 1, 0xF8F3D43D},
                      TCheckValue{"NotInverted", "", kSeed, 0, 0x53F2F62D},
                      TCheckValue{"ZeroSeed", "", 0, 0, 0},
                      TCheckValue{"InvertLowByteOnly", "", kSeed, 0x100, 0x53F2F62D}),
    [](const auto& test) { return std::string(test.param.Name); });

// The checksum as a plain loop, for contents without a check value.
uint32_t ReferenceChecksum(const std::string& data) {
  // The table is built with right shifts and the reflected polynomial, but the register below
  // shifts left and is indexed by its top byte. This mix is not the usual CRC-32, so a stock
  // routine cannot replace it.
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = i;
    for (int k = 0; k < 8; ++k) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
    table[i] = v;
  }
  uint32_t r = kSeed;
  // Each data byte enters at the low end of the register and affects the table index only once it
  // has moved up to the top byte, four steps later.
  for (unsigned char b : data) r = ((r << 8) | b) ^ table[r >> 24];
  // Four more steps with zero bytes push the last data bytes through the register. Without them
  // the final four bytes of the data would never select a table entry.
  for (int k = 0; k < 4; ++k) r = (r << 8) ^ table[r >> 24];
  return ~r;
}

using ChecksumFile = TSqueezeTest;

TEST_F(ChecksumFile, ReadsInBinaryMode) {
  // 1A is no end of file and CR LF no line end.
  const std::string data("x\x1A\r\ny\r\n\x00z", 9);
  // The explicit length of 9 above keeps the NUL and the z after it. A text-mode read would stop
  // at 1A or drop a CR, and the checksum would differ from the reference.
  WriteAll(Path("binary"), data);
  EXPECT_EQ(Dll.Checksum(Path("binary").c_str(), kSeed, 1), ReferenceChecksum(data));
}

TEST_F(ChecksumFile, ReadsFileThatAnotherHandleWrites) {
  WriteAll(Path("shared"), "abc");
  // The writer stays open during the call. Windows grants a second open only if that open also
  // shares writing, so this fails if the DLL opens its file with read sharing alone.
  HANDLE writer = CreateFileA(Path("shared").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Dll.Checksum(Path("shared").c_str(), kSeed, 1), 0x96AC8C94u);
  CloseHandle(writer);
}

TEST_F(ChecksumFile, FileThatCannotBeOpenedGivesAllOnes) {
  // Share mode 0 makes every other open of this file fail while the handle lives.
  HANDLE holder = CreateFileA(Path("held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  for (const std::string& name : {Path("missing"), std::string(), Dir(), Path("held")})
    for (uint32_t seed : {0u, 0x12345678u, kSeed}) EXPECT_EQ(Dll.Checksum(name.c_str(), seed, 0), 0xFFFFFFFFu) << name;
  // Closed before the fixture removes the folder, since a file held without delete sharing cannot
  // be deleted.
  CloseHandle(holder);
}

// --------------------------------------------------------- worked examples

struct TWorkedExample {
  const char* Sample;
  uint32_t Size;
  // The number of different byte values less one: 2 for abc, 4 for the five letters of
  // abracadabra, 255 when all 256 occur.
  uint8_t LastSymbol;
  // Unused bits in the last byte of the bit stream. For abc, codes of 1, 2 and 2 bits make 5 bits,
  // which leaves 3 of 8.
  uint8_t FillBits;
};

class WorkedExamples : public TSqueezeTest, public ::testing::WithParamInterface<TWorkedExample> {};

// Reads the stored .sqz file, so a failure here points at the header reader and not at Compress.
TEST_P(WorkedExamples, HeaderReportsSizeValuesAndFillBits) {
  const TManagedPath packed(DataFile(std::string(GetParam().Sample) + ".sqz"));
  // Preset to values that no row expects, so a field the DLL leaves unwritten shows up as a
  // mismatch.
  TPackInfo info{0xDEADBEEF, 0x5A, 0x5A};
  Dll.ReadHeaderEx(packed.Get(), &info);
  EXPECT_EQ(info.Size, GetParam().Size);
  EXPECT_EQ(info.LastSymbol, GetParam().LastSymbol);
  EXPECT_EQ(info.FillBits, GetParam().FillBits);
}

INSTANTIATE_TEST_SUITE_P(Samples, WorkedExamples,
                         ::testing::Values(TWorkedExample{"abc", 3, 2, 3}, TWorkedExample{"abracadabra", 11, 4, 1},
                                           TWorkedExample{"aaaa", 4, 0, 0}, TWorkedExample{"all256", 256, 255, 0},
                                           // no value at all: 0 - 1, modulo 256
                                           TWorkedExample{"empty", 0, 255, 0}),
                         [](const auto& test) { return std::string(test.param.Sample); });

using WorkedExampleFiles = TSqueezeTest;

TEST_F(WorkedExampleFiles, AbcPacksToTwentyFourBytes) {
  const TManagedPath packed(Path("abc.sqz")), sample(DataFile("abc.bin"));
  ASSERT_EQ(Dll.Compress(packed.Get(), sample.Get()), 0);
  EXPECT_EQ(ReadAll(Path("abc.sqz")), test::kAbcPacked);
}

// Counts of 5, 2, 2, 1 and 1 need 23 bits in an optimal prefix code. That fills three bytes with 1
// bit to spare, as the header row for this sample says.
TEST_F(WorkedExampleFiles, AbracadabraEndsInItsBitStream) {
  const TManagedPath packed(Path("abra.sqz")), sample(DataFile("abracadabra.bin"));
  ASSERT_EQ(Dll.Compress(packed.Get(), sample.Get()), 0);
  EXPECT_THAT(ReadAll(Path("abra.sqz")), ::testing::EndsWith("\x4D\x4B\x4C"));
}

// With at most one distinct value no code bits are needed, so both files have the same size
// whatever the length of the source. The second pass reuses the names of the first and so also
// overwrites its output.
TEST_F(WorkedExampleFiles, SingleValueAndEmptySourcesPackToFifteenBytesAndUnpack) {
  for (const std::string& content : {std::string("aaaa"), std::string()}) {
    WriteAll(Path("source"), content);
    const TManagedPath source(Path("source")), packed(Path("packed")), unpacked(Path("unpacked"));
    ASSERT_EQ(Dll.Compress(packed.Get(), source.Get()), 0);
    EXPECT_EQ(ReadAll(Path("packed")).size(), 15u);
    EXPECT_EQ(Dll.Decompress(unpacked.Get(), packed.Get()), 0);
    EXPECT_EQ(ReadAll(Path("unpacked")), content);
  }
}

// --------------------------------------- expected files of the Linux build

class ExpectedFiles : public TSqueezeTest, public ::testing::WithParamInterface<std::string> {
 protected:
  std::string Sample() const { return DataFile(GetParam() + ".bin"); }
  std::string Expected() const { return DataFile(GetParam() + ".sqz"); }
};

// Calls through the ordinal pointer, as the unpacking test below does, so that these entry points
// are exercised and not just compared with the named ones.
TEST_P(ExpectedFiles, PackedBytesAreTheExpectedOnes) {
  const TManagedPath packed(Path("packed")), sample(Sample());
  ASSERT_EQ(Dll.CompressByOrdinal(packed.Get(), sample.Get()), 0);
  EXPECT_EQ(ReadAll(Path("packed")), ReadAll(Expected()));
}

// Starts from the stored packed file, so an error that Compress and Decompress share, and that a
// round trip would hide, is still found.
TEST_P(ExpectedFiles, ExpectedFileUnpacksToSample) {
  const TManagedPath unpacked(Path("unpacked")), expected(Expected());
  ASSERT_EQ(Dll.DecompressByOrdinal(unpacked.Get(), expected.Get()), 0);
  EXPECT_EQ(ReadAll(Path("unpacked")), ReadAll(Sample()));
}

// The golden set as the data folder beside the host holds it.
INSTANTIATE_TEST_SUITE_P(Samples, ExpectedFiles, ::testing::ValuesIn(test::GoldenNames(DataFile(""))),
                         [](const auto& test) { return test.param; });

// The parameterised tests take their names from the folder's contents, so missing files would mean
// fewer tests and no failure. The pair check and the lower bound of 6 turn that into a failure.
TEST(GoldenSet, EveryFileHasItsPair) {
  EXPECT_EQ(test::UnpairedGoldenFiles(DataFile("")), std::vector<std::string>{});
  EXPECT_GE(test::GoldenNames(DataFile("")).size(), 6u);
}

// -------------------------------------------------------------- round trips

struct TShape {
  const char* Name;
  // A function instead of the data itself, so that the large strings are built when their test
  // runs and not when the tests are registered.
  std::string (*Make)();
};

// Gives n bytes from 0 to values - 1, so values must be 1 to 256; Random(5000, 1, 2) holds only
// bytes 0 and 1. A fixed seed gives the same bytes in every run.
std::string Random(size_t n, uint32_t seed, uint32_t values) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() % values);
  return s;
}

// Byte 0 has a probability of 0.3 and each following value is 0.7 times as likely as the one
// before, which gives codes of very different lengths. The exact bytes may vary between standard
// libraries, but a round trip does not depend on them.
std::string Skewed() {
  std::mt19937 rng(3);
  std::geometric_distribution<int> value(0.3);
  std::string s(200000, '\0');
  for (char& c : s) c = static_cast<char>(value(rng) & 0xFF);
  return s;
}

// Counts 1, 1, 2, 3, 5, ... give the deepest tree the counts allow.
std::string Fibonacci() {
  std::string s;
  uint32_t a = 1, b = 1;
  // Appends 25 values, 'A' to 'Y', with counts from 1 up to 75025, in all 196417 bytes. Each count
  // is about the sum of all smaller ones, so every merge adds a level and the rarest values get
  // codes of 24 bits.
  for (int v = 0; v < 25; ++v) {
    s.append(a, static_cast<char>('A' + v));
    const uint32_t next = a + b;
    a = b;
    b = next;
  }
  return s;
}

std::string AllValuesShuffled() {
  std::string s = Random(70000, 5, 256);
  // Adds each value once, so that all 256 are present whatever the random part contains.
  for (int v = 0; v < 256; ++v) s += static_cast<char>(v);
  return s;
}

// One test for each shape, with the DLLs and folder of TSqueezeTest.
class RoundTrip : public TSqueezeTest, public ::testing::WithParamInterface<TShape> {};

// Takes one shape through all three exports: pack, read the header, unpack. A failed pack or
// unpack ends the test at once, as the comparisons after it would mean nothing.
TEST_P(RoundTrip, UnpacksToSourceAndHeaderTellsItsSize) {
  const std::string data = GetParam().Make();
  WriteAll(Path("source"), data);
  const TManagedPath source(Path("source")), packed(Path("packed")), unpacked(Path("unpacked"));
  ASSERT_EQ(Dll.Compress(packed.Get(), source.Get()), 0);
  TPackInfo info{};
  Dll.ReadHeaderEx(packed.Get(), &info);
  EXPECT_EQ(info.Size, data.size());
  ASSERT_EQ(Dll.Decompress(unpacked.Get(), packed.Get()), 0);
  // Compared inside EXPECT_TRUE so that a failure does not print up to a megabyte of bytes.
  EXPECT_TRUE(ReadAll(Path("unpacked")) == data);
  EXPECT_EQ(ReadAll(Path("source")), data) << "the source was changed";
}

// The shapes run from two values to all 256 and from even to steeply uneven counts. The last one
// is made of bytes that text-mode reading or writing would change.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RoundTrip,
    ::testing::Values(TShape{"TwoValues", [] { return Random(5000, 1, 2); }},
                      TShape{"FewValues", [] { return Random(40000, 2, 5); }}, TShape{"Skewed", Skewed},
                      TShape{"Fibonacci", Fibonacci}, TShape{"Random", [] { return Random(1 << 20, 4, 256); }},
                      TShape{"AllValues", AllValuesShuffled},
                      TShape{"CrLfAndEndOfFileBytes", [] { return std::string(3000, '\x1A') + "\r\n\r\n\x1A"; }}),
    [](const auto& test) { return std::string(test.param.Name); });

// The count of 'a' is 16777219, which does not fit in 24 bits. Cut to 24 bits it would be 3, close
// to the 2 of 'b' and the 1 of 'c', so a loss of the high byte would go unnoticed in smaller
// tests.
TEST_F(SqueezeDll, ValueCountsOfTwoToTheTwentyFourAndMoreRoundTrip) {
  std::string data((1u << 24) + 3, 'a');
  data += "bbc";
  WriteAll(Path("source"), data);
  const TManagedPath source(Path("source")), packed(Path("packed")), unpacked(Path("unpacked"));
  ASSERT_EQ(Dll.Compress(packed.Get(), source.Get()), 0);
  ASSERT_EQ(Dll.Decompress(unpacked.Get(), packed.Get()), 0);
  EXPECT_TRUE(ReadAll(Path("unpacked")) == data);
}

// ------------------------------------------ result codes and what they leave

struct TOutcome {
  const char* Name;
  // Builds the bytes of the packed file when the test runs; several rows alter the stored abc.sqz.
  std::string (*Packed)();
  uint8_t Result;
  std::optional<std::string> Written;  // nullopt: the destination is not touched
};

// The stored packed form of "abc", the starting point for damaged files and the expected result of
// packing.
std::string Abc() { return ReadAll(DataFile("abc.sqz")); }

class DecompressOutcome : public TSqueezeTest, public ::testing::WithParamInterface<TOutcome> {};

// Unpacks the same file to a new name and onto an existing file. A code other than 0 does not by
// itself mean that nothing was written, so each row states the code and the effect separately.
TEST_P(DecompressOutcome, ReturnsCodeAndLeavesDestination) {
  WriteAll(Path("packed"), GetParam().Packed());
  const TManagedPath packed(Path("packed")), fresh(Path("fresh")), existing(Path("existing"));
  WriteAll(Path("existing"), "what was there before");
  EXPECT_EQ(Dll.Decompress(fresh.Get(), packed.Get()), GetParam().Result);
  EXPECT_EQ(Dll.Decompress(existing.Get(), packed.Get()), GetParam().Result);
  if (GetParam().Written) {
    EXPECT_EQ(ReadAll(Path("fresh")), *GetParam().Written);
    EXPECT_EQ(ReadAll(Path("existing")), *GetParam().Written);
  } else {
    EXPECT_FALSE(Exists(Path("fresh")));
    EXPECT_EQ(ReadAll(Path("existing")), "what was there before");
  }
}

// Code 1, a differing checksum, still leaves the unpacked bytes in place, while codes 2 and 3 come
// before the destination is created or emptied. TenBytes does not start with the magic either, yet
// gives 3: a file that is too short is reported as such first.
INSTANTIATE_TEST_SUITE_P(
    Results, DecompressOutcome,
    ::testing::Values(
        TOutcome{"Unpacked", Abc, 0, "abc"},
        TOutcome{"ChecksumDiffers", [] { auto s = Abc(); s[6] ^= 1; return s; }, 1, "abc"},
        TOutcome{"MagicInOtherCase", [] { auto s = Abc(); s.replace(0, 4, "kwz!"); return s; }, 2, std::nullopt},
        TOutcome{"SixteenZeroBytes", [] { return std::string(16, '\0'); }, 2, std::nullopt},
        TOutcome{"FifteenBytesOfMoreValues", [] { return Abc().substr(0, 15); }, 3, std::nullopt},
        TOutcome{"TenBytes", [] { return std::string("0123456789"); }, 3, std::nullopt},
        TOutcome{"EmptyFile", [] { return std::string(); }, 3, std::nullopt}),
    [](const auto& test) { return std::string(test.param.Name); });

// The old file is far longer than the packed result, so any part of it left behind would show in
// the comparison.
TEST_F(SqueezeDll, PackingEmptiesAndRewritesExistingDestination) {
  WriteAll(Path("packed"), std::string(100000, 'x'));
  const TManagedPath packed(Path("packed")), sample(DataFile("abc.bin"));
  ASSERT_EQ(Dll.Compress(packed.Get(), sample.Get()), 0);
  EXPECT_EQ(ReadAll(Path("packed")), Abc());
}

// Opening a file with this attribute for writing fails on Windows, so the test passes only if
// sources are opened for reading alone. The attribute goes on the packed file only after Compress
// has written it.
TEST_F(SqueezeDll, ReadOnlyFilesPackAndUnpack) {
  WriteAll(Path("source"), "read-only source");
  ASSERT_TRUE(SetFileAttributesA(Path("source").c_str(), FILE_ATTRIBUTE_READONLY));
  const TManagedPath source(Path("source")), packed(Path("packed")), unpacked(Path("unpacked"));
  ASSERT_EQ(Dll.Compress(packed.Get(), source.Get()), 0);
  ASSERT_TRUE(SetFileAttributesA(Path("packed").c_str(), FILE_ATTRIBUTE_READONLY));
  TPackInfo info{};
  Dll.ReadHeaderEx(packed.Get(), &info);
  EXPECT_EQ(info.Size, 16u);
  ASSERT_EQ(Dll.Decompress(unpacked.Get(), packed.Get()), 0);
  EXPECT_EQ(ReadAll(Path("unpacked")), "read-only source");
}

// Other spellings of the same file: Windows names ignore case, accept
// forward slashes and "." folders.
std::string SpellingName(const ::testing::TestParamInfo<const char*>& test) {
  // Selected by position, so the order must match the list of spellings given to SameFile.
  static const char* const kNames[] = {"SameName", "OtherCase", "ForwardSlash", "DotFolder"};
  return kNames[test.index];
}

class SameFile : public TSqueezeTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Each spelling brings its own separator, so it is joined to Dir() directly; Path() would put a
  // backslash in front of it.
  std::string OtherSpelling() const { return Dir() + GetParam(); }
};

// Emptying the destination first would destroy the packed data before it was read. Code 4 together
// with unchanged bytes shows that the match is found before anything is written, even when the two
// path strings differ.
TEST_P(SameFile, UnpackingOntoPackedFileIsRefused) {
  WriteAll(Path("file.sqz"), Abc());
  const TManagedPath packed(Path("file.sqz")), same(OtherSpelling());
  EXPECT_EQ(Dll.Decompress(same.Get(), packed.Get()), 4);
  EXPECT_EQ(ReadAll(Path("file.sqz")), Abc());
}

// The same rule for packing, but the refusal code here is 1: Compress and Decompress number their
// results separately.
TEST_P(SameFile, PackingOntoSourceIsRefused) {
  WriteAll(Path("file.sqz"), "the only copy");
  const TManagedPath source(Path("file.sqz")), same(OtherSpelling());
  EXPECT_EQ(Dll.Compress(same.Get(), source.Get()), 1);
  EXPECT_EQ(ReadAll(Path("file.sqz")), "the only copy");
}

INSTANTIATE_TEST_SUITE_P(Spellings, SameFile, ::testing::Values("\\file.sqz", "\\FILE.SQZ", "/file.sqz", "\\.\\file.sqz"),
                         SpellingName);

TEST_F(SqueezeDll, PathOfTwoHundredFiftyNineCharactersIsUsedWhole) {
  // Makes the folder path 201 characters long when Dir() has fewer than 50. With 40, the name gets
  // 160 characters: 40 + 1 + 160 = 201. The file name then fills the rest: 259 - 201 - 1 = 57.
  std::string folder = Dir() + "\\" + std::string(200 - Dir().size() % 50, 'd');
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder;
  const std::string name = folder + "\\" + std::string(259 - folder.size() - 1, 'n');
  // 259 characters and the NUL fill MAX_PATH exactly, so a path buffer one byte too small would
  // cut the name or overflow.
  ASSERT_EQ(name.size(), 259u);
  WriteAll(name, "long path");
  const TManagedPath source(name), packed(Path("packed")), unpacked(Path("unpacked"));
  ASSERT_EQ(Dll.Compress(packed.Get(), source.Get()), 0);
  ASSERT_EQ(Dll.Decompress(unpacked.Get(), packed.Get()), 0);
  EXPECT_EQ(ReadAll(Path("unpacked")), "long path");
}

// ---------------------------------------------------------- path references

class References : public TSqueezeTest, public ::testing::WithParamInterface<int32_t> {};

// Starts all three paths with the same count and checks after the last call that no export has
// kept or dropped a reference, or altered the characters. -1 marks a constant string, whose count
// must not change at all.
TEST_P(References, CountAndCharactersAreAsBeforeAfterEveryExport) {
  const int32_t count = GetParam();
  WriteAll(Path("source"), "abcabc");
  const TManagedPath source(Path("source"), count), packed(Path("packed"), count), unpacked(Path("unpacked"), count);
  ASSERT_EQ(Dll.Compress(packed.Get(), source.Get()), 0);
  ASSERT_EQ(Dll.Decompress(unpacked.Get(), packed.Get()), 0);
  TPackInfo info{};
  Dll.ReadHeaderEx(packed.Get(), &info);
  for (const TManagedPath* path : {&source, &packed, &unpacked}) {
    EXPECT_EQ(path->Count(), count);
    EXPECT_EQ(path->Chars(), path == &source ? Path("source") : path == &packed ? Path("packed") : Path("unpacked"));
  }
  EXPECT_EQ(ReadAll(Path("unpacked")), "abcabc");
}

// A count that falls back to zero leaves the block to its owner.
INSTANTIATE_TEST_SUITE_P(Counts, References, ::testing::Values(-1, 0, 1, 7), [](const auto& test) {
  return test.param < 0 ? std::string("Constant") : "Count" + std::to_string(test.param);
});

// The packed file comes through a pipe: the host sees the count while the
// call waits for it.
TEST_F(SqueezeDll, CountIsOneHigherDuringTheCallOnly) {
  for (int32_t count : {1, -1}) {
    // The process id keeps the name apart from that of another host running at the same time.
    const std::string pipeName = "\\\\.\\pipe\\squeeze-host-" + std::to_string(GetCurrentProcessId());
    // Outbound, since the DLL only reads. A single instance is allowed, so the pipe of the first
    // pass must be closed before the second pass can create its own.
    HANDLE pipe = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const TManagedPath name(pipeName, count);
    int32_t countDuringCall = 0;
    // Must be started before ReadHeaderEx, which blocks this thread until the server has sent
    // data.
    TThread server([&] {
      ConnectNamedPipe(pipe, nullptr);  // the call has opened the pipe
      // Read before any data is sent, while the DLL is still inside the call waiting for it; after
      // the write the call could already have returned.
      countDuringCall = name.Count();
      const std::string packed = Abc();
      DWORD written;
      WriteFile(pipe, packed.data(), static_cast<DWORD>(packed.size()), &written, nullptr);
      // Waits until the reader has taken the bytes, because closing the server end discards
      // whatever is still unread.
      FlushFileBuffers(pipe);
    });
    TPackInfo info{};
    Dll.ReadHeaderEx(name.Get(), &info);
    // Joined before countDuringCall is read and the pipe is closed, since the server thread uses
    // both.
    server.Join();
    CloseHandle(pipe);
    // A count of 1 is seen as 2 during the call and as 1 again afterwards; the constant -1 stays
    // -1 throughout.
    EXPECT_EQ(countDuringCall, count < 0 ? count : count + 1);
    EXPECT_EQ(name.Count(), count);
    EXPECT_EQ(info.Size, 3u);
  }
}

// ----------------------------------------------------------------- threads

TEST_F(SqueezeDll, CallsOverlapOnSeveralThreads) {
  constexpr int kThreads = 8;
  std::vector<std::string> data(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread gets its own length, seed and number of values, from 2 for the first to 212 for
    // the last. Tables or buffers shared between calls would then mix visibly different data.
    data[t] = Random(300000 + 1000 * t, 100 + t, 2 + 30 * t);
    WriteAll(Path("source" + std::to_string(t)), data[t]);
  }
  // One element for each thread, which writes only its own, so no lock is needed. The initial -1
  // shows a thread that never stored a result.
  std::vector<int> results(kThreads, -1);
  // Held by pointer because a TThread can be neither copied nor moved.
  std::vector<std::unique_ptr<TThread>> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.push_back(std::make_unique<TThread>([&, t] {
      const std::string n = std::to_string(t);
      const TManagedPath source(Path("source" + n)), packed(Path("packed" + n)), unpacked(Path("unpacked" + n));
      results[t] = Dll.Compress(packed.Get(), source.Get()) * 10 + Dll.Decompress(unpacked.Get(), packed.Get());
    }));
  // All threads are joined before the results are read; the joins also keep the locals they refer
  // to alive long enough.
  for (auto& thread : threads) thread->Join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], 0) << "thread " << t;
    EXPECT_TRUE(ReadAll(Path("unpacked" + std::to_string(t))) == data[t]) << "thread " << t;
  }
}

// ----------------------------------------------------------------- loading

using Loading = THostTest;

TEST_F(Loading, LoadAndUnloadWithoutCallsLeaveNothingBehind) {
  char previous[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, previous);
  // Makes the empty test folder the current one, so that a file the DLL created under a relative
  // name would land where the count below finds it. squeeze.dll itself is still found beside the
  // host program.
  ASSERT_TRUE(SetCurrentDirectoryA(Dir().c_str()));
  for (int i = 0; i < 3; ++i) {
    HMODULE module = LoadLibraryA("squeeze.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
  }
  // Windows does not remove a folder that is the current directory of a process, so this must come
  // before the fixture cleans up.
  SetCurrentDirectoryA(previous);
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(Path("*").c_str(), &entry);
  int entries = 0;
  if (search != INVALID_HANDLE_VALUE) {
    // FindFirstFileA has already filled in the first entry, hence the test at the end of the loop.
    // The two dot entries are in every such folder and are not counted.
    do entries += std::string(entry.cFileName) != "." && std::string(entry.cFileName) != "..";
    while (FindNextFileA(search, &entry));
    FindClose(search);
  }
  EXPECT_EQ(entries, 0);
}

// squeeze.dll binds CRC32_Calc when it is loaded: without checksum.dll
// beside it, it does not load.
TEST_F(Loading, RefusedWithoutChecksumDll) {
  // A checksum.dll already in the process would satisfy the import by name, and the load expected
  // to fail would succeed.
  ASSERT_EQ(GetModuleHandleA("checksum.dll"), nullptr) << "loaded before the test";
  char previous[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryA(Dir().c_str()));  // not the host's folder
  // Copies squeeze.dll alone, so that the folder searched first lacks the DLL it imports.
  ASSERT_TRUE(CopyFileA((HostFolder() + "\\squeeze.dll").c_str(), Path("squeeze.dll").c_str(), FALSE));
  const DWORD beside = LOAD_WITH_ALTERED_SEARCH_PATH;  // look beside the DLL, not the host
  // Cleared so that the code checked below can only come from this load.
  SetLastError(0);
  EXPECT_EQ(LoadLibraryExA(Path("squeeze.dll").c_str(), nullptr, beside), nullptr);
  // Windows gives this error also when a DLL that the named one depends on is missing, not only
  // when the named file is.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  // The same load with only checksum.dll added must work, which shows that its absence alone
  // caused the refusal.
  ASSERT_TRUE(CopyFileA((HostFolder() + "\\checksum.dll").c_str(), Path("checksum.dll").c_str(), FALSE));
  HMODULE module = LoadLibraryExA(Path("squeeze.dll").c_str(), nullptr, beside);
  EXPECT_NE(module, nullptr) << "error " << GetLastError();
  // Released before the fixture runs, because the file of a loaded DLL cannot be deleted.
  if (module != nullptr) FreeLibrary(module);
  SetCurrentDirectoryA(previous);
}

}  // namespace
}  // namespace host
