// The parts of the tool that need no child process: option parsing, the
// words for the library's results, outputs made without a name, and work
// on several threads told in order.
#include <gtest/gtest.h>
#include <squeeze/squeeze.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "batch.h"
#include "commands.h"
#include "files.h"
#include "names.h"
#include "options.h"
#include "test_support.h"
#include "unnamed_files.h"

namespace {

using cli::TOptionRule;
using cli::ParseArgs;

// The options that the cases are parsed against: the letter, the long name and whether a value is
// needed. The letter '\0' stands for having no short form, as with rm.
constexpr TOptionRule kRules[] = {
    {'o', "output", true}, {'f', "force", false}, {'v', "verbose", false}, {'\0', "rm", false}};

struct TParseCase {
  std::vector<std::string> Words;
  std::vector<std::pair<std::string, std::string>> Options;
  std::vector<std::string> Operands;
};

TEST(ParseArgs, AcceptsTheUsualForms) {
  const TParseCase cases[] = {
      {{"a", "b"}, {}, {"a", "b"}},
      {{"-fv", "a"}, {{"force", ""}, {"verbose", ""}}, {"a"}},
      {{"-oOUT", "a"}, {{"output", "OUT"}}, {"a"}},
      {{"-fo", "OUT", "a"}, {{"force", ""}, {"output", "OUT"}}, {"a"}},
      {{"a", "--output", "OUT"}, {{"output", "OUT"}}, {"a"}},
      {{"--output=x=y", "a"}, {{"output", "x=y"}}, {"a"}},
      {{"--rm", "--", "-f", "--rm"}, {{"rm", ""}}, {"-f", "--rm"}},
      {{"-", "-o", "-"}, {{"output", "-"}}, {"-"}},
  };
  for (const TParseCase& c : cases) {
    std::string error;
    const auto parsed = ParseArgs(c.Words, kRules, error);
    ASSERT_TRUE(parsed.has_value()) << error;
    std::vector<std::pair<std::string, std::string>> options;
    for (const auto& found : parsed->Options) options.emplace_back(found.Long, found.Value);
    EXPECT_EQ(options, c.Options) << c.Words[0];
    EXPECT_EQ(parsed->Operands, c.Operands) << c.Words[0];
  }
}

// Compares the whole message, since it must name the option at fault: for -fx the known f is
// passed over and only -x is named.
TEST(ParseArgs, RefusesWhatItDoesNotKnow) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-x"}, "unknown option '-x'"},
      {{"-fx"}, "unknown option '-x'"},
      {{"--outpt", "a"}, "unknown option '--outpt'"},
      {{"-o"}, "option '-o' needs a value"},
      {{"--output"}, "option '--output' needs a value"},
      {{"--rm=1"}, "option '--rm' takes no value"},
  };
  for (const auto& [words, message] : cases) {
    std::string error;
    EXPECT_FALSE(ParseArgs(words, kRules, error).has_value()) << words[0];
    EXPECT_EQ(error, message);
  }
}

// Value gives the last of several, and nothing at all for an option not given, which sets that
// apart from a flag's empty value.
TEST(ParseArgs, TheLastValueCounts) {
  std::string error;
  const auto parsed = ParseArgs(std::vector<std::string>{"-o", "a", "-o", "b"}, kRules, error);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->Value("output"), "b");
  EXPECT_FALSE(parsed->Value("force").has_value());
}

