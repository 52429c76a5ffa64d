// The squeeze program as users of other packers reach for it, run as a
// child process: pipes, the habitual flags, folders, batches that survive a
// failure, several jobs at once, and outputs that no other user and no
// special file can turn against it.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

#include "other_user.h"
#include "tool_test.h"
#include "unnamed_files.h"

namespace {

namespace fs = std::filesystem;
using test::operator<<;
using test::ProgramNamed;
using test::ReadFile;
using test::TRunResult;
using test::WriteFile;

// Writes `bytes` into the named pipe `path` once a reader has opened it,
// running `first` before the first byte; gives up when finished without a
// reader having come.
class TPipeFeeder {
 public:
  TPipeFeeder(std::string path, std::string bytes, std::function<void()> first = {})
      : Thread([this, path = std::move(path), bytes = std::move(bytes),
                first = std::move(first)](std::stop_token stop) {
          // A reader that leaves early ends the write, not the test.
          sigset_t pipeSignal;
          sigemptyset(&pipeSignal);
          sigaddset(&pipeSignal, SIGPIPE);
          pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
          int fd;
          while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            if (errno != ENXIO || stop.stop_requested()) return;
            usleep(1000);
          }
          fcntl(fd, F_SETFL, 0);
          if (first) first();
          for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
          }
          close(fd);
          Fed = true;
        }) {}
  // Whether a reader came.
  bool Finish() {
    Thread.request_stop();
    Thread.join();
    return Fed;
  }

 private:
  std::atomic<bool> Fed{false};
  std::jthread Thread;
};

using Habits = test::TToolTest;

const std::string kText = "the quick brown fox jumps over the lazy dog, again and again\n";

// --- Pipes -----------------------------------------------------------------

// A pipe, "-", -c, --stdout and -o - all give the bytes of the packed file.
TEST_F(Habits, EveryWayToStandardOutputGivesThePackedFile) {
  WriteFile(Path("a"), kText);
  ASSERT_EQ(Squeeze({"a"}).Status, 0);
  const std::string packed = ReadFile(Path("a.sqz"));
  test::TRunOptions fromA;
  fromA.Input = kText;
  const std::vector<std::vector<std::string>> forms = {
      {}, {"-"}, {"-c", "-"}, {"-c", "a"}, {"--stdout", "a"}, {"-o", "-", "a"}, {"pack", "-c", "a"},
      {"pack"}};
  for (const auto& form : forms) {
    const TRunResult r = Squeeze(form, fromA);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, packed) << (form.empty() ? "(none)" : form[0]);
  }
  EXPECT_EQ(ReadFile(Path("a")), kText);  // -c keeps the input
  test::TRunOptions fromPacked;
  fromPacked.Input = packed;
  for (const auto& form : std::vector<std::vector<std::string>>{
           {"-dc", "a.sqz"}, {"-d"}, {"-d", "-"}, {"-d", "-o", "-", "a.sqz"}, {"unpack", "-c", "a.sqz"}})
    EXPECT_EQ(Squeeze(form, fromPacked).Out, kText) << form[0] << " " << form.back();
  EXPECT_EQ(Squeeze({"-t"}, fromPacked).Out, "standard input: OK\n");
}

TEST_F(Habits, PackedDataGoesToATerminalOnlyWithForce) {
  WriteFile(Path("a"), kText);
  const TRunResult refused = test::RunOnTerminal({SQUEEZE_PROGRAM, "-c", Path("a")});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Out.find("squeeze: standard output: is a terminal: packed data is not "
                             "written to one (use -f to force it)"),
            std::string::npos)
      << refused.Out;
  const TRunResult forced = test::RunOnTerminal({SQUEEZE_PROGRAM, "-cf", Path("a")});
  EXPECT_EQ(forced.Status, 0);
  EXPECT_EQ(forced.Out.rfind("KWZ!", 0), 0u);
  // Unpacked data is text for the terminal.
  ASSERT_EQ(Squeeze({"a"}).Status, 0);
  const TRunResult unpacked = test::RunOnTerminal({ProgramNamed("sqzcat"), Path("a.sqz")});
  EXPECT_EQ(unpacked.Status, 0);
  EXPECT_NE(unpacked.Out.find("the quick brown fox"), std::string::npos);
}

// --- The habitual flags -------------------------------------------------------

struct TAlias {
  // Names the test, so it must be unique within the list and contain letters, digits or
  // underscores.
  const char* Name;
  // The name the tool is called by. Form is always run under this name, while Command is run as
  // plain squeeze.
  std::string Program;
  std::vector<std::string> Form;
  std::vector<std::string> Command;  // the same work by command name
};

class FlagAlias : public Habits, public ::testing::WithParamInterface<TAlias> {
 protected:
  // Runs args in a fresh folder holding "a" and "b.sqz"; what it printed
  // and what the folder holds then.
  std::pair<TRunResult, std::map<std::string, std::string>> RunIn(
      const std::string& folder, const std::string& program, const std::vector<std::string>& args) {
    fs::create_directory(Path(folder));
    WriteFile(Path(folder + "/a"), kText);
    WriteFile(Path(folder + "/b.sqz"), PackedB);
    test::TRunOptions options;
    options.WorkDir = Path(folder);
    TRunResult r = Squeeze(args, options, program);
    return {r, Contents(Path(folder))};
  }
  void SetUp() override {
    Habits::SetUp();
    PackedB = Packed("what b held before it was packed\n");
  }
  std::string PackedB;  // what b.sqz holds
};

