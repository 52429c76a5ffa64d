// What the program tells, and of which file, run as a child process: names
// that hold escape sequences or line ends, a first word that is both a
// command and a file, checksums of descriptors that have no name to open
// again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "other_user.h"
#include "tool_test.h"

namespace {

namespace fs = std::filesystem;
using test::kAbcPacked;
using test::operator<<;
using test::ReadFile;
using test::TRunResult;
using test::WriteFile;

using Told = test::TToolTest;

// --- Names a terminal would act on ---------------------------------------------

// It retitles the terminal, clears it, and writes a line of its own.
const std::string kHostile = "x\x1B]0;owned\a\x1B[2J\nsqueeze: fake.txt: OK";
// How it is shown, without the closing quote, so that what follows the
// name in it can be added.
const std::string kShown = "'x\\033]0;owned\\a\\033[2J\\nsqueeze: fake.txt: OK";

struct TNameCase {
  const char* Name;
  std::vector<std::string> Args;
  int Status;
  std::string Out, Err;
};

class HostileName : public Told, public ::testing::WithParamInterface<TNameCase> {};

// The folder holds the file kHostile ("abc") and kHostile.sqz, packed from it.
TEST_P(HostileName, IsShownQuotedInEveryMessage) {
  WriteFile(Path(kHostile), "abc");
  WriteFile(Path(kHostile + ".sqz"), kAbcPacked);
  const TRunResult r = Squeeze(GetParam().Args);
  EXPECT_EQ(r.Status, GetParam().Status) << r.Err;
  EXPECT_EQ(r.Out, GetParam().Out);
  EXPECT_EQ(r.Err, GetParam().Err);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, HostileName,
    ::testing::Values(
        TNameCase{"Missing", {kHostile + ".gone"}, 1, "", "squeeze: " + kShown + ".gone': no such file\n"},
        TNameCase{"Test", {"-t", kHostile + ".sqz"}, 0, kShown + ".sqz': OK\n", ""},
        TNameCase{"VerboseUnpack", {"-d", "-v", "-f", kHostile + ".sqz"}, 0, "",
                  kShown + ".sqz': 24 -> 3 bytes, " + kShown + "'\n"},
        TNameCase{"VerbosePack", {"-v", "-f", kHostile}, 0, "",
                  kShown + "': 3 -> 24 bytes (800.0%), " + kShown + ".sqz'\n"},
        TNameCase{"NoSuffix", {"-d", kHostile}, 1, "",
                  "squeeze: " + kShown + "': does not end in .sqz (name the output with -o)\n"},
        TNameCase{"Exists", {kHostile}, 1, "",
                  "squeeze: " + kShown + ".sqz': already exists (use -f to replace it)\n"},
        TNameCase{"InPath", {"-o", kHostile + "/x", kHostile}, 1, "",
                  "squeeze: " + kShown + "/x': directory " + kShown + "' does not exist\n"},
        TNameCase{"Suffix", {"-S", "\x1B[2J", "-d", kHostile + ".sqz"}, 1, "",
                  "squeeze: " + kShown + ".sqz': does not end in '\\033[2J' (name the output with -o)\n"},
        TNameCase{"Sum", {"sum", kHostile}, 0, "96AC8C94 " + kShown + "'\n", ""},
        TNameCase{"List", {"-l", kHostile + ".sqz"}, 0,
                  "original  values  fill  checksum  packed   ratio  name\n"
                  "       3       3     3  96AC8C94      24  800.0%  " + kShown + ".sqz'\n",
                  ""},
        // --json has its own escapes, as JSON has.
        TNameCase{"Json", {"-l", "--json", kHostile + ".sqz"}, 0,
                  "{\"name\":\"x\\u001b]0;owned\\u0007\\u001b[2J\\u000asqueeze: fake.txt: OK.sqz\","
                  "\"size\":3,\"size_known\":true,\"values\":3,\"fill_bits\":3,"
                  "\"checksum\":\"96AC8C94\",\"packed_size\":24,\"ratio\":8.0000}\n",
                  ""},
        TNameCase{"UnknownOption", {"--x\x1B[2J", "abc"}, 2, "",
                  "squeeze: unknown option '--x\\033[2J'\nTry 'squeeze --help'.\n"},
        TNameCase{"UnknownCommand", {"help", "\x1B[2J"}, 2, "",
                  "squeeze: unknown command '\\033[2J'\nTry 'squeeze --help'.\n"}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(Told, TheProgressLineShowsTheNameQuoted) {
  const std::string name = "p\x1B]0;t\a";
  WriteFile(Path(name), test::RandomBytes(1 << 16, 2));
  const TRunResult r = Squeeze({"--progress", name});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("squeeze: packing 'p\\033]0;t\\a'  "), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find("\x1B]0;"), std::string::npos) << r.Err;
}

TEST_F(Told, AFailureFoundByTheWalkShowsTheNameQuoted) {
  fs::create_directory(Path("d"));
  fs::create_symlink("abc", Path("d/" + kHostile));
  const TRunResult r = Squeeze({"-r", "-v", "d"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "squeeze: 'd/x\\033]0;owned\\a\\033[2J\\nsqueeze: fake.txt: OK': is a symbolic link, skipped\n");
}

// --- A first word that names a command and a file here ----------------------------

struct TBothCase {
  const char* Name;
  std::string Word;
  std::string Input;                  // standard input of the command
  std::vector<std::string> Command;   // the command, marked by a "--"
  std::string OutStart;               // how the command's output begins
};

class CommandAndFile : public Told, public ::testing::WithParamInterface<TBothCase> {};

// A loop that runs squeeze "$f" over names reaches a file named like a
// command: the tool stops there instead of choosing, and tells the ways to
// mean each.
TEST_P(CommandAndFile, IsRefusedUntilTheWordsSayWhich) {
  const std::string word = GetParam().Word;
  WriteFile(Path(word), "a file named " + word);
  test::TRunOptions options;
  options.Input = GetParam().Input;
  const auto before = Listing();
  const TRunResult refused = Squeeze({word}, options);
  EXPECT_EQ(refused.Status, 2);
  EXPECT_EQ(refused.Out, "");
  EXPECT_EQ(refused.Err, "squeeze: " + word + " is both a command and a file in this folder: write ./" +
                             word + " or -- " + word + " for the file, " + word +
                             " -- for the command\nTry 'squeeze --help'.\n");
  EXPECT_EQ(Listing(), before);

  for (const std::vector<std::string>& file : {std::vector<std::string>{"./" + word},
                                               std::vector<std::string>{"--", word}}) {
    const TRunResult packed = Squeeze(file, options);
    EXPECT_EQ(packed.Status, 0) << packed.Err;
    EXPECT_EQ(Squeeze({"-dc", word + ".sqz"}).Out, "a file named " + word) << file[0];
    fs::remove(Path(word + ".sqz"));
  }

  const TRunResult command = Squeeze(GetParam().Command, options);
  EXPECT_EQ(command.Status, 0) << command.Err;
  EXPECT_EQ(command.Out.substr(0, GetParam().OutStart.size()), GetParam().OutStart);
  EXPECT_EQ(Listing(), before);
}

// What the commands give for "abc", packed or not, on standard input.
const std::string kAbcSum = "96AC8C94 -\n";
const std::string kAbcJson =
    "{\"name\":\"standard input\",\"size\":3,\"size_known\":true,\"values\":3,\"fill_bits\":3,"
    "\"checksum\":\"96AC8C94\",\"packed_size\":24,\"ratio\":8.0000}\n";

INSTANTIATE_TEST_SUITE_P(
    Words, CommandAndFile,
    ::testing::Values(
        TBothCase{"Pack", "pack", "abc", {"pack", "--"}, kAbcPacked},
        TBothCase{"Unpack", "unpack", kAbcPacked, {"unpack", "--"}, "abc"},
        TBothCase{"Test", "test", kAbcPacked, {"test", "--"}, "standard input: OK\n"},
        TBothCase{"Info", "info", kAbcPacked, {"info", "--json", "--"}, kAbcJson},
        TBothCase{"Sum", "sum", "abc", {"sum", "--"}, kAbcSum},
        TBothCase{"Help", "help", "", {"help", "--", "sum"}, "Usage: squeeze sum "}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(Told, AFolderNamedLikeACommandIsAFileToo) {
  fs::create_directory(Path("test"));
  WriteFile(Path("x.sqz"), kAbcPacked);
  const TRunResult refused = Squeeze({"test", "x.sqz"});
  EXPECT_EQ(refused.Status, 2);
  EXPECT_EQ(refused.Err.substr(0, refused.Err.find('\n')),
            "squeeze: test is both a command and a file in this folder: write ./test or -- test "
            "for the file, test -- for the command");
  const TRunResult tested = Squeeze({"test", "--", "x.sqz"});
  EXPECT_EQ(tested.Status, 0) << tested.Err;
  EXPECT_EQ(tested.Out, "x.sqz: OK\n");
  // Elsewhere the word is the command as ever.
  test::TRunOptions inside;
  inside.WorkDir = Path("test");
  WriteFile(Path("test/y.sqz"), kAbcPacked);
  EXPECT_EQ(Squeeze({"test", "y.sqz"}, inside).Out, "y.sqz: OK\n");
}

// --- sum over the descriptor it has -----------------------------------------------

// Runs argv with `input` as its standard input; its output and messages
// are kept in `folder`.
TRunResult RunOnDescriptor(const std::string& folder, std::vector<std::string> args, int input) {
  fs::create_directories(folder);
  const std::string out = folder + "/out", err = folder + "/err";
  std::vector<char*> argv = test::Pointers(args);
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (dup2(input, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(125);
    execv(argv[0], argv.data());
    _exit(126);
  }
  TRunResult result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.Status = test::StatusOf(status);
  result.Out = ReadFile(out);
  result.Err = ReadFile(err);
  return result;
}

struct TDescriptor {
  const char* Name;
  int (*Make)(const std::string& folder);  // a descriptor to give as standard input
  int Status;
  std::string Out, Err;
};

// Each holds the nine digits 123456789, if it can be read at all.
int SocketWithDigits(const std::string&) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return -1;
  (void)!write(ends[0], "123456789", 9);
  close(ends[0]);
  return ends[1];
}

int PipeWithDigits(const std::string&) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  (void)!write(ends[1], "123456789", 9);
  close(ends[1]);
  return ends[0];
}

// Open for writing only: a read of it fails.
int WriteOnlyFile(const std::string& folder) {
  WriteFile(folder + "/digits", "123456789");
  return open((folder + "/digits").c_str(), O_WRONLY);
}

// Open for reading, but a folder.
int FolderOpen(const std::string& folder) { return open(folder.c_str(), O_RDONLY | O_DIRECTORY); }

class SumOfADescriptor : public Told, public ::testing::WithParamInterface<TDescriptor> {};

TEST_P(SumOfADescriptor, IsTakenOverItOrFails) {
  const int fd = GetParam().Make(Dir());
  ASSERT_GE(fd, 0);
  const TRunResult r = RunOnDescriptor(Path("run"), {SQUEEZE_PROGRAM, "sum"}, fd);
  close(fd);
  EXPECT_EQ(r.Status, GetParam().Status) << r.Err;
  EXPECT_EQ(r.Out, GetParam().Out);
  EXPECT_EQ(r.Err, GetParam().Err);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SumOfADescriptor,
    ::testing::Values(
        TDescriptor{"Socket", SocketWithDigits, 0, "F8F3D43D -\n", ""},
        TDescriptor{"Pipe", PipeWithDigits, 0, "F8F3D43D -\n", ""},
        TDescriptor{"WriteOnly", WriteOnlyFile, 1, "", "squeeze: standard input: bad file descriptor\n"},
        TDescriptor{"Folder", FolderOpen, 1, "", "squeeze: standard input: is a directory\n"}),
    [](const auto& p) { return std::string(p.param.Name); });

// A file that only a more privileged process could open, handed over open:
// setpriv --reuid=65534 squeeze sum - < private.
TEST_F(Told, SumReadsAFileThatAnotherUserOpenedForIt) {
  const test::TAnotherUser nobody(SQUEEZE_PROGRAM, SQUEEZE_LIBRARIES);
  if (!nobody.Unavailable().empty()) GTEST_SKIP() << nobody.Unavailable();
  WriteFile(Path("private"), "123456789");
  ASSERT_EQ(chmod(Path("private").c_str(), 0600), 0);
  const int fd = open(Path("private").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const TRunResult r = RunOnDescriptor(Path("run"), nobody.Command({"sum", "-"}), fd);
  close(fd);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "F8F3D43D -\n");
}

}  // namespace