// A name reaches the terminal as it is only when nothing in it can act on
// the terminal or pass for another line; else every byte shows.
TEST(ShownName, QuotesWhatATerminalWouldActOn) {
  const std::pair<std::string, std::string> cases[] = {
      {"notes.txt", "notes.txt"},
      {"dir/a b.sqz", "dir/a b.sqz"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x84", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x84"},
      {"a\\b'c", "a\\b'c"},  // nothing to act on, and no quote in front
      {"", ""},
      {"x\x1B]0;owned\a\x1B[2J\nsqueeze: fake.txt: OK",
       "'x\\033]0;owned\\a\\033[2J\\nsqueeze: fake.txt: OK'"},
      {"tab\there\r", "'tab\\there\\r'"},
      {"\b\v\f", "'\\b\\v\\f'"},
      {"del\x7F", "'del\\177'"},
      {"c1\xC2\x9B" "2J", "'c1\\302\\2332J'"},      // U+009B, a CSI of its own
      {"nbsp\xC2\xA0", "nbsp\xC2\xA0"},                // U+00A0 is printable
      {"latin1\xE9", "'latin1\\351'"},                 // not UTF-8
      {"cut\xE2\x82", "'cut\\342\\202'"},
      {"overlong\xC0\xAF", "'overlong\\300\\257'"},
      {"surrogate\xED\xA0\x80", "'surrogate\\355\\240\\200'"},
      {"'quoted'", "'\\'quoted\\''"},                  // shown quoted, it cannot pass for one
      {"new\nline with \\ and '", "'new\\nline with \\\\ and \\''"},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(cli::ShownName(name), shown) << shown;
  EXPECT_EQ(cli::QuotedWord("--x"), "'--x'");
  EXPECT_EQ(cli::QuotedWord("-\x1B"), "'-\\033'");
}

TEST(ResultWords, EveryResultOfTheLibraryHasItsOwn) {
  std::set<std::string> unpack;
  for (uint8_t r = SQUEEZE_UNPACK_OK; r <= SQUEEZE_UNPACK_SAME_FILE; ++r)
    unpack.insert(cli::DescribeUnpackResult(r));
  // The set drops duplicates, so two codes that shared their words would add only one entry to the
  // count.
  EXPECT_EQ(unpack.size(), 5u);
  EXPECT_EQ(cli::DescribeUnpackResult(SQUEEZE_UNPACK_BAD_MAGIC), "not a packed file");
  EXPECT_EQ(cli::DescribeUnpackResult(SQUEEZE_UNPACK_CHECKSUM_MISMATCH), "checksum mismatch");
  // A source that changes while packing cannot be arranged from outside a
  // child process; its words are checked here.
  EXPECT_EQ(cli::DescribePackResult(SQUEEZE_PACK_SOURCE_CHANGED),
            "changed while it was being packed, nothing written");
  EXPECT_EQ(cli::DescribePackResult(SQUEEZE_PACK_SAME_FILE), "the output is the input itself");
  // A number outside the known codes still gets words, with the number in them.
  EXPECT_EQ(cli::DescribeUnpackResult(9), "unknown result 9 of the library");
}

class OutputFile : public test::TTempDirTest {
 protected:
  // The iterator also returns names that begin with a dot, so a hidden temporary file would show
  // up here.
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Dir()))
      names.insert(e.path().filename().string());
    return names;
  }
  // Must return void for ASSERT_EQ to compile. A failed assertion leaves only Put, not the test
  // that called it.
  static void Put(const cli::TOutputFile& out, const std::string& data) {
    ASSERT_EQ(write(out.Fd(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  cli::TFolder Folder;  // outlives every output of a test
};

// Where the file system makes no unnamed files, a private name that only
// the owner may open stands in until the commit.
TEST_F(OutputFile, HasNoNameUntilCommittedAndNoneWhenDropped) {
  const bool unnamed = test::UnnamedFilesWork(Dir());
  const auto expectInTheMaking = [&] {
    const std::set<std::string> names = Listing();
    if (unnamed) {
      EXPECT_TRUE(names.empty());
      return;
    }
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(test::IsTemporaryNameOf("x", *names.begin())) << *names.begin();
    struct stat st;
    ASSERT_EQ(stat(Path(*names.begin()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  };
  {
    cli::TOutputFile out;
    ASSERT_FALSE(out.Open(Folder, Path("x"), false, nullptr).has_value());
    Put(out, "dropped");
    expectInTheMaking();
  }
  EXPECT_TRUE(Listing().empty());
  cli::TOutputFile out;
  ASSERT_FALSE(out.Open(Folder, Path("x"), false, nullptr).has_value());
  Put(out, "kept");
  expectInTheMaking();
  EXPECT_FALSE(out.Commit().has_value());
  EXPECT_EQ(Listing(), std::set<std::string>{"x"});
  EXPECT_EQ(test::ReadFile(Path("x")), "kept");
}

// A name that appears between opening and committing is kept unless the
// output may replace it; no temporary name is left either way.
TEST_F(OutputFile, ANameThatAppearedMeanwhileIsReplacedOnlyWhenAllowed) {
  for (const bool replace : {false, true}) {
    std::filesystem::remove(Path("x"));
    cli::TOutputFile out;
    ASSERT_FALSE(out.Open(Folder, Path("x"), replace, nullptr).has_value());
    Put(out, "ours");
    test::WriteFile(Path("x"), "theirs");
    const cli::TProblem problem = out.Commit();
    EXPECT_EQ(problem.has_value(), !replace);
    if (problem) {
      EXPECT_EQ(*problem, "already exists (use -f to replace it)");
    }
    EXPECT_EQ(test::ReadFile(Path("x")), replace ? "ours" : "theirs");
    EXPECT_EQ(Listing(), std::set<std::string>{"x"});
  }
}

TEST_F(OutputFile, AnExistingDeviceIsWrittenThrough) {
  // Major 1, minor 3 is the null device on Linux.
  if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here (needs root)";
  cli::TOutputFile out;
  // Opening succeeds although replacing is not allowed, because the device is written to and not
  // replaced.
  ASSERT_FALSE(out.Open(Folder, Path("null"), false, nullptr).has_value());
  EXPECT_TRUE(out.WrittenThrough());
  Put(out, "gone");
  EXPECT_FALSE(out.Commit().has_value());
  struct stat st;
  // lstat looks at the name itself: if it is still a character device, the commit put no regular
  // file in its place.
  ASSERT_EQ(lstat(Path("null").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(OutputFile, TakesModeAndTimesButNoSetIdBits) {
  test::WriteFile(Path("in"), "x");
  ASSERT_EQ(chmod(Path("in").c_str(), 06751), 0);
  const struct timespec times[2] = {{1234567890, 0}, {1234567890, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("in").c_str(), times, 0), 0);
  const cli::TFd in(open(Path("in").c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  ASSERT_EQ(fstat(in.Get(), &info), 0);
  cli::TOutputFile out;
  ASSERT_FALSE(out.Open(Folder, Path("out"), false, &info).has_value());
  out.CopyMetadata(info, in.Get());
  ASSERT_FALSE(out.Commit().has_value());
  struct stat st;
  ASSERT_EQ(stat(Path("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
}

// The folder is looked up once for a file and its output: one renamed
// between the two still gets the output beside the file that was read, and
// a file in another folder gets its own.
TEST_F(OutputFile, LandsBesideTheInputThatWasRead) {
  std::filesystem::create_directories(Path("d"));
  std::filesystem::create_directories(Path("other"));
  test::WriteFile(Path("d/in"), "first");
  cli::TInput input;
  ASSERT_FALSE(cli::OpenInput(Folder, Path("d/in"), {}, input).has_value());
  // From here on the path d/in leads to a different file in a different folder, while input was
  // opened on the one now under moved.
  std::filesystem::rename(Path("d"), Path("moved"));
  std::filesystem::create_directories(Path("d"));
  test::WriteFile(Path("d/in"), "second");
  {
    cli::TOutputFile out;
    // Uses the same Folder as the input did, so the output must land in moved although its path
    // says d.
    ASSERT_FALSE(out.Open(Folder, Path("d/in.sqz"), false, &input.Info).has_value());
    ASSERT_FALSE(out.Commit().has_value());
  }
  EXPECT_TRUE(test::Exists(Path("moved/in.sqz")));
  EXPECT_FALSE(test::Exists(Path("d/in.sqz")));

  cli::TOutputFile elsewhere;
  // A path in another folder must make Folder look that one up and not reuse the folder it holds.
  ASSERT_FALSE(elsewhere.Open(Folder, Path("other/x"), false, nullptr).has_value());
  ASSERT_FALSE(elsewhere.Commit().has_value());
  EXPECT_TRUE(test::Exists(Path("other/x")));
  cli::TInput missing;
  EXPECT_EQ(cli::OpenInput(Folder, Path("gone/in"), {}, missing), "no such file");
}

// Work finished out of order is told in order, each file's lines together.
TEST(RunInOrder, TellsEveryFileInTheOrderGiven) {
  // With one job nothing can overtake. With eight, the early files sleep longest: file 0 for 2000
  // microseconds, file 7 for 1650.
  for (const unsigned jobs : {1u, 8u}) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // What a worker keeps is never used by two files at once.
    std::vector<std::atomic<bool>> busy(jobs);
    std::atomic<bool> shared{false};
    const bool ok = cli::RunInOrder(40, jobs, [&](unsigned worker, size_t i, cli::TFileReport& report) {
      // On failure this leaves only the current call of the lambda, before worker is used as an
      // index into busy.
      ASSERT_LT(worker, jobs);
      // exchange returns the old value: true means that another file is still running under the
      // same worker number.
      if (busy[worker].exchange(true)) shared = true;
      // Later files finish first.
      std::this_thread::sleep_for(std::chrono::microseconds(40 - i) * 50);
      report.Out += "out " + std::to_string(i) + "\n";
      // Six of the 40 files fail: 3, 10, 17, 24, 31 and 38.
      if (i % 7 == 3) report.Fail(std::string("f").append(std::to_string(i)), "failed");
      busy[worker] = false;
    });
    EXPECT_FALSE(shared) << jobs;
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    std::string expectedOut, expectedErr;
    // Builds what a strictly serial run would print, so the comparison holds for both job counts.
    for (size_t i = 0; i < 40; ++i) {
      expectedOut += "out " + std::to_string(i) + "\n";
      if (i % 7 == 3) expectedErr += "squeeze: f" + std::to_string(i) + ": failed\n";
    }
    EXPECT_EQ(out, expectedOut) << jobs;
    EXPECT_EQ(err, expectedErr) << jobs;
  }
  // With no file failing the result must be true, the opposite of the runs above.
  EXPECT_TRUE(cli::RunInOrder(5, 3, [](unsigned, size_t, cli::TFileReport&) {}));
}

}  // namespace