TEST_P(FlagAlias, DoesWhatItsCommandDoes) {
  const auto [form, formFiles] = RunIn("form", GetParam().Program, GetParam().Form);
  const auto [command, commandFiles] = RunIn("command", "squeeze", GetParam().Command);
  const std::map<std::string, std::string> before{{"a", kText}, {"b.sqz", PackedB}};
  EXPECT_EQ(form.Status, 0) << form.Err;
  EXPECT_EQ(form.Status, command.Status);
  EXPECT_EQ(form.Out, command.Out);
  EXPECT_EQ(form.Err, command.Err);
  EXPECT_EQ(formFiles, commandFiles);
  // The work did something: a new file, a removed one, or output.
  EXPECT_TRUE(formFiles != before || !form.Out.empty()) << form.Out;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FlagAlias,
    ::testing::Values(
        TAlias{"Bare", "squeeze", {"a"}, {"pack", "a"}},
        TAlias{"Z", "squeeze", {"-z", "a"}, {"pack", "a"}},
        TAlias{"Compress", "squeeze", {"--compress", "a"}, {"pack", "a"}},
        TAlias{"K", "squeeze", {"-k", "a"}, {"pack", "a"}},
        TAlias{"Keep", "squeeze", {"--keep", "a"}, {"pack", "a"}},
        TAlias{"Level1", "squeeze", {"-1", "a"}, {"pack", "a"}},
        TAlias{"Level9", "squeeze", {"-9", "a"}, {"pack", "-6", "a"}},
        TAlias{"Fast", "squeeze", {"--fast", "a"}, {"pack", "a"}},
        TAlias{"Best", "squeeze", {"--best", "a"}, {"pack", "a"}},
        TAlias{"Rm", "squeeze", {"--rm", "a"}, {"pack", "--rm", "a"}},
        TAlias{"C", "squeeze", {"-c", "a"}, {"pack", "-c", "a"}},
        TAlias{"Stdout", "squeeze", {"--stdout", "a"}, {"pack", "-o", "-", "a"}},
        TAlias{"D", "squeeze", {"-d", "b.sqz"}, {"unpack", "b.sqz"}},
        TAlias{"Decompress", "squeeze", {"--decompress", "b.sqz"}, {"unpack", "b.sqz"}},
        TAlias{"Uncompress", "squeeze", {"--uncompress", "b.sqz"}, {"unpack", "b.sqz"}},
        TAlias{"DRm", "squeeze", {"-d", "--rm", "b.sqz"}, {"unpack", "--rm", "b.sqz"}},
        TAlias{"Unsqueeze", "unsqueeze", {"b.sqz"}, {"unpack", "b.sqz"}},
        TAlias{"DC", "squeeze", {"-dc", "b.sqz"}, {"unpack", "-c", "b.sqz"}},
        TAlias{"Sqzcat", "sqzcat", {"b.sqz"}, {"unpack", "--stdout", "b.sqz"}},
        TAlias{"T", "squeeze", {"-t", "b.sqz"}, {"test", "b.sqz"}},
        TAlias{"Test", "squeeze", {"--test", "b.sqz"}, {"test", "b.sqz"}},
        TAlias{"L", "squeeze", {"-l", "b.sqz"}, {"info", "b.sqz"}},
        TAlias{"List", "squeeze", {"--list", "b.sqz"}, {"info", "b.sqz"}},
        TAlias{"LJson", "squeeze", {"-l", "--json", "b.sqz"}, {"info", "--json", "b.sqz"}},
        TAlias{"Suffix", "squeeze", {"-S", ".pk", "a"}, {"pack", "--suffix=.pk", "a"}},
        TAlias{"Jobs", "squeeze", {"-j", "2", "a"}, {"pack", "--jobs=2", "a"}},
        TAlias{"MostJobs", "squeeze", {"-j", "256", "a"}, {"pack", "--jobs=256", "a"}}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(Habits, EveryCommandAndNameTellsItsVersion) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
      {"squeeze", {"-V"}},           {"squeeze", {"--version"}},     {"squeeze", {"-dV"}},
      {"squeeze", {"pack", "-V"}},   {"squeeze", {"unpack", "-V"}},  {"squeeze", {"test", "-V"}},
      {"squeeze", {"info", "-V"}},   {"squeeze", {"sum", "-V"}},     {"unsqueeze", {"-V"}},
      {"sqzcat", {"-V"}}};
  for (const auto& [program, args] : runs) {
    const TRunResult r = Squeeze(args, {}, program);
    EXPECT_EQ(r.Status, 0) << program << " " << args[0];
    EXPECT_EQ(r.Out, "squeeze " SQUEEZE_VERSION "\n") << program << " " << args[0];
  }
}

TEST_F(Habits, HelpNamesEveryFormAndSaysWhatLevelsMean) {
  const std::string help = Squeeze({"--help"}).Out;
  // The strings are compared as written, spacing and order of the alternatives included, so a
  // change to the help layout needs a change here.
  for (const char* form : {"-z, --compress", "-d, --decompress, --uncompress", "-t, --test",
                           "-l, --list", "-c, --stdout", "-k, --keep", "--rm", "-f, --force",
                           "-q, --quiet", "-v, --verbose", "-r, --recursive", "-S, --suffix",
                           "-j, --jobs", "-V, --version", "-1 ... -9", "unsqueeze", "sqzcat"})
    EXPECT_NE(help.find(form), std::string::npos) << form;
  EXPECT_NE(help.find("they change nothing"), std::string::npos);
}

