// The squeeze program, run as a person runs it: as a child process, with
// its exit status, its messages and what it leaves on disk.
#include <gtest/gtest.h>
#include <squeeze/checksum.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "tool_test.h"

namespace {

namespace fs = std::filesystem;
using test::ExpectNoRuntimeError;
using test::kAbcPacked;
using test::operator<<;
using test::ReadFile;
using test::TRunResult;
using test::WriteFile;

using SqueezeTool = test::TToolTest;

// Names are given to the tool as bare words, while the test reaches the same files through Path.
// Listing is compared as a whole set, so a leftover temporary file fails the test just as a
// missing output would.
TEST_F(SqueezeTool, PackWritesTheLibrarysPackedFileBesideTheSourceAndKeepsIt) {
  WriteFile(Path("abc"), "abc");
  const TRunResult r = Squeeze({"pack", "abc"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "");
  // Compared byte for byte: a change in how pack lays out its file shows up here even if unpack
  // could still read the result.
  EXPECT_EQ(ReadFile(Path("abc.sqz")), kAbcPacked);
  EXPECT_EQ(ReadFile(Path("abc")), "abc");
  EXPECT_EQ(Listing(), (std::set<std::string>{"abc", "abc.sqz"}));
}

// Name becomes part of the test's name, so it must be unique within the suite and hold no spaces
// or dashes. Bytes is a std::string because the content may contain zero bytes, as AllValues does.
struct TContent {
  const char* Name;
  std::string Bytes;
};

// TEST_P needs a fixture that also carries the parameter. Each table of cases in this file has
// such a class, which adds nothing else to SqueezeTool.
class RoundTrip : public SqueezeTool, public ::testing::WithParamInterface<TContent> {};

TEST_P(RoundTrip, PackThenUnpackRestoresTheBytes) {
  const std::string data = GetParam().Bytes;
  WriteFile(Path("f"), data);
  ASSERT_EQ(Squeeze({"pack", "f"}).Status, 0);
  // With the source gone, the restored bytes can come only from f.sqz, and unpack finds no
  // existing output to refuse.
  fs::remove(Path("f"));
  // Run before unpack on purpose: if test wrote an f of its own, the unpack below, which has no
  // -f, would refuse to replace it.
  const TRunResult test = Squeeze({"test", "f.sqz"});
  EXPECT_EQ(test.Status, 0) << test.Err;
  EXPECT_EQ(test.Out, "f.sqz: OK\n");
  const TRunResult r = Squeeze({"unpack", "f.sqz"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ReadFile(Path("f")), data);
  EXPECT_EQ(Listing(), (std::set<std::string>{"f", "f.sqz"}));
}

// Each of the 256 byte values three times, 768 bytes in all, so that no value is more frequent
// than another. The info test relies on both numbers.
std::string AllValues() {
  std::string s;
  for (int round = 0; round < 3; ++round)
    for (int v = 0; v < 256; ++v) s += static_cast<char>(v);
  return s;
}

// The contents go from no byte value at all, through a single repeated one, to all 256 of them.
// The last argument turns each case's Name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Contents, RoundTrip,
    ::testing::Values(TContent{"Empty", ""}, TContent{"OneValue", "aaaa"},
                      TContent{"Abc", "abc"}, TContent{"Text", "abracadabra, said the cat\n"},
                      TContent{"AllValues", AllValues()},
                      TContent{"Random", test::RandomBytes(300000, 7)}),
    [](const auto& p) { return std::string(p.param.Name); });

// The missing file stands between two good ones: c.sqz shows that the run went on, and the status
// of 1 shows that a later success does not hide the earlier failure.
TEST_F(SqueezeTool, PackTakesSeveralFilesAndGoesOnPastAFailure) {
  WriteFile(Path("a"), "first file");
  WriteFile(Path("c"), "third file");
  const TRunResult r = Squeeze({"pack", "a", "missing", "c"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "squeeze: missing: no such file\n");
  EXPECT_TRUE(test::Exists(Path("a.sqz")));
  EXPECT_TRUE(test::Exists(Path("c.sqz")));
}

TEST_F(SqueezeTool, OutputOptionNamesTheResult) {
  WriteFile(Path("a"), "some text to pack");
  fs::create_directory(Path("sub"));
  ASSERT_EQ(Squeeze({"pack", "-o", "sub/packed", "a"}).Status, 0);
  // sub/packed does not end in .sqz. Unpack accepts it because the output is named; without that
  // it would have no name to derive, as the UnpackNoSuffix case shows. The option stands after the
  // file here and before it in the pack above, and both orders must work.
  ASSERT_EQ(Squeeze({"unpack", "sub/packed", "--output=sub/back"}).Status, 0);
  EXPECT_EQ(ReadFile(Path("sub/back")), "some text to pack");
}

TEST_F(SqueezeTool, RmRemovesTheInputOnlyAfterSuccess) {
  WriteFile(Path("a"), "remove me once packed");
  ASSERT_EQ(Squeeze({"pack", "--rm", "a"}).Status, 0);
  EXPECT_FALSE(test::Exists(Path("a")));
  // No -f is needed, because pack has already removed a. Had --rm done nothing, this step would be
  // refused for an existing output.
  ASSERT_EQ(Squeeze({"unpack", "--rm", "a.sqz"}).Status, 0);
  EXPECT_FALSE(test::Exists(Path("a.sqz")));
  EXPECT_EQ(ReadFile(Path("a")), "remove me once packed");
  EXPECT_EQ(Listing(), std::set<std::string>{"a"});

  // A damaged file is not removed.
  WriteFile(Path("bad.sqz"), std::string(16, '\0'));
  // Sixteen zero bytes are refused as not being a packed file, so the unpack fails and --rm must
  // have no effect.
  EXPECT_EQ(Squeeze({"unpack", "--rm", "bad.sqz"}).Status, 1);
  EXPECT_TRUE(test::Exists(Path("bad.sqz")));
}

// Args leads to Output, either through -o or by dropping .sqz, and is written without -f because
// the test adds that itself.
struct TExisting {
  const char* Name;
  std::vector<std::string> Args;
  const char* Output;
  std::string Expected;  // the output's content after -f
};

class ExistingOutput : public SqueezeTool, public ::testing::WithParamInterface<TExisting> {};

TEST_P(ExistingOutput, IsRefusedUnlessForced) {
  WriteFile(Path("abc"), "abc");
  WriteFile(Path("abc.sqz"), kAbcPacked);
  // Written last, because in the UnpackBeside case the output is abc itself and this must replace
  // the content given to it above. In the other cases the output is out, and abc and abc.sqz stay
  // as good inputs.
  WriteFile(Path(GetParam().Output), "precious");
  std::vector<std::string> args = GetParam().Args;
  const TRunResult refused = Squeeze(args);
  EXPECT_EQ(refused.Status, 1);
  EXPECT_EQ(refused.Err,
            std::string("squeeze: ") + GetParam().Output + ": already exists (use -f to replace it)\n");
  EXPECT_EQ(ReadFile(Path(GetParam().Output)), "precious");

  // The same command again, with nothing but -f added. The refused run must have left the inputs
  // alone, or this one could not give the expected content. It also shows that an option may
  // follow the file names.
  args.push_back("-f");
  const TRunResult forced = Squeeze(args);
  EXPECT_EQ(forced.Status, 0) << forced.Err;
  EXPECT_EQ(ReadFile(Path(GetParam().Output)), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ExistingOutput,
    ::testing::Values(TExisting{"Pack", {"pack", "abc", "-o", "out"}, "out", kAbcPacked},
                      TExisting{"Unpack", {"unpack", "abc.sqz", "-o", "out"}, "out", "abc"},
                      TExisting{"UnpackBeside", {"unpack", "abc.sqz"}, "abc", "abc"}),
    [](const auto& p) { return std::string(p.param.Name); });

// Message is the whole of standard error, newline included, so a second complaint about the same
// mistake fails the case too.
struct TMistake {
  const char* Name;
  std::vector<std::string> Args;
  std::string Message;
};

class CommonMistake : public SqueezeTool, public ::testing::WithParamInterface<TMistake> {};

// Each is caught before the library is called: a message, exit status 1,
// and nothing new on disk.
TEST_P(CommonMistake, IsReportedInPlainWords) {
  WriteFile(Path("abc"), "abc");
  WriteFile(Path("abc.sqz"), kAbcPacked);
  fs::create_directory(Path("folder"));
  // A directory with the packed suffix gets past the check of the name, so that unpack, info and
  // test have to notice that it is a directory.
  fs::create_directory(Path("folder.sqz"));
  // Taken after the files and folders above are made, so that whatever differs later was made by
  // the tool.
  const auto before = Listing();
  const TRunResult r = Squeeze(GetParam().Args);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, GetParam().Message);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(Listing(), before);
  ExpectNoRuntimeError(r);
}

// Where the output exists already, -f is given, so that the refusal is not merely the one about an
// existing file. PackIntoItself writes the output as ./abc and the input as abc: comparing the two
// spellings would not find them equal. UnpackOnlySuffix names a file that was never made, so the
// name is judged before the file is looked for. The case with -fo joins a flag and an option that
// takes a value in one word.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommonMistake,
    ::testing::Values(
        TMistake{"PackMissing", {"pack", "nothing"}, "squeeze: nothing: no such file\n"},
        TMistake{"PackFolder", {"pack", "folder"}, "squeeze: folder: is a directory\n"},
        TMistake{"PackDevice", {"pack", "/dev/null"}, "squeeze: /dev/null: not a regular file (use -c or -o to pack what it holds)\n"},
        TMistake{"PackNoOutputFolder", {"pack", "abc", "-o", "no/such/x.sqz"},
                 "squeeze: no/such/x.sqz: directory no/such does not exist\n"},
        TMistake{"PackOutputIsFolder", {"pack", "abc", "-o", "folder", "-f"},
                 "squeeze: folder: is a directory\n"},
        TMistake{"PackPackedAgain", {"pack", "abc.sqz"},
                 "squeeze: abc.sqz: already ends in .sqz (use -f to pack it again)\n"},
        TMistake{"UnpackMissing", {"unpack", "nothing.sqz"}, "squeeze: nothing.sqz: no such file\n"},
        TMistake{"UnpackFolder", {"unpack", "folder.sqz"}, "squeeze: folder.sqz: is a directory\n"},
        TMistake{"UnpackFolderWithoutSuffix", {"-d", "folder"}, "squeeze: folder: is a directory\n"},
        TMistake{"UnpackNoSuffix", {"unpack", "abc"},
                 "squeeze: abc: does not end in .sqz (name the output with -o)\n"},
        TMistake{"UnpackOnlySuffix", {"unpack", "folder/.sqz"},
                 "squeeze: folder/.sqz: has no name before .sqz (name the output with -o)\n"},
        TMistake{"UnpackNoOutputFolder", {"unpack", "abc.sqz", "-o", "no/abc"},
                 "squeeze: no/abc: directory no does not exist\n"},
        TMistake{"UnpackOverFolder", {"unpack", "abc.sqz", "-fo", "folder"},
                 "squeeze: folder: is a directory\n"},
        TMistake{"PackIntoItself", {"pack", "abc", "-f", "-o", "./abc"},
                 "squeeze: abc: the output is the input itself\n"},
        TMistake{"UnpackIntoItself", {"unpack", "abc.sqz", "-f", "-o", "abc.sqz"},
                 "squeeze: abc.sqz: the output is the input itself\n"},
        TMistake{"InfoMissing", {"info", "nothing.sqz"}, "squeeze: nothing.sqz: no such file\n"},
        TMistake{"TestFolder", {"test", "folder.sqz"}, "squeeze: folder.sqz: is a directory\n"},
        // What -t writes into is no output: /dev/null is tested as any input.
        TMistake{"TestTheNullDevice", {"-t", "/dev/null"},
                 "squeeze: /dev/null: too short for a packed file\n"},
        TMistake{"SumMissing", {"sum", "nothing"}, "squeeze: nothing: no such file\n"},
        TMistake{"SumFolder", {"sum", "folder"}, "squeeze: folder: is a directory\n"}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(SqueezeTool, ALinkToTheInputIsTheInputItself) {
  WriteFile(Path("abc"), "abc");
  // A hard link is a second name for the same file, with no path that resolves to the other.
  // Neither spelling nor a canonical path reveals it; the identity of the file itself has to be
  // compared.
  fs::create_hard_link(Path("abc"), Path("link"));
  const TRunResult r = Squeeze({"pack", "-f", "-o", "link", "abc"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "squeeze: abc: the output is the input itself\n");
  EXPECT_EQ(ReadFile(Path("abc")), "abc");
}

// Packed files that fail; what unpack and test say, and that no output
// and no temporary file is left.
struct TDamage {
  const char* Name;
  std::string Packed;
  std::string Cause;
};

// Flips the lowest bit of the byte at offset 6 in a copy. The length and the packed data stay as
// they were, so the file still unpacks to abc and only the comparison of checksums fails.
std::string WithChecksumAltered() {
  std::string packed = kAbcPacked;
  packed[6] = static_cast<char>(packed[6] ^ 0x01);
  return packed;
}

class DamagedFile : public SqueezeTool, public ::testing::WithParamInterface<TDamage> {};

TEST_P(DamagedFile, UnpackLeavesNoOutput) {
  WriteFile(Path("x.sqz"), GetParam().Packed);
  const TRunResult r = Squeeze({"unpack", "x.sqz"});
  EXPECT_EQ(r.Status, 1);
  const std::string cause = GetParam().Cause;
  // A wrong checksum is the one cause here that shows after output has been produced, so unpack
  // also says what became of that output. The other causes stop it earlier, and the message ends
  // with the cause.
  EXPECT_EQ(r.Err, "squeeze: x.sqz: " + cause +
                       (cause == "checksum mismatch" ? ", output removed" : "") + "\n");
  EXPECT_EQ(Listing(), std::set<std::string>{"x.sqz"});
  ExpectNoRuntimeError(r);
}

// The same files and causes as for unpack, but test writes no output, so its message never has the
// words about a removed one.
TEST_P(DamagedFile, TestReportsTheCause) {
  WriteFile(Path("x.sqz"), GetParam().Packed);
  const TRunResult r = Squeeze({"test", "x.sqz"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "squeeze: x.sqz: " + GetParam().Cause + "\n");
  EXPECT_EQ(Listing(), std::set<std::string>{"x.sqz"});
}

// The zeros are built with a count, since a literal would end at its first zero. TableCut keeps 17
// of the 24 bytes: more than the 15 that a packed empty file takes, so it is not too short, yet it
// ends before its table does.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFile,
    ::testing::Values(
        TDamage{"ChecksumAltered", WithChecksumAltered(), "checksum mismatch"},
        TDamage{"SixteenZeros", std::string(16, '\0'), "not a packed file"},
        TDamage{"Short", "abc", "too short for a packed file"},
        TDamage{"Empty", "", "too short for a packed file"},
        // Text whose bytes describe a table far longer than the file.
        TDamage{"TextFile", "this is just some text, not packed\n", "not a packed file"},
        TDamage{"TableCut", kAbcPacked.substr(0, 17), "damaged: the file ends inside its symbol table"}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(SqueezeTool, KeepDamagedKeepsTheOutputOfAChecksumMismatch) {
  WriteFile(Path("abc.sqz"), WithChecksumAltered());
  const TRunResult r = Squeeze({"unpack", "--keep-damaged", "abc.sqz"});
  // Keeping the output does not make the run a success: a script must still learn from the status
  // that the checksum was wrong. The content is right here because only the stored checksum was
  // changed.
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "squeeze: abc.sqz: checksum mismatch, output kept\n");
  EXPECT_EQ(ReadFile(Path("abc")), "abc");
}

// Two failures at different moments: the zeros are refused at the start, the altered checksum
// after the data has been unpacked. The second needs the result held apart from x until it is
// known to be good, because -f alone must not cost the old content.
TEST_F(SqueezeTool, AFailedUnpackLeavesAnExistingOutputAsItWas) {
  WriteFile(Path("x.sqz"), std::string(16, '\0'));
  WriteFile(Path("x"), "precious");
  EXPECT_EQ(Squeeze({"unpack", "-f", "x.sqz"}).Status, 1);
  EXPECT_EQ(ReadFile(Path("x")), "precious");
  WriteFile(Path("x.sqz"), WithChecksumAltered());
  EXPECT_EQ(Squeeze({"unpack", "-f", "x.sqz"}).Status, 1);
  EXPECT_EQ(ReadFile(Path("x")), "precious");
}

// Access and modification times differ, so that each must land in its own
// place; each output is looked at before anything reads it.
TEST_F(SqueezeTool, OutputsTakeTheModeAndTimeOfTheirInput) {
  WriteFile(Path("a"), "keep my mode and time");
  // Read and write for the owner and read for the group give 0640, which differs from the 0644
  // that a new file gets under the common umask of 022.
  fs::permissions(Path("a"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The first entry is the access time and the second the modification time, the order that
  // utimensat requires.
  const struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("a").c_str(), times, 0), 0);
  // An ASSERT inside the lambda leaves only the lambda, not the test. It uses stat and does not
  // open the file, since reading could move the access time that it checks.
  auto expectTaken = [&](const char* name) {
    struct stat st;
    ASSERT_EQ(stat(Path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000) << name;
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000) << name;
  };
  ASSERT_EQ(Squeeze({"pack", "a"}).Status, 0);
  expectTaken("a.sqz");
  // Reading a.sqz may update its access time, even under relatime, because that time is older than
  // the modification time. So b can match only if the tool notes the times before it reads. The
  // output is named b because a is still there.
  ASSERT_EQ(Squeeze({"unpack", "a.sqz", "-o", "b"}).Status, 0);
  expectTaken("b");
}

// FirstLine is standard error up to its first newline. The rest is only searched for a pointer to
// --help, so its wording may change.
struct TUsage {
  const char* Name;
  std::vector<std::string> Args;
  std::string FirstLine;
};

class UsageError : public SqueezeTool, public ::testing::WithParamInterface<TUsage> {};

TEST_P(UsageError, ExitsWithTwo) {
  // Only a and b exist. Some cases name a.sqz, which does not, and must still end with status 2
  // and not with a message about a missing file: the command line is judged before the files.
  WriteFile(Path("a"), "a");
  WriteFile(Path("b"), "b");
  const TRunResult r = Squeeze(GetParam().Args);
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err.substr(0, r.Err.find('\n')), GetParam().FirstLine);
  EXPECT_NE(r.Err.find("--help"), std::string::npos) << r.Err;
  EXPECT_EQ(Listing(), (std::set<std::string>{"a", "b"}));
}

// The message begins with the command when one was given, as in "squeeze pack:", and with
// "squeeze:" alone otherwise. The numbers lie just outside their ranges: 0 and 257 for jobs from 1
// to 256, and 4294967296, one more than 32 bits can hold, for the seed. In BadSeed the number is
// followed by a letter, so reading just its leading digits is not enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageError,
    ::testing::Values(
        TUsage{"HelpOfUnknown", {"help", "squash"}, "squeeze: unknown command 'squash'"},
        TUsage{"UnknownShort", {"pack", "-x", "a"}, "squeeze pack: unknown option '-x'"},
        TUsage{"UnknownLong", {"unpack", "--fast", "a"}, "squeeze unpack: unknown option '--fast'"},
        TUsage{"OptionOfAnother", {"sum", "-f", "a"}, "squeeze sum: unknown option '-f'"},
        TUsage{"LevelOnUnpack", {"unpack", "-9", "a.sqz"}, "squeeze unpack: unknown option '-9'"},
        TUsage{"NoJobs", {"pack", "-j", "0", "a"},
               "squeeze pack: -j needs a number of jobs from 1 to 256"},
        TUsage{"TooManyJobs", {"pack", "-j", "257", "a"},
               "squeeze pack: -j needs a number of jobs from 1 to 256"},
        TUsage{"SuffixWithSlash", {"-S", "x/y", "a"}, "squeeze: -S needs a suffix without a slash"},
        TUsage{"EmptySuffix", {"-S", "", "a"}, "squeeze: -S needs a suffix that is not empty"},
        TUsage{"StdoutAndOutput", {"-c", "-o", "c", "a"},
               "squeeze: -c writes to standard output: -o cannot name another output"},
        TUsage{"StdoutAndOutputOfUnpack", {"unpack", "-o", "c", "--stdout", "a.sqz"},
               "squeeze unpack: -c writes to standard output: -o cannot name another output"},
        TUsage{"OutputUnderR", {"-r", "-o", "c", "a"}, "squeeze: -o names the output of a single file"},
        TUsage{"MissingValue", {"pack", "a", "-o"}, "squeeze pack: option '-o' needs a value"},
        TUsage{"ValueOnFlag", {"pack", "--force=yes", "a"},
               "squeeze pack: option '--force' takes no value"},
        TUsage{"OutputOfTwo", {"pack", "-o", "c", "a", "b"},
               "squeeze pack: -o names the output of a single file"},
        TUsage{"BadSeed", {"sum", "--seed", "12x", "a"},
               "squeeze sum: --seed needs a number from 0 to 4294967295 (or 0x0 to 0xFFFFFFFF)"},
        TUsage{"SeedTooLarge", {"sum", "--seed=4294967296", "a"},
               "squeeze sum: --seed needs a number from 0 to 4294967295 (or 0x0 to 0xFFFFFFFF)"}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(SqueezeTool, DashDashEndsTheOptions) {
  WriteFile(Path("-v"), "a file named like an option");
  // Without the two dashes, -v would be taken as the option that reports sizes and pack would have
  // no file.
  const TRunResult r = Squeeze({"pack", "--", "-v"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(test::Exists(Path("-v.sqz")));
}

TEST_F(SqueezeTool, VersionAndHelp) {
  const TRunResult version = Squeeze({"--version"});
  EXPECT_EQ(version.Status, 0);
  // SQUEEZE_VERSION must be a string literal, since it is joined to its neighbours when this is
  // compiled.
  EXPECT_EQ(version.Out, "squeeze " SQUEEZE_VERSION "\n");
  const TRunResult help = Squeeze({"--help"});
  EXPECT_EQ(help.Status, 0);
  for (const char* command : {"pack", "unpack", "info", "sum", "test"}) {
    // The two spaces before and the one after tie the match to an entry of the command list. A
    // bare search for pack would be satisfied by unpack.
    EXPECT_NE(help.Out.find(std::string("  ") + command + " "), std::string::npos) << command;
    const TRunResult own = Squeeze({command, "--help"});
    EXPECT_EQ(own.Status, 0);
    // rfind with position 0 looks only at the start, so this asks whether the help begins with the
    // usage line.
    EXPECT_EQ(own.Out.rfind(std::string("Usage: squeeze ") + command + " ", 0), 0u) << own.Out;
    EXPECT_EQ(Squeeze({"help", command}).Out, own.Out);
    EXPECT_EQ(Squeeze({command, "-h"}).Out, own.Out);
  }
}

// Every long option that a command's help names is in the manual page.
TEST_F(SqueezeTool, ManualPageNamesEveryOption) {
  const std::string manual = ReadFile(SQUEEZE_MANUAL);
  // Stops at once on an empty page; otherwise each option of each command would be reported as
  // missing.
  ASSERT_FALSE(manual.empty());
  // The empty name stands for the general help, which has no section of its own in the page.
  for (const char* command : {"", "pack", "unpack", "info", "sum", "test"}) {
    const std::string name = command;
    if (!name.empty()) {
      // .SS is the man macro for a subsection heading, so each command must have one under its own
      // name.
      EXPECT_NE(manual.find(".SS " + name), std::string::npos) << command;
    }
    std::istringstream help(
        Squeeze(name.empty() ? std::vector<std::string>{"--help"} : std::vector<std::string>{name, "--help"}).Out);
    std::string word;
    while (help >> word) {
      // Keeps the words that begin with two dashes and go on after them, which leaves out ordinary
      // words, short options and a bare "--".
      if (word.rfind("--", 0) != 0 || word.size() < 3) continue;
      // The page writes each dash as "\-".
      std::string escaped;
      // The word is cut before a value or punctuation, and each dash then gets its backslash. For
      // example, "--output=FILE" becomes "--output" and is searched for as "\-\-output". With
      // nothing to cut, find_first_of gives npos and the whole word is kept.
      for (char c : word.substr(0, word.find_first_of("=,)"))) escaped += c == '-' ? "\\-" : std::string(1, c);
      EXPECT_NE(manual.find(escaped), std::string::npos) << command << " " << word;
    }
  }
}

TEST_F(SqueezeTool, InfoShowsTheHeaderAsAlignedColumns) {
  WriteFile(Path("abc"), "abc");
  WriteFile(Path("empty"), "");
  WriteFile(Path("all"), AllValues());
  ASSERT_EQ(Squeeze({"pack", "abc", "empty", "all"}).Status, 0);
  const TRunResult r = Squeeze({"info", "abc.sqz", "empty.sqz", "all.sqz"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  std::istringstream lines(r.Out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // One row of headings and one for each of the three files. The checks below index the rows, so a
  // wrong count has to stop the test here.
  ASSERT_EQ(rows.size(), 4u) << r.Out;
  // The name column starts at one place in every row.
  const size_t nameAt = rows[0].find("name");
  // Must be an ASSERT: with npos, the substr calls below would throw.
  ASSERT_NE(nameAt, std::string::npos);
  EXPECT_EQ(rows[1].substr(nameAt), "abc.sqz");
  EXPECT_EQ(rows[2].substr(nameAt), "empty.sqz");
  EXPECT_EQ(rows[3].substr(nameAt), "all.sqz");

  // Splits a row at runs of white space, so the values can be checked without fixing the widths of
  // the columns.
  auto fields = [](const std::string& row) {
    std::istringstream in(row);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    return f;
  };
  EXPECT_EQ(fields(rows[0]), (std::vector<std::string>{"original", "values", "fill", "checksum",
                                                       "packed", "ratio", "name"}));
  // The ratio is the packed size over the original: 24 bytes for 3 is 800.0%.
  EXPECT_EQ(fields(rows[1]),
            (std::vector<std::string>{"3", "3", "3", "96AC8C94", "24", "800.0%", "abc.sqz"}));
  // An empty file has no ratio, since its size would be the divisor, so a dash stands in that
  // column. This keeps the number of fields at seven.
  EXPECT_EQ(fields(rows[2]),
            (std::vector<std::string>{"0", "0", "0", "AC0D09D2", "15", "-", "empty.sqz"}));
  const std::vector<std::string> all = fields(rows[3]);
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[0], "768");
  EXPECT_EQ(all[1], "256");
  // Field 4 is the packed size, checked against the file on disk and not against a fixed number.
  EXPECT_EQ(all[4], std::to_string(fs::file_size(Path("all.sqz"))));
}

TEST_F(SqueezeTool, InfoJsonGivesOneObjectPerLine) {
  WriteFile(Path("abc.sqz"), kAbcPacked);
  // A quote, which JSON must escape, and the byte 0xFF, which cannot occur in UTF-8. The output
  // shows the first as \" and the second as the bytes EF BF BD, the replacement character U+FFFD,
  // so that the line stays valid JSON.
  WriteFile(Path("q\"\xff.sqz"), kAbcPacked);
  const TRunResult r = Squeeze({"info", "--json", "abc.sqz", "q\"\xff.sqz"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  // Here the ratio is a plain factor, 24 / 3 = 8.0000, where the columns show 800.0%.
  EXPECT_EQ(r.Out,
            "{\"name\":\"abc.sqz\",\"size\":3,\"size_known\":true,\"values\":3,\"fill_bits\":3,\"checksum\":\"96AC8C94\","
            "\"packed_size\":24,\"ratio\":8.0000}\n"
            "{\"name\":\"q\\\"\xEF\xBF\xBD.sqz\",\"size\":3,\"size_known\":true,\"values\":3,\"fill_bits\":3,"
            "\"checksum\":\"96AC8C94\",\"packed_size\":24,\"ratio\":8.0000}\n");
}

TEST_F(SqueezeTool, InfoRefusesWhatIsNotAPackedFile) {
  WriteFile(Path("text.sqz"), "this is just some text, not packed\n");
  WriteFile(Path("short.sqz"), "KWZ!");
  WriteFile(Path("cut.sqz"), kAbcPacked.substr(0, 17));
  WriteFile(Path("abc.sqz"), kAbcPacked);
  // The good file comes last, so its row proves that three refusals did not stop the run. The
  // messages must follow the order of the arguments, and the status stays 1.
  const TRunResult r = Squeeze({"info", "text.sqz", "short.sqz", "cut.sqz", "abc.sqz"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err,
            "squeeze: text.sqz: not a packed file\n"
            "squeeze: short.sqz: too short for a packed file\n"
            "squeeze: cut.sqz: damaged: the file ends inside its symbol table\n");
  EXPECT_NE(r.Out.find("abc.sqz"), std::string::npos);
}

TEST_F(SqueezeTool, SumPrintsTheChecksumsOfTheLibrary) {
  WriteFile(Path("digits"), "123456789");
  WriteFile(Path("empty"), "");
  const TRunResult r = Squeeze({"sum", "digits", "empty"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "F8F3D43D digits\nAC0D09D2 empty\n");

  // With no file named, sum reads standard input and prints a dash in place of the name. The bytes
  // are those of the file digits, so the checksum must be the same.
  test::TRunOptions fromInput;
  fromInput.Input = "123456789";
  const TRunResult in = Squeeze({"sum"}, fromInput);
  EXPECT_EQ(in.Out, "F8F3D43D -\n");
}

TEST_F(SqueezeTool, SumPassesSeedAndInversion) {
  WriteFile(Path("digits"), "123456789");
  // Options go to the tool, Seed and Invert to the library's own function. The two results must
  // agree, so no checksum is written down here.
  struct TCase {
    std::vector<std::string> Options;
    uint32_t Seed, Invert;
  };
  // Where an option is left out, the case holds the default: seed 0xFFFFFFFF in the first,
  // inversion on in the second and third. 305419896 is 0x12345678 in decimal, so the last two
  // cases read one seed in both notations. The value is given both as a separate word and after an
  // equals sign.
  const TCase cases[] = {{{"--no-invert"}, 0xFFFFFFFFu, 0},
                         {{"--seed", "0"}, 0, 1},
                         {{"--seed=0x12345678"}, 0x12345678u, 1},
                         {{"--seed", "305419896", "--no-invert"}, 0x12345678u, 0}};
  for (const TCase& c : cases) {
    std::vector<std::string> args{"sum"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    args.push_back("digits");
    char expected[32];
    // Eight hexadecimal digits, the name with its space and newline, and the final zero take 17 of
    // the 32 bytes.
    std::snprintf(expected, sizeof expected, "%08X digits\n",
                  CRC32_Calc(Path("digits").c_str(), c.Seed, c.Invert));
    EXPECT_EQ(Squeeze(args).Out, expected) << args[1];
  }
}

TEST_F(SqueezeTool, VerboseTellsTheSizes) {
  WriteFile(Path("abc"), "abc");
  const TRunResult packed = Squeeze({"pack", "-v", "abc"});
  // The report goes to standard error, which leaves standard output free for data.
  EXPECT_EQ(packed.Err, "abc: 3 -> 24 bytes (800.0%), abc.sqz\n");
  fs::remove(Path("abc"));
  const TRunResult unpacked = Squeeze({"unpack", "-v", "abc.sqz"});
  EXPECT_EQ(unpacked.Err, "abc.sqz: 24 -> 3 bytes, abc\n");
}

// The input is 8 MiB, so that there is some work during which a progress line could appear.
// Standard error is captured here and is no terminal, so it must stay empty.
TEST_F(SqueezeTool, NoProgressLineWhenStandardErrorIsNotATerminal) {
  WriteFile(Path("big"), test::RandomBytes(8 << 20, 3));
  const TRunResult r = Squeeze({"pack", "big"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
}

TEST_F(SqueezeTool, ProgressOptionShowsFileHowFarAndHowFast) {
  WriteFile(Path("big"), test::RandomBytes(1 << 20, 3));
  const TRunResult r = Squeeze({"pack", "--progress", "big"});
  EXPECT_EQ(r.Status, 0);
  // The line begins with a carriage return and the terminal sequence that erases to the end of the
  // line, so each update overwrites the one before. The first one must show 0%.
  EXPECT_EQ(r.Err.rfind("\r\x1b[Ksqueeze: packing big    0%  ", 0), 0u) << r.Err;
  EXPECT_NE(r.Err.find("B/s"), std::string::npos);
  // The line is erased at the end.
  EXPECT_EQ(r.Err.substr(r.Err.size() - 4), "\r\x1b[K");
  // Given both options, --quiet wins over --progress. The -f is needed because big is still there.
  EXPECT_EQ(Squeeze({"unpack", "-f", "--progress", "--quiet", "big.sqz"}).Err, "");
}

struct TEnding {
  const char* Name;
  int Signal;
};

class EndingSignal : public SqueezeTool, public ::testing::WithParamInterface<TEnding> {};

// Ended by any signal whose default is to end it, while the library
// writes, the tool leaves neither a temporary file nor an output, and ends
// by that signal.
TEST_P(EndingSignal, LeavesNothingBehind) {
  // 64 MiB keeps pack busy long enough for the signal to arrive while it is writing.
  WriteFile(Path("big"), test::RandomBytes(64 << 20, 5));
  const struct rlimit noCore {0, 0};
  // Set in the test's own process, because a child inherits its limits. It stays in force for the
  // tests that run after this one in the same process.
  setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT would dump one
  std::vector<std::string> words{SQUEEZE_PROGRAM, "pack", Path("big")};
  std::vector<char*> argv = test::Pointers(words);
  pid_t pid;
  // posix_spawn returns the error number itself and does not set errno, hence the comparison with
  // 0.
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  // Wait for the output in the making: the library is then at work.
  bool started = false;
  // Looks about once a millisecond, up to 5000 times, so a tool that never starts to write fails
  // the test after some seconds and does not hang it.
  for (int i = 0; i < 5000 && !started; ++i) {
    started = test::HoldsOutputInTheMaking(pid);
    if (!started) usleep(1000);
  }
  ASSERT_TRUE(started);
  kill(pid, GetParam().Signal);
  int status = 0;
  waitpid(pid, &status, 0);
  // The tool may finish between the last look and the signal. That says nothing about the handler,
  // so the case is skipped; an exit with another status goes on and fails below.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) GTEST_SKIP() << "finished before the signal";
  // The tool must really die by the signal. An ordinary exit with a nonzero status would hide from
  // its parent, such as a shell, that it was interrupted.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().Signal) << status;
  EXPECT_EQ(Listing(), std::set<std::string>{"big"});
}

// SIGKILL has no place here: it cannot be caught, so no program can clean up after it.
INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignal,
    ::testing::Values(TEnding{"Term", SIGTERM}, TEnding{"Int", SIGINT}, TEnding{"Hup", SIGHUP},
                      TEnding{"Quit", SIGQUIT}, TEnding{"Pipe", SIGPIPE}, TEnding{"Usr1", SIGUSR1},
                      TEnding{"Alrm", SIGALRM}),
    [](const auto& p) { return std::string(p.param.Name); });

// The dispositions of a process's signals, as its status in /proc shows
// them: one bit for each signal, SIGHUP the lowest.
struct TDispositions {
  uint64_t Ignored = 0, Caught = 0;
};

// Each mask is a hexadecimal number after a seven-character label, and stoull skips the white
// space between them. A value of 1000, for example, is bit 12 and so signal 13, SIGPIPE. A label
// that is not found leaves its mask at 0.
TDispositions DispositionsOf(pid_t pid) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  TDispositions d;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigIgn:")) d.Ignored = std::stoull(line.substr(7), nullptr, 16);
    if (line.starts_with("SigCgt:")) d.Caught = std::stoull(line.substr(7), nullptr, 16);
  }
  return d;
}

// Signals count from 1 and bits from 0: SIGHUP (1) gives 1, SIGTERM (15) gives 0x4000. The 64-bit
// one is needed for signals above 31, and signal must be at least 1.
uint64_t Bit(int signal) { return uint64_t{1} << (signal - 1); }

// Compares path with the links in the process's fd directory. The kernel writes these as absolute
// paths with symbolic links resolved, so path must have that form. If the directory cannot be
// opened the loop has no entries and the answer is false; a descriptor closed meanwhile gives an
// empty link, which does not match.
bool HoldsOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
    if (fs::read_symlink(fd.path(), error) == path) return true;
  return false;
}

struct TInherited {
  const char* Name;
  std::vector<int> Ignored;  // by the parent, before the tool starts
};

class InheritedDisposition : public SqueezeTool, public ::testing::WithParamInterface<TInherited> {};

// Started with signals ignored (under nohup, as a background job of a
// script, by a parent that wants no SIGCHLD), the tool keeps them ignored;
// a signal whose default is not to end the process keeps that default; only
// the others get the handler that removes what is in the making. Sent
// meanwhile, none of the first two kinds ends it.
TEST_P(InheritedDisposition, IsKept) {
  WriteFile(Path("a"), "some text that comes through a pipe");
  // Made by an ordinary run, as the reference for what the signalled run must write.
  const std::string packed = Squeeze({"-c", "a"}).Out;
  const std::string fifo = Path("fifo"), out = Path("out");
  // A FIFO holds the tool at its input until the test writes to it. That leaves time to read its
  // dispositions and to send signals while it is at work.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<int> ignored = GetParam().Ignored;
  // A fork is used so that the child can set its dispositions between the fork and the exec.
  // Ignored signals stay ignored across exec, which is how a real parent passes them on.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Whatever this process inherited, the tool starts as the case says.
    for (int number = 1; number < NSIG; ++number) signal(number, SIG_DFL);
    // Must follow the reset above, which would otherwise undo it.
    for (const int number : ignored) signal(number, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    // The mask of blocked signals also survives exec. A signal left blocked would stay pending,
    // and the tool would seem to withstand it whatever its disposition.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // With -c the tool writes to standard output, which is now the file out.
    dup2(to, STDOUT_FILENO);
    execl(SQUEEZE_PROGRAM, SQUEEZE_PROGRAM, "-c", fifo.c_str(), static_cast<char*>(nullptr));
    // Reached only if the exec fails. _exit keeps the child from running the exit handlers and
    // flushing the buffers it copied from the test process.
    _exit(127);
  }
  // Its handlers are set before it opens its input.
  bool opened = false;
  for (int i = 0; i < 5000 && !opened; ++i) {
    opened = HoldsOpen(pid, fifo);
    if (!opened) usleep(1000);
  }
  if (!opened) {
    // SIGKILL works whatever the child ignores, so the wait that follows cannot hang.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << "the tool did not open its input";
  }
  const TDispositions d = DispositionsOf(pid);
  // valgrind, where it runs the tool, takes every signal itself.
  std::error_code error;
  // The exe link names the program that is really running. Under valgrind that is valgrind's own
  // binary, and the masks would then describe it and not the tool.
  const bool traced = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) !=
                      fs::canonical(SQUEEZE_PROGRAM, error);

  // Writes the input into the FIFO; closing it gives the tool its end of file, so it can finish
  // and be waited for. Each path through the rest of the test calls this exactly once, since the
  // child can be reaped only once.
  const auto finish = [&] {
    WriteFile(fifo, ReadFile(Path("a")));
    int status = 0;
    waitpid(pid, &status, 0);
    return test::StatusOf(status);
  };
  if (traced) {
    // Even a skipped case has to let the tool finish, or it would be left behind waiting for
    // input.
    finish();
    GTEST_SKIP() << "the tool runs under a tracer that takes every signal itself";
  }

  uint64_t ignoredAtStart = 0;
  for (const int number : ignored) ignoredAtStart |= Bit(number);
  // An exact comparison: what the parent ignored, plus SIGXFSZ, which the tool ignores itself.
  // With that one ignored, a write past the file size limit fails with an error and does not end
  // the process.
  EXPECT_EQ(d.Ignored, ignoredAtStart | Bit(SIGXFSZ)) << std::hex << d.Ignored;
  // By default these are ignored, or stop or continue the process. A handler for one of them would
  // change that, so none may be caught, whether the parent ignored it or not.
  for (const int number : {SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH})
    EXPECT_EQ(d.Caught & Bit(number), 0u) << strsignal(number);
  // Caught exactly when not ignored at the start. In the Nohup case SIGHUP must have no handler,
  // while SIGTERM and the others must have one.
  for (const int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE})
    EXPECT_EQ((d.Caught & Bit(number)) != 0, (ignoredAtStart & Bit(number)) == 0) << strsignal(number);

  std::vector<int> harmless{SIGWINCH, SIGCHLD, SIGURG, SIGCONT};
  // The stop signals are not sent. If one were not ignored after all, the tool would stop, and
  // finish would wait for it without end.
  for (const int number : ignored)
    if (number != SIGTSTP && number != SIGTTIN && number != SIGTTOU) harmless.push_back(number);
  // Sent while the tool still waits at the FIFO, so they reach it in the middle of its work. The
  // status and the output below then show that it went on undisturbed.
  for (const int number : harmless) kill(pid, number);
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(ReadFile(out), packed);
}

// nohup ignores SIGHUP, and a shell without job control starts background jobs with SIGINT and
// SIGQUIT ignored. ManyIgnored mixes signals that would end the process with some whose default
// does not.
INSTANTIATE_TEST_SUITE_P(
    Signals, InheritedDisposition,
    ::testing::Values(
        TInherited{"NoneIgnored", {}}, TInherited{"Nohup", {SIGHUP}},
        TInherited{"BackgroundOfAScript", {SIGINT, SIGQUIT}},
        TInherited{"ManyIgnored",
                   {SIGHUP, SIGTERM, SIGUSR1, SIGPIPE, SIGWINCH, SIGCHLD, SIGURG, SIGTSTP, SIGTTOU}}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(SqueezeTool, NoFileAndATerminalForInputIsAUsageError) {
  const TRunResult r = test::RunOnTerminal({SQUEEZE_PROGRAM, "pack"});
  EXPECT_EQ(r.Status, 2);
  // The terminal turns each newline into a carriage return and a newline, so the first line ends
  // at the carriage return. The message appears in Out because the tool's output comes back
  // through the terminal.
  EXPECT_EQ(r.Out.substr(0, r.Out.find('\r')),
            "squeeze pack: no file given, and standard input is a terminal");
}

TEST_F(SqueezeTool, ShortWorkOnATerminalShowsNoProgressLine) {
  WriteFile(Path("abc"), "abc");
  const TRunResult r = test::RunOnTerminal({SQUEEZE_PROGRAM, "pack", Path("abc")});
  EXPECT_EQ(r.Status, 0);
  // Standard error is a terminal here, so a progress line would be allowed, but the work is over
  // too soon for one. Even a line that was erased again would leave its bytes in Out.
  EXPECT_EQ(r.Out, "");
  EXPECT_TRUE(test::Exists(Path("abc.sqz")));
}

}  // namespace

// Unpacking and testing a file long enough for pieces on several threads:
// the bytes, the messages and the exit status of -T1, whole and damaged
// (cut short, a wrong checksum kept with --keep-damaged).
TEST_F(SqueezeTool, UnpackAndTestOnSeveralThreadsAsOnOne) {
  std::string data;
  // A fixed generator, wrapping at 32 bits, gives the same 6 MiB on each run. When the top four
  // bits are below 9, in about 9 of 16 cases, the byte is a letter from a to p; otherwise it is
  // bits 16 to 23 of x. Starting from x = 1 the first byte is a; the next x is 0x41C67EA6, whose
  // top bits are 4, and 0x41 % 16 = 1 gives b. The letters are thus much more frequent than the
  // other values.
  for (uint32_t i = 0, x = 1; i < (6u << 20); ++i, x = x * 1103515245u + 12345u)
    data += static_cast<char>(x >> 28 < 9 ? 'a' + (x >> 24) % 16 : x >> 16);
  WriteFile(Path("d"), data);
  ASSERT_EQ(Squeeze({"pack", "-T4", "d"}).Status, 0);
  const std::string packed = ReadFile(Path("d.sqz"));
  std::string altered = packed;
  // The same byte that WithChecksumAltered changes, so the data still unpacks whole and the
  // checksum alone is wrong.
  altered[6] ^= 1;
  const std::pair<const char*, std::string> files[] = {
      {"whole", packed}, {"cut short", packed.substr(0, packed.size() / 2)}, {"altered", altered}};
  for (const auto& [name, file] : files) {
    WriteFile(Path("x.sqz"), file);
    const TRunResult testAlone = Squeeze({"test", "-T1", "x.sqz"});
    // With -c there is no output file to be in the way of the next run, and with --keep-damaged
    // the bytes that come out of a damaged file can be compared as well.
    const TRunResult unpackAlone = Squeeze({"unpack", "-T1", "--keep-damaged", "-c", "x.sqz"});
    for (const char* threads : {"-T2", "-T8", "-T0"}) {
      const TRunResult test = Squeeze({"test", threads, "x.sqz"});
      EXPECT_EQ(test.Status, testAlone.Status) << name << " " << threads;
      EXPECT_EQ(test.Err, testAlone.Err) << name << " " << threads;
      const TRunResult unpack = Squeeze({"unpack", threads, "--keep-damaged", "-c", "x.sqz"});
      EXPECT_EQ(unpack.Status, unpackAlone.Status) << name << " " << threads;
      EXPECT_EQ(unpack.Err, unpackAlone.Err) << name << " " << threads;
      // EXPECT_TRUE, and not EXPECT_EQ, so that a failure does not print megabytes of data.
      EXPECT_TRUE(unpack.Out == unpackAlone.Out) << name << " " << threads;
    }
    // The loop shows only that the thread counts agree with -T1. This ties that result to the
    // original data, which the damaged files cannot be held to.
    if (std::string(name) == "whole") {
      EXPECT_TRUE(unpackAlone.Out == data);
    }
  }
}