TEST_F(Habits, ForcePacksAFileAlreadyEndingInTheSuffixOnceMore) {
  WriteFile(Path("x.sqz"), kText);
  EXPECT_EQ(Squeeze({"x.sqz"}).Status, 1);
  const TRunResult r = Squeeze({"-f", "x.sqz"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  ASSERT_TRUE(test::Exists(Path("x.sqz.sqz")));
  ASSERT_EQ(Squeeze({"-d", "-o", "back", "x.sqz.sqz"}).Status, 0);
  EXPECT_EQ(ReadFile(Path("back")), kText);
}

// --- Folders -------------------------------------------------------------------

class Recursive : public Habits {
 protected:
  // Builds a tree with files at three depths and the entries a walk must treat specially: a file
  // already packed, a link to a file, a link to a folder, and a named pipe, which would block a
  // reader since nobody writes to it.
  void SetUp() override {
    Habits::SetUp();
    fs::create_directories(Path("d/sub/deeper"));
    WriteFile(Path("d/a"), kText);
    WriteFile(Path("d/sub/b"), "b" + kText);
    WriteFile(Path("d/sub/deeper/c"), test::RandomBytes(5000, 2));
    WriteFile(Path("d/z.sqz"), Packed("z"));
    WriteFile(Path("outside"), "not below d");
    // A link's target is read from the link's own folder, so "../../outside" leads from d/sub to
    // the file beside "d". Following it would pack something that is not below "d".
    fs::create_symlink("../../outside", Path("d/sub/link"));
    // Following this link would reach the files of d/sub a second time.
    fs::create_directory_symlink("sub", Path("d/dirlink"));
    ASSERT_EQ(mkfifo(Path("d/fifo").c_str(), 0600), 0);
  }
  // Keeps the lines that end in "skipped" and drops the size reports that -v also prints, whose
  // figures are of no interest here.
  static std::string SkipLines(const std::string& err) {
    std::istringstream in(err);
    std::string lines;
    for (std::string line; std::getline(in, line);)
      if (line.ends_with("skipped")) lines += line + "\n";
    return lines;
  }
};

TEST_F(Recursive, PacksTestsAndUnpacksEveryRegularFileBelowNeverFollowingLinks) {
  const TRunResult quiet = Squeeze({"-r", "d"});
  EXPECT_EQ(quiet.Status, 0) << quiet.Err;
  EXPECT_EQ(quiet.Err, "");
  for (const char* name : {"d/a.sqz", "d/sub/b.sqz", "d/sub/deeper/c.sqz"})
    EXPECT_TRUE(test::Exists(Path(name))) << name;
  for (const char* name : {"d/z.sqz.sqz", "d/sub/link.sqz", "d/dirlink/b.sqz.sqz", "outside.sqz",
                           "d/fifo.sqz"})
    EXPECT_FALSE(test::Exists(Path(name))) << name;

  const TRunResult told = Squeeze({"-r", "-v", "-f", "d"});
  EXPECT_EQ(SkipLines(told.Err),
            "squeeze: d/a.sqz: already ends in .sqz, skipped\n"
            "squeeze: d/dirlink: is a symbolic link, skipped\n"
            "squeeze: d/fifo: is not a regular file, skipped\n"
            "squeeze: d/sub/b.sqz: already ends in .sqz, skipped\n"
            "squeeze: d/sub/deeper/c.sqz: already ends in .sqz, skipped\n"
            "squeeze: d/sub/link: is a symbolic link, skipped\n"
            "squeeze: d/z.sqz: already ends in .sqz, skipped\n");

  const TRunResult tested = Squeeze({"-t", "-r", "d"});
  EXPECT_EQ(tested.Status, 0) << tested.Err;
  EXPECT_EQ(tested.Out, "d/a.sqz: OK\nd/sub/b.sqz: OK\nd/sub/deeper/c.sqz: OK\nd/z.sqz: OK\n");

  for (const char* name : {"d/a", "d/sub/b", "d/sub/deeper/c"}) fs::remove(Path(name));
  const TRunResult unpacked = Squeeze({"-d", "-r", "d", "--rm"});
  EXPECT_EQ(unpacked.Status, 0) << unpacked.Err;
  EXPECT_EQ(ReadFile(Path("d/a")), kText);
  EXPECT_EQ(ReadFile(Path("d/sub/deeper/c")), test::RandomBytes(5000, 2));
  EXPECT_EQ(ReadFile(Path("d/z")), "z");
  EXPECT_EQ(ReadFile(Path("outside")), "not below d");
  EXPECT_TRUE(fs::is_symlink(Path("d/sub/link")));
  EXPECT_FALSE(test::Exists(Path("d/a.sqz")));
}

TEST_F(Recursive, AFolderWithoutRIsRefused) {
  const TRunResult r = Squeeze({"d", "outside"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "squeeze: d: is a directory\n");
  EXPECT_TRUE(test::Exists(Path("outside.sqz")));
}

struct TSwap {
  const char* Name;
  std::vector<std::string> Options;
  bool ByLink;                      // else the private folder itself is moved in
  bool Packed;                      // the tree holds packed files
  std::string PipeSays;             // what the tool says of the pipe itself
  std::vector<std::string> Named;   // the files that standard output names
};

class ListedThenSwapped : public Habits, public ::testing::WithParamInterface<TSwap> {
 protected:
  // The files that the lines of `out` name: a test's "NAME: OK", or the
  // last column of a table.
  static std::vector<std::string> Named(const std::string& out) {
    std::istringstream in(out);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
      names.push_back(line.ends_with(": OK") ? line.substr(0, line.size() - 4)
                                             : line.substr(line.find_last_of(' ') + 1));
    return names;
  }
};

// Between listing a tree and working on its files, a folder in it is
// swapped for a link to a private folder elsewhere (or for that folder
// itself, moved in) and a file for a link to a private file. The seam is a
// named pipe given before the tree: the tool reads it, and so waits for
// its writer, only once the tree is listed, and the writer swaps before it
// writes. The files below the swap fail, the rest of the tree is worked
// on, and nothing that was outside it is touched.
TEST_P(ListedThenSwapped, FailsTheFilesBelowTheSwapAndTouchesNothingOutside) {
  const TSwap& c = GetParam();
  const std::string suffix = c.Packed ? ".sqz" : "";
  const std::string fed = c.Packed ? Packed(kText) : kText;
  fs::create_directories(Path("t/sub/deeper"));
  fs::create_directories(Path("private/deeper"));
  for (const char* name : {"t/a", "t/sub/b", "t/sub/deeper/c", "t/z", "private/a", "private/b",
                           "private/deeper/c"}) {
    const std::string data = std::string("the bytes of ") + name + "\n";
    WriteFile(Path(name + suffix), c.Packed ? Packed(data) : data);
  }
  ASSERT_EQ(chmod(Path("private").c_str(), 0700), 0);
  const std::string pipe = c.Packed ? "p.sqz" : "p";
  ASSERT_EQ(mkfifo(Path(pipe).c_str(), 0600), 0);
  const auto privateBefore = Contents(Path("private"));
  const auto subBefore = Contents(Path("t/sub"));
  TPipeFeeder feeder(Path(pipe), fed, [&] {
    std::error_code e1, e2, e3, e4;
    fs::rename(Path("t/sub"), Path("t/moved"), e1);
    if (c.ByLink)
      fs::create_directory_symlink(Path("private"), Path("t/sub"), e2);
    else
      fs::rename(Path("private"), Path("t/sub"), e2);
    fs::rename(Path("t/a" + suffix), Path("t/moved-a"), e3);
    fs::create_symlink(Path("private/a" + suffix), Path("t/a" + suffix), e4);
    EXPECT_FALSE(e1 || e2 || e3 || e4);
  });
  std::vector<std::string> args = c.Options;
  args.insert(args.end(), {"-r", pipe, "t"});
  const TRunResult r = Squeeze(args);
  ASSERT_TRUE(feeder.Finish()) << "the tool never read " << pipe << ": " << r.Err;
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, c.PipeSays +
                       "squeeze: t/a" + suffix + ": was replaced after it was listed; left alone\n"
                       "squeeze: t/sub/b" + suffix + ": a folder above it was replaced or moved "
                       "after it was listed; left alone\n"
                       "squeeze: t/sub/deeper/c" + suffix + ": a folder above it was replaced or "
                       "moved after it was listed; left alone\n");
  EXPECT_EQ(Named(r.Out), c.Named);
  EXPECT_EQ(Contents(Path(c.ByLink ? "private" : "t/sub")), privateBefore);
  EXPECT_EQ(Contents(Path("t/moved")), subBefore);
  // The rest of the tree was worked on: t/z packed, or unpacked, with --rm.
  const bool rm = std::ranges::find(c.Options, "--rm") != c.Options.end();
  EXPECT_EQ(test::Exists(Path("t/z")), c.Packed == rm);
  EXPECT_EQ(test::Exists(Path("t/z.sqz")), !(c.Packed && rm));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ListedThenSwapped,
    ::testing::Values(
        TSwap{"Pack", {"-f", "--rm", "-j", "1"}, true, false,
              "squeeze: p: is not a regular file, not removed\n", {}},
        TSwap{"PackFolderMovedIn", {"-f", "--rm", "-j", "1"}, false, false,
              "squeeze: p: is not a regular file, not removed\n", {}},
        TSwap{"Unpack", {"-d", "-f", "--rm", "-j", "1"}, true, true,
              "squeeze: p.sqz: is not a regular file, not removed\n", {}},
        TSwap{"UnpackFolderMovedIn", {"-d", "-f", "--rm", "-j", "1"}, false, true,
              "squeeze: p.sqz: is not a regular file, not removed\n", {}},
        TSwap{"Test", {"-t", "-j", "1"}, true, true, "", {"p.sqz", "t/z.sqz"}},
        TSwap{"List", {"-l"}, true, true, "", {"name", "p.sqz", "t/z.sqz"}}),
    [](const auto& p) { return std::string(p.param.Name); });

// --- Streams of packed files ---------------------------------------------------------

// The bit stream of a file with a byte value 2^23 times or more may have
// been coded from scaled counts, so its header cannot tell where it ends:
// packed to standard output, such a file can only come last. A single
// value has no bit stream, so its end is known however often it occurs.
TEST_F(Habits, OnlyTheLastFilePackedToStandardOutputMayRunToTheEnd) {
  const std::string big = std::string(size_t{1} << 23, 'a') + "bc";
  const std::string same((size_t{1} << 23) + 1, 's');
  WriteFile(Path("big"), big);
  WriteFile(Path("same"), same);
  WriteFile(Path("a"), kText);
  const TRunResult refused = Squeeze({"-c", "big", "a"});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_EQ(refused.Err,
            "squeeze: big: holds a byte value 2^23 times or more, so its packed data does not tell "
            "where it ends: it can only be the last file packed to standard output\n");
  EXPECT_TRUE(refused.Out == Packed(kText));

  const TRunResult last = Squeeze({"-c", "same", "a", "big"});
  ASSERT_EQ(last.Status, 0) << last.Err;
  WriteFile(Path("all.sqz"), last.Out);
  EXPECT_TRUE(Squeeze({"-dc", "all.sqz"}).Out == same + kText + big);
  const TRunResult listed = Squeeze({"-l", "all.sqz"});
  EXPECT_EQ(listed.Status, 0);
  EXPECT_EQ(std::count(listed.Out.begin(), listed.Out.end(), '\n'), 4) << listed.Out;
  EXPECT_NE(listed.Out.find(" unknown "), std::string::npos) << listed.Out;
}

// --- All cores ----------------------------------------------------------------------

TEST_F(Habits, FourJobsGiveWhatOneJobGives) {
  std::vector<std::string> names;
  for (const char* folder : {"one", "four"}) {
    fs::create_directory(Path(folder));
    for (int i = 0; i < 40; ++i) {
      const std::string name = std::string("f").append(std::to_string(i));
      // Sizes from nothing to a few hundred kilobytes, text and noise.
      const std::string data = i % 3 == 0 ? test::RandomBytes(static_cast<size_t>(i) * 7919, i)
                                          : std::string(static_cast<size_t>(i) * 3001, static_cast<char>('a' + i % 26));
      WriteFile(Path(std::string(folder) + "/" + name), data);
    }
    WriteFile(Path(std::string(folder) + "/done.sqz"), "x");
  }
  for (int i = 0; i < 40; ++i) {
    names.push_back(std::string("f").append(std::to_string(i)));
    if (i == 17) names.push_back("missing");
    if (i == 29) names.push_back("done.sqz");
  }
  auto run = [&](const char* folder, const char* jobs, std::vector<std::string> args) {
    args.insert(args.begin(), {"-v", "-j", jobs});
    test::TRunOptions options;
    options.WorkDir = Path(folder);
    return Squeeze(args, options);
  };
  const TRunResult one = run("one", "1", names), four = run("four", "4", names);
  EXPECT_EQ(one.Status, 1);
  EXPECT_EQ(four.Status, one.Status);
  EXPECT_EQ(four.Err, one.Err);
  EXPECT_NE(one.Err.find("squeeze: missing: no such file\n"), std::string::npos);
  EXPECT_EQ(Contents(Path("four")), Contents(Path("one")));

  std::vector<std::string> packed;
  for (const std::string& name : names) packed.push_back(name + ".sqz");
  std::vector<std::string> testArgs = packed;
  testArgs.insert(testArgs.begin(), "-t");
  const TRunResult t1 = run("one", "1", testArgs), t4 = run("four", "4", testArgs);
  EXPECT_EQ(t4.Out, t1.Out);
  EXPECT_EQ(t4.Err, t1.Err);
  EXPECT_EQ(t4.Status, t1.Status);
  EXPECT_NE(t1.Out.find("f39.sqz: OK\n"), std::string::npos);
}

// Standard output takes one file at a time whatever the jobs: it gets the
// packed files (or the unpacked ones) one after the other, in order.
TEST_F(Habits, SeveralJobsWriteStandardOutputOneFileAfterAnother) {
  std::vector<std::string> names, packedNames;
  std::string originals, packedOneByOne;
  for (int i = 0; i < 8; ++i) {
    const std::string name = std::string("f").append(std::to_string(i));
    const std::string data = test::RandomBytes(500000 + static_cast<size_t>(i) * 1000, 30 + i) +
                             std::string(300000, static_cast<char>('a' + i));
    WriteFile(Path(name), data);
    originals += data;
    packedOneByOne += Packed(data);
    names.push_back(name);
    packedNames.push_back(name + ".sqz");
  }
  std::vector<std::string> pack = {"-c", "-j", "4"};
  pack.insert(pack.end(), names.begin(), names.end());
  const TRunResult packed = Squeeze(pack);
  EXPECT_EQ(packed.Status, 0) << packed.Err;
  EXPECT_TRUE(packed.Out == packedOneByOne);

  ASSERT_EQ(Squeeze(names).Status, 0);
  std::vector<std::string> unpack = {"-dc", "-j", "4"};
  unpack.insert(unpack.end(), packedNames.begin(), packedNames.end());
  const TRunResult unpacked = Squeeze(unpack);
  EXPECT_EQ(unpacked.Status, 0) << unpacked.Err;
  EXPECT_TRUE(unpacked.Out == originals);
}

// Where no unnamed file can be made, the jobs of a batch all fall back to
// private names at their first files, which they reach at once: each
// decides from the failure of its own unnamed file, whatever the other jobs
// do meanwhile.
TEST_F(Habits, JobsThatStartTogetherAllFallBackToPrivateNames) {
  test::TRunOptions options;
  test::PreloadNoTmpfile(options, NO_TMPFILE);
  std::vector<std::string> args{"-j", "8"};
  for (int i = 0; i < 16; ++i) {
    const std::string name = std::string("f").append(std::to_string(i));
    WriteFile(Path(name), kText + std::to_string(i));
    args.push_back(name);
  }
  for (int run = 0; run < (test::UnderValgrind() ? 3 : 60); ++run) {
    for (size_t i = 2; i < args.size(); ++i) fs::remove(Path(args[i] + ".sqz"));
    const TRunResult r = Squeeze(args, options);
    ASSERT_EQ(r.Status, 0) << "run " << run << ": " << r.Err;
    ASSERT_EQ(Contents().size(), 32u) << "run " << run;
  }
  EXPECT_EQ(Squeeze({"-dc", "f15.sqz"}).Out, kText + "15");
}

// --- No name another user can swap ------------------------------------------------

// A second process swaps every name in a folder that everybody may write
// (no sticky bit) for a link to a file elsewhere, as fast as it can, while
// the tool writes its outputs there.
TEST_F(Habits, ASwappedNameNeitherRedirectsTheWriteNorChangesAnotherFile) {
  fs::create_directory(Path("shared"));
  ASSERT_EQ(chmod(Path("shared").c_str(), 0777), 0);
  WriteFile(Path("victim"), "secret");
  ASSERT_EQ(chmod(Path("victim").c_str(), 0600), 0);
  WriteFile(Path("a"), test::RandomBytes(300000, 1));
  ASSERT_EQ(chmod(Path("a").c_str(), 0666), 0);
  ASSERT_EQ(Squeeze({"a"}).Status, 0);

  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    const std::string shared = Path("shared"), victim = Path("victim");
    const std::string spare = shared + "/.spare-link";
    for (;;) {
      if (DIR* dir = opendir(shared.c_str())) {
        while (const dirent* e = readdir(dir)) {
          const std::string name = e->d_name;
          if (name == "." || name == ".." || name == ".spare-link") continue;
          symlink(victim.c_str(), spare.c_str());
          rename(spare.c_str(), (shared + "/" + name).c_str());
        }
        closedir(dir);
      }
      symlink(victim.c_str(), (shared + "/out").c_str());
      symlink(victim.c_str(), (shared + "/out.sqz").c_str());
    }
  }
  for (int round = 0; round < 40; ++round) {
    const TRunResult unpacked = Squeeze({"-d", "-f", "-o", "shared/out", "a.sqz"});
    const TRunResult packed = Squeeze({"-f", "-o", "shared/out.sqz", "a"});
    EXPECT_EQ(unpacked.Status, 0) << unpacked.Err;
    EXPECT_EQ(packed.Status, 0) << packed.Err;
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  EXPECT_EQ(ReadFile(Path("victim")), "secret");
  struct stat st;
  ASSERT_EQ(lstat(Path("victim").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// --- Signals -------------------------------------------------------------------------

struct TInterruption {
  const char* Name;
  const char* Jobs;
  int Signal;
};

class SignalAmidNamedOutputs : public Habits, public ::testing::WithParamInterface<TInterruption> {};

// Where the file system makes no unnamed files, each output is made under
// a private name first. A batch of small files spends its time making,
// renaming and forgetting those names; ended at any moment of it, the tool
// leaves none behind, with one job and with several.
TEST_P(SignalAmidNamedOutputs, LeaveNoTemporaryName) {
  // Under valgrind a few runs check the memory; the timing needs the
  // native speed.
  const int kRuns = test::UnderValgrind() ? 3 : 20;
  test::TRunOptions options;
  test::PreloadNoTmpfile(options, NO_TMPFILE);
  // The tool keeps a signal ignored that it was started with ignored (a
  // suite run under nohup): its children here start with the default.
  signal(GetParam().Signal, SIG_DFL);
  int cut = 0;
  for (int run = 0; run < kRuns; ++run) {
    const std::string tree = Path("t" + std::to_string(run));
    fs::create_directories(tree + "/sub");
    for (int i = 0; i < 150; ++i)
      WriteFile(tree + (i % 3 == 0 ? "/sub/f" : "/f") + std::to_string(i), kText);
    const pid_t pid =
        test::Start({SQUEEZE_PROGRAM, "-r", "-j", GetParam().Jobs, tree}, options);
    ASSERT_GT(pid, 0);
    // From the first output on, a little later in each run.
    const auto anyOutput = [&] {
      for (const auto& e : fs::directory_iterator(tree))
        if (e.path().extension() == ".sqz") return true;
      return false;
    };
    for (int i = 0; i < 100000 && !anyOutput(); ++i) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(300 * (run % 10)));
    kill(pid, GetParam().Signal);
    int status = 0;
    waitpid(pid, &status, 0);
    cut += WIFSIGNALED(status) && WTERMSIG(status) == GetParam().Signal;
    for (const auto& [name, bytes] : Contents(tree))
      EXPECT_NE(fs::path(name).filename().string()[0], '.') << "run " << run << ": " << name;
  }
  // Most runs end by the signal, not by finishing first.
  EXPECT_GT(cut, kRuns / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalAmidNamedOutputs,
    ::testing::Values(TInterruption{"TermOneJob", "1", SIGTERM}, TInterruption{"HupOneJob", "1", SIGHUP},
                      TInterruption{"TermFourJobs", "4", SIGTERM},
                      TInterruption{"HupFourJobs", "4", SIGHUP}),
    [](const auto& p) { return std::string(p.param.Name); });

// --- Special files and links -----------------------------------------------------------

TEST_F(Habits, ADeviceOutputIsWrittenThroughNeverReplaced) {
  WriteFile(Path("a"), kText);
  if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here (needs root)";
  for (const auto& args : std::vector<std::vector<std::string>>{{"-f", "-o", "null", "a"},
                                                                  {"-o", "null", "a"}}) {
    const TRunResult r = Squeeze(args);
    EXPECT_EQ(r.Status, 0) << r.Err;
    struct stat st;
    ASSERT_EQ(lstat(Path("null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
  }
}

TEST_F(Habits, AFifoOutputIsWrittenThrough) {
  WriteFile(Path("a"), kText);
  ASSERT_EQ(Squeeze({"a"}).Status, 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = ReadFile(Path("fifo")); });
  const TRunResult r = Squeeze({"-d", "-f", "-o", "fifo", "a.sqz"});
  reader.join();
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(got, kText);
  struct stat st;
  ASSERT_EQ(lstat(Path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(Habits, AnOutputLinkIsReplacedOnlyWithForceAndNeverFollowed) {
  WriteFile(Path("a"), kText);
  WriteFile(Path("victim"), "precious");
  fs::create_symlink("victim", Path("link"));
  const TRunResult refused = Squeeze({"-o", "link", "a"});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_EQ(refused.Err, "squeeze: link: already exists (use -f to replace it)\n");
  ASSERT_EQ(Squeeze({"-f", "-o", "link", "a"}).Status, 0);
  EXPECT_FALSE(fs::is_symlink(Path("link")));
  EXPECT_EQ(Squeeze({"-dc", "link"}).Out, kText);
  EXPECT_EQ(ReadFile(Path("victim")), "precious");
}

TEST_F(Habits, LinkedInputsAreTakenOnlyWithForceAndNeverRemoved) {
  WriteFile(Path("a"), kText);
  WriteFile(Path("target"), kText);
  fs::create_symlink("target", Path("soft"));
  fs::create_hard_link(Path("a"), Path("hard"));
  const TRunResult r = Squeeze({"soft", "hard"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err,
            "squeeze: soft: is a symbolic link (use -f to follow it)\n"
            "squeeze: hard: has other links (use -f to take it anyway)\n");
  const TRunResult forced = Squeeze({"-f", "--rm", "soft", "hard"});
  EXPECT_EQ(forced.Status, 0) << forced.Err;
  EXPECT_EQ(forced.Err, "squeeze: hard: has other links, not removed\n");
  EXPECT_EQ(Squeeze({"-dc", "hard.sqz"}).Out, kText);
  EXPECT_EQ(Squeeze({"-dc", "soft.sqz"}).Out, kText);
  // --rm removes the link it was given, not what it points to.
  EXPECT_FALSE(fs::is_symlink(Path("soft")));
  EXPECT_EQ(ReadFile(Path("target")), kText);
  EXPECT_EQ(ReadFile(Path("hard")), kText);
  EXPECT_EQ(ReadFile(Path("a")), kText);
}

// Unpacking FILE.sqz into FILE beside it takes a regular file only, as
// packing does: a named pipe or a device there is refused and left as it
// is, with --rm too.
TEST_F(Habits, UnpackingRefusesAPipeOrADeviceBesideItsOutput) {
  const std::string packed = Packed(kText);
  ASSERT_EQ(mkfifo(Path("p.sqz").c_str(), 0600), 0);
  std::vector<std::string> names{"p.sqz"};
  if (mknod(Path("zero.sqz").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) names.push_back("zero.sqz");
  for (const bool rm : {false, true}) {
    std::vector<std::string> args{"-d"};
    if (rm) args.push_back("--rm");
    args.insert(args.end(), names.begin(), names.end());
    // A writer, so that a tool that reads the pipe after all does not wait
    // for ever; the tool may open it to see what it is.
    TPipeFeeder feeder(Path("p.sqz"), packed);
    const TRunResult r = Squeeze(args);
    EXPECT_EQ(r.Status, 1);
    std::string expected;
    for (const std::string& name : names)
      expected += "squeeze: " + name + ": not a regular file (use -c or -o to unpack what it holds)\n";
    EXPECT_EQ(r.Err, expected);
  }
  struct stat st;
  ASSERT_EQ(lstat(Path("p.sqz").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(test::Exists(Path("p")));
  EXPECT_FALSE(test::Exists(Path("zero")));
}

struct TRemoval {
  const char* Name;
  std::vector<std::string> Args;
  const char* Input;  // what --rm is given
  bool Pipe;          // a named pipe, fed with what the file would hold
  std::string Err;
};

class RemovalRefused : public Habits, public ::testing::WithParamInterface<TRemoval> {};

// --rm removes an input only once its output is a regular file of the
// tool's own, in place: never with -c, never where the output is a device,
// and never an input that is not a regular file. The work itself succeeds.
TEST_P(RemovalRefused, KeepsTheInputAndTheWorkSucceeds) {
  const TRemoval& c = GetParam();
  const std::string packed = Packed(kText);
  const bool packing = std::string(c.Input).find(".sqz") == std::string::npos;
  const std::string content = packing ? kText : packed;
  std::optional<TPipeFeeder> feeder;
  if (c.Pipe) {
    ASSERT_EQ(mkfifo(Path(c.Input).c_str(), 0600), 0);
    feeder.emplace(Path(c.Input), content);
  } else {
    WriteFile(Path(c.Input), content);
  }
  const TRunResult r = Squeeze(c.Args);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, c.Err);
  if (feeder) {
    EXPECT_TRUE(feeder->Finish());
  }
  struct stat st;
  ASSERT_EQ(lstat(Path(c.Input).c_str(), &st), 0) << c.Input << " was removed";
  EXPECT_EQ(S_ISFIFO(st.st_mode), c.Pipe);
  if (!c.Pipe) {
    EXPECT_EQ(ReadFile(Path(c.Input)), content);
  }
  // Where the output went: standard output, or a file beside the input.
  if (std::ranges::find(c.Args, "-c") != c.Args.end()) {
    EXPECT_EQ(r.Out, packing ? packed : kText);
  }
  if (c.Pipe) {
    EXPECT_EQ(ReadFile(Path(packing ? std::string(c.Input) + ".sqz" : "p")), packing ? packed : kText);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemovalRefused,
    ::testing::Values(
        TRemoval{"PackToStandardOutput", {"--rm", "-c", "a"}, "a", false, ""},
        TRemoval{"UnpackToStandardOutput", {"-d", "--rm", "-c", "a.sqz"}, "a.sqz", false, ""},
        TRemoval{"PackToADevice", {"--rm", "-o", "/dev/null", "a"}, "a", false,
                 "squeeze: a: its output /dev/null is not a regular file, not removed\n"},
        TRemoval{"UnpackToADevice", {"-d", "--rm", "-o", "/dev/null", "a.sqz"}, "a.sqz", false,
                 "squeeze: a.sqz: its output /dev/null is not a regular file, not removed\n"},
        TRemoval{"PackAPipe", {"-f", "--rm", "p"}, "p", true,
                 "squeeze: p: is not a regular file, not removed\n"},
        TRemoval{"UnpackAPipe", {"-d", "-f", "--rm", "p.sqz"}, "p.sqz", true,
                 "squeeze: p.sqz: is not a regular file, not removed\n"}),
    [](const auto& p) { return std::string(p.param.Name); });

// -l reads a named pipe once its writer has come, as -d and -t do.
TEST_F(Habits, ANamedPipeIsListedOnceItsWriterComes) {
  WriteFile(Path("a"), kText);
  ASSERT_EQ(Squeeze({"a"}).Status, 0);
  // What -l says of the file, but for its name: the packed size comes from
  // the header and table, through a pipe too.
  std::string expected = Squeeze({"-l", "--json", "a.sqz"}).Out;
  expected.replace(expected.find("\"a.sqz\""), 7, "\"p\"");
  ASSERT_EQ(mkfifo(Path("p").c_str(), 0600), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-l", "--json", "p"}, {"info", "--json", "p"}}) {
    TPipeFeeder feeder(Path("p"), ReadFile(Path("a.sqz")));
    const TRunResult r = Squeeze(args);
    EXPECT_TRUE(feeder.Finish());
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, expected) << args[0];
  }
}

// --- Ownership ---------------------------------------------------------------------------

using test::kNobody;
using test::kNogroup;

TEST_F(Habits, RootKeepsOwnerAndGroupButNeverSetIdBits) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  WriteFile(Path("a"), kText);
  ASSERT_EQ(chown(Path("a").c_str(), kNobody, kNogroup), 0);
  // Set after chown, because a change of owner can clear the set-id bits. 06754 is 0754 with both
  // of them on.
  ASSERT_EQ(chmod(Path("a").c_str(), 06754), 0);
  ASSERT_EQ(Squeeze({"a"}).Status, 0);
  ASSERT_EQ(Squeeze({"-d", "-o", "back", "a.sqz"}).Status, 0);
  for (const char* name : {"a.sqz", "back"}) {
    struct stat st;
    ASSERT_EQ(stat(Path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody) << name;
    EXPECT_EQ(st.st_gid, kNogroup) << name;
    // The mask 07777 takes in the set-id bits, so a plain 0754 proves that they were dropped and
    // the rest kept.
    EXPECT_EQ(st.st_mode & 07777, 0754u) << name;
  }
}

// Another user packing a file of a group it is not in: the packed file is
// in that user's group, so the group and others lose their access.
TEST_F(Habits, AGroupThatCannotBeKeptGetsNoAccess) {
  const test::TAnotherUser nobody(SQUEEZE_PROGRAM, SQUEEZE_LIBRARIES);
  if (!nobody.Unavailable().empty()) GTEST_SKIP() << nobody.Unavailable();
  const std::string work = nobody.Path("work");
  fs::create_directory(work);
  ASSERT_EQ(chmod(work.c_str(), 0777), 0);
  WriteFile(work + "/in", kText);
  ASSERT_EQ(chown((work + "/in").c_str(), 0, 4), 0);
  ASSERT_EQ(chmod((work + "/in").c_str(), 0644), 0);
  const TRunResult r = nobody.Squeeze({work + "/in"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  struct stat st;
  ASSERT_EQ(stat((work + "/in.sqz").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNogroup);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// An access list in the form the kernel keeps it as an attribute: version
// 2, then each entry's tag, permissions and id, little-endian.
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr uint32_t kNoId = 0xFFFFFFFF;
constexpr const char* kAccessList = "system.posix_acl_access";

std::string AccessList(std::initializer_list<std::tuple<uint16_t, uint16_t, uint32_t>> entries) {
  std::string list;
  auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) list += static_cast<char>(value >> (8 * i));
  };
  put(2, 4);
  for (const auto& [tag, permissions, id] : entries) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return list;
}

std::string AttributeOf(const std::string& path, const char* name) {
  char value[512];
  const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? std::string("<none: ") + std::strerror(errno) + ">" : std::string(value, static_cast<size_t>(size));
}

// Only the owner and one named user may read the input; the group's bits in
// its mode (0640) are the list's mask. The list and the users' attributes
// go with the file through packing and unpacking, so the group, whose own
// entry grants nothing, can read neither output.
TEST_F(Habits, AnAccessListAndUserAttributesGoWithTheFile) {
  WriteFile(Path("a"), kText);
  ASSERT_EQ(chmod(Path("a").c_str(), 0600), 0);
  const std::string list = AccessList({{kUserObj, 6, kNoId}, {kUser, 4, kNobody},
                                       {kGroupObj, 0, kNoId}, {kMask, 4, kNoId}, {kOther, 0, kNoId}});
  if (setxattr(Path("a").c_str(), kAccessList, list.data(), list.size(), 0) != 0 ||
      setxattr(Path("a").c_str(), "user.origin", "notes", 5, 0) != 0)
    GTEST_SKIP() << "this file system keeps no access lists or user attributes: " << std::strerror(errno);
  ASSERT_EQ(Squeeze({"a"}).Status, 0);
  ASSERT_EQ(Squeeze({"-d", "-o", "back", "a.sqz"}).Status, 0);
  for (const char* name : {"a.sqz", "back"}) {
    struct stat st;
    ASSERT_EQ(stat(Path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
    EXPECT_EQ(AttributeOf(Path(name), kAccessList), list) << name;
    EXPECT_EQ(AttributeOf(Path(name), "user.origin"), "notes") << name;
  }
}

// Where the output's file system keeps no access lists (ramfs), the group
// gets what its own entry gave it, never the wider access of the mask.
TEST_F(Habits, WithoutAccessListsTheGroupGetsOnlyItsOwnEntry) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "needs root and unshare to mount a file system";
  const std::pair<const char*, std::string> inputs[] = {
      // Nothing for the group, read for a named user: mode 0640.
      {"none", AccessList({{kUserObj, 6, kNoId}, {kUser, 4, kNobody}, {kGroupObj, 0, kNoId},
                           {kMask, 4, kNoId}, {kOther, 0, kNoId}})},
      // Read for the group, read and write for a named user: mode 0660.
      {"read", AccessList({{kUserObj, 6, kNoId}, {kUser, 6, kNobody}, {kGroupObj, 4, kNoId},
                           {kMask, 6, kNoId}, {kOther, 0, kNoId}})}};
  for (const auto& [name, list] : inputs) {
    WriteFile(Path(name), kText);
    ASSERT_EQ(chmod(Path(name).c_str(), 0600), 0);
    if (setxattr(Path(name).c_str(), kAccessList, list.data(), list.size(), 0) != 0)
      GTEST_SKIP() << "this file system keeps no access lists: " << std::strerror(errno);
  }
  fs::create_directory(Path("small"));
  test::TRunOptions options;
  options.WorkDir = Dir();
  options.Set = {std::string("SQUEEZE=") + SQUEEZE_PROGRAM};
  const TRunResult r = test::Run(
      {"/usr/bin/unshare", "-m", "/bin/bash", "-c",
       "mount -t ramfs none small 2>/dev/null || exit 77; set -e; for f in none read; do "
       "\"$SQUEEZE\" -o small/$f.sqz $f; \"$SQUEEZE\" $f; \"$SQUEEZE\" -d -o small/$f.back $f.sqz; done;"
       "stat -c '%a %n' small/*"},
      options);
  if (r.Status == 77 || r.Err.find("unshare:") != std::string::npos)
    GTEST_SKIP() << "cannot mount a file system here: " << r.Err;
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "600 small/none.back\n600 small/none.sqz\n640 small/read.back\n640 small/read.sqz\n");
}

// --- Honest figures ------------------------------------------------------------------------

TEST_F(Habits, ScaledCountsShowTheOriginalSizeAsUnknown) {
  std::string data(std::size_t{1} << 24, 'a');
  data += "bc";
  WriteFile(Path("many"), data);
  ASSERT_EQ(Squeeze({"many"}).Status, 0);
  const TRunResult table = Squeeze({"-l", "many.sqz"});
  EXPECT_EQ(table.Status, 0);
  std::istringstream rows(table.Out);
  std::string header, row;
  std::getline(rows, header);
  std::getline(rows, row);
  std::istringstream fields(row);
  std::vector<std::string> f;
  for (std::string w; fields >> w;) f.push_back(w);
  ASSERT_EQ(f.size(), 7u) << table.Out;
  EXPECT_EQ(f[0], "unknown");
  EXPECT_EQ(f[5], "-");
  const std::string json = Squeeze({"info", "--json", "many.sqz"}).Out;
  EXPECT_NE(json.find("\"size\":null,\"size_known\":false"), std::string::npos) << json;
  EXPECT_NE(json.find("\"ratio\":null"), std::string::npos) << json;
  EXPECT_EQ(Squeeze({"-t", "many.sqz"}).Out, "many.sqz: OK\n");
}

TEST_F(Habits, AStreamCutShortIsToldAsSuch) {
  WriteFile(Path("a"), test::RandomBytes(20000, 3));
  ASSERT_EQ(Squeeze({"a"}).Status, 0);
  const std::string packed = ReadFile(Path("a.sqz"));
  WriteFile(Path("cut.sqz"), packed.substr(0, packed.size() / 2));
  const std::string cause =
      "cut short: the packed data ends before the 20000 bytes of the original are decoded";
  const TRunResult tested = Squeeze({"-t", "cut.sqz"});
  EXPECT_EQ(tested.Status, 1);
  EXPECT_EQ(tested.Err, "squeeze: cut.sqz: " + cause + "\n");
  const TRunResult unpacked = Squeeze({"-d", "cut.sqz"});
  EXPECT_EQ(unpacked.Err, "squeeze: cut.sqz: " + cause + ", output removed\n");
  EXPECT_FALSE(test::Exists(Path("cut")));
}

}  // namespace
