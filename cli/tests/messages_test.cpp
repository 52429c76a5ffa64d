// What the program tells, and of which file, run as a child process: names
// that hold escape sequences or line ends, a first word that is both a
// command and a file, checksums of descriptors that have no name to open
// again, standard input that stands past its start, an output that is
// full.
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
#include "subprocess.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunResult;
using test::WriteFile;

// The packed file of "abc", as the library writes it.
const std::string kAbcPacked(
    "KWZ!\x00\x30\x94\x8C\xAC\x96\x02"
    "a\x01\x00\x00"
    "b\x01\x00\x00"
    "c\x01\x00\x00"
    "\x18",
    24);

// Test parameters print as their names.
template <typename T>
  requires requires(const T& t) { t.Name; }
std::ostream& operator<<(std::ostream& out, const T& param) {
  return out << param.Name;
}

class Told : public test::TempDirTest {
 protected:
  RunResult Squeeze(std::vector<std::string> args, test::RunOptions options = {}) {
    args.insert(args.begin(), SQUEEZE_PROGRAM);
    if (options.WorkDir.empty()) options.WorkDir = Dir();
    return test::Run(std::move(args), options);
  }
  // A bash script in the test's folder, with the program as $SQUEEZE.
  RunResult Shell(const std::string& script, test::RunOptions options = {}) {
    if (options.WorkDir.empty()) options.WorkDir = Dir();
    options.Set.push_back(std::string("SQUEEZE=") + SQUEEZE_PROGRAM);
    return test::Run({"/bin/bash", "-c", script}, options);
  }
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Dir()))
      names.insert(entry.path().filename().string());
    return names;
  }
};

// --- Names a terminal would act on ---------------------------------------------

// It retitles the terminal, clears it, and writes a line of its own.
const std::string kHostile = "x\x1B]0;owned\a\x1B[2J\nsqueeze: fake.txt: OK";
// How it is shown, without the closing quote, so that what follows the
// name in it can be added.
const std::string kShown = "'x\\033]0;owned\\a\\033[2J\\nsqueeze: fake.txt: OK";

struct NameCase {
  const char* Name;
  std::vector<std::string> Args;
  int Status;
  std::string Out, Err;
};

class HostileName : public Told, public ::testing::WithParamInterface<NameCase> {};

// The folder holds the file kHostile ("abc") and kHostile.sqz, packed from it.
TEST_P(HostileName, IsShownQuotedInEveryMessage) {
  WriteFile(Path(kHostile), "abc");
  WriteFile(Path(kHostile + ".sqz"), kAbcPacked);
  const RunResult r = Squeeze(GetParam().Args);
  EXPECT_EQ(r.Status, GetParam().Status) << r.Err;
  EXPECT_EQ(r.Out, GetParam().Out);
  EXPECT_EQ(r.Err, GetParam().Err);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, HostileName,
    ::testing::Values(
        NameCase{"Missing", {kHostile + ".gone"}, 1, "", "squeeze: " + kShown + ".gone': no such file\n"},
        NameCase{"Test", {"-t", kHostile + ".sqz"}, 0, kShown + ".sqz': OK\n", ""},
        NameCase{"VerboseUnpack", {"-d", "-v", "-f", kHostile + ".sqz"}, 0, "",
                 kShown + ".sqz': 24 -> 3 bytes, " + kShown + "'\n"},
        NameCase{"VerbosePack", {"-v", "-f", kHostile}, 0, "",
                 kShown + "': 3 -> 24 bytes (800.0%), " + kShown + ".sqz'\n"},
        NameCase{"NoSuffix", {"-d", kHostile}, 1, "",
                 "squeeze: " + kShown + "': does not end in .sqz (name the output with -o)\n"},
        NameCase{"Exists", {kHostile}, 1, "",
                 "squeeze: " + kShown + ".sqz': already exists (use -f to replace it)\n"},
        NameCase{"InPath", {"-o", kHostile + "/x", kHostile}, 1, "",
                 "squeeze: " + kShown + "/x': directory " + kShown + "' does not exist\n"},
        NameCase{"Suffix", {"-S", "\x1B[2J", "-d", kHostile + ".sqz"}, 1, "",
                 "squeeze: " + kShown + ".sqz': does not end in '\\033[2J' (name the output with -o)\n"},
        NameCase{"Sum", {"sum", kHostile}, 0, "96AC8C94 " + kShown + "'\n", ""},
        NameCase{"List", {"-l", kHostile + ".sqz"}, 0,
                 "original  values  fill  checksum  packed   ratio  name\n"
                 "       3       3     3  96AC8C94      24  800.0%  " + kShown + ".sqz'\n",
                 ""},
        // --json has its own escapes, as JSON has.
        NameCase{"Json", {"-l", "--json", kHostile + ".sqz"}, 0,
                 "{\"name\":\"x\\u001b]0;owned\\u0007\\u001b[2J\\u000asqueeze: fake.txt: OK.sqz\","
                 "\"size\":3,\"size_known\":true,\"values\":3,\"fill_bits\":3,"
                 "\"checksum\":\"96AC8C94\",\"packed_size\":24,\"ratio\":8.0000}\n",
                 ""},
        NameCase{"UnknownOption", {"--x\x1B[2J", "abc"}, 2, "",
                 "squeeze: unknown option '--x\\033[2J'\nTry 'squeeze --help'.\n"},
        NameCase{"UnknownCommand", {"help", "\x1B[2J"}, 2, "",
                 "squeeze: unknown command '\\033[2J'\nTry 'squeeze --help'.\n"}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(Told, TheProgressLineShowsTheNameQuoted) {
  const std::string name = "p\x1B]0;t\a";
  WriteFile(Path(name), test::RandomBytes(1 << 16, 2));
  const RunResult r = Squeeze({"--progress", name});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("squeeze: packing 'p\\033]0;t\\a'  "), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find("\x1B]0;"), std::string::npos) << r.Err;
}

TEST_F(Told, AFailureFoundByTheWalkShowsTheNameQuoted) {
  fs::create_directory(Path("d"));
  fs::create_symlink("abc", Path("d/" + kHostile));
  const RunResult r = Squeeze({"-r", "-v", "d"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "squeeze: 'd/x\\033]0;owned\\a\\033[2J\\nsqueeze: fake.txt: OK': is a symbolic link, skipped\n");
}

// --- A first word that names a command and a file here ----------------------------

struct BothCase {
  const char* Name;
  std::string Word;
  std::string Input;                  // standard input of the command
  std::vector<std::string> Command;   // the command, marked by a "--"
  std::string OutStart;               // how the command's output begins
};

class CommandAndFile : public Told, public ::testing::WithParamInterface<BothCase> {};

// A loop that runs squeeze "$f" over names reaches a file named like a
// command: the tool stops there instead of choosing, and tells the ways to
// mean each.
TEST_P(CommandAndFile, IsRefusedUntilTheWordsSayWhich) {
  const std::string word = GetParam().Word;
  WriteFile(Path(word), "a file named " + word);
  test::RunOptions options;
  options.Input = GetParam().Input;
  const auto before = Listing();
  const RunResult refused = Squeeze({word}, options);
  EXPECT_EQ(refused.Status, 2);
  EXPECT_EQ(refused.Out, "");
  EXPECT_EQ(refused.Err, "squeeze: " + word + " is both a command and a file in this folder: write ./" +
                             word + " or -- " + word + " for the file, " + word +
                             " -- for the command\nTry 'squeeze --help'.\n");
  EXPECT_EQ(Listing(), before);

  for (const std::vector<std::string>& file : {std::vector<std::string>{"./" + word},
                                               std::vector<std::string>{"--", word}}) {
    const RunResult packed = Squeeze(file, options);
    EXPECT_EQ(packed.Status, 0) << packed.Err;
    EXPECT_EQ(Squeeze({"-dc", word + ".sqz"}).Out, "a file named " + word) << file[0];
    fs::remove(Path(word + ".sqz"));
  }

  const RunResult command = Squeeze(GetParam().Command, options);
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
        BothCase{"Pack", "pack", "abc", {"pack", "--"}, kAbcPacked},
        BothCase{"Unpack", "unpack", kAbcPacked, {"unpack", "--"}, "abc"},
        BothCase{"Test", "test", kAbcPacked, {"test", "--"}, "standard input: OK\n"},
        BothCase{"Info", "info", kAbcPacked, {"info", "--json", "--"}, kAbcJson},
        BothCase{"Sum", "sum", "abc", {"sum", "--"}, kAbcSum},
        BothCase{"Help", "help", "", {"help", "--", "sum"}, "Usage: squeeze sum "}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(Told, AFolderNamedLikeACommandIsAFileToo) {
  fs::create_directory(Path("test"));
  WriteFile(Path("x.sqz"), kAbcPacked);
  const RunResult refused = Squeeze({"test", "x.sqz"});
  EXPECT_EQ(refused.Status, 2);
  EXPECT_EQ(refused.Err.substr(0, refused.Err.find('\n')),
            "squeeze: test is both a command and a file in this folder: write ./test or -- test "
            "for the file, test -- for the command");
  const RunResult tested = Squeeze({"test", "--", "x.sqz"});
  EXPECT_EQ(tested.Status, 0) << tested.Err;
  EXPECT_EQ(tested.Out, "x.sqz: OK\n");
  // Elsewhere the word is the command as ever.
  test::RunOptions inside;
  inside.WorkDir = Path("test");
  WriteFile(Path("test/y.sqz"), kAbcPacked);
  EXPECT_EQ(Squeeze({"test", "y.sqz"}, inside).Out, "y.sqz: OK\n");
}

// --- sum over the descriptor it has -----------------------------------------------

// Runs argv with `input` as its standard input; its output and messages
// are kept in `folder`.
RunResult RunOnDescriptor(const std::string& folder, std::vector<std::string> args, int input) {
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
  RunResult result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.Status = test::StatusOf(status);
  result.Out = ReadFile(out);
  result.Err = ReadFile(err);
  return result;
}

struct Descriptor {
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

class SumOfADescriptor : public Told, public ::testing::WithParamInterface<Descriptor> {};

TEST_P(SumOfADescriptor, IsTakenOverItOrFails) {
  const int fd = GetParam().Make(Dir());
  ASSERT_GE(fd, 0);
  const RunResult r = RunOnDescriptor(Path("run"), {SQUEEZE_PROGRAM, "sum"}, fd);
  close(fd);
  EXPECT_EQ(r.Status, GetParam().Status) << r.Err;
  EXPECT_EQ(r.Out, GetParam().Out);
  EXPECT_EQ(r.Err, GetParam().Err);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SumOfADescriptor,
    ::testing::Values(
        Descriptor{"Socket", SocketWithDigits, 0, "F8F3D43D -\n", ""},
        Descriptor{"Pipe", PipeWithDigits, 0, "F8F3D43D -\n", ""},
        Descriptor{"WriteOnly", WriteOnlyFile, 1, "", "squeeze: standard input: bad file descriptor\n"},
        Descriptor{"Folder", FolderOpen, 1, "", "squeeze: standard input: is a directory\n"}),
    [](const auto& p) { return std::string(p.param.Name); });

// A file that only a more privileged process could open, handed over open:
// setpriv --reuid=65534 squeeze sum - < private.
TEST_F(Told, SumReadsAFileThatAnotherUserOpenedForIt) {
  const test::AnotherUser nobody(SQUEEZE_PROGRAM, SQUEEZE_LIBRARIES);
  if (!nobody.Unavailable().empty()) GTEST_SKIP() << nobody.Unavailable();
  WriteFile(Path("private"), "123456789");
  ASSERT_EQ(chmod(Path("private").c_str(), 0600), 0);
  const int fd = open(Path("private").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const RunResult r = RunOnDescriptor(Path("run"), nobody.Command({"sum", "-"}), fd);
  close(fd);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "F8F3D43D -\n");
}

// --- Standard input from where it stands ----------------------------------------------

struct Offset {
  const char* Name;
  size_t Skip;  // bytes read off standard input before the tool
};

class StandardInputPartway : public Told, public ::testing::WithParamInterface<Offset> {};

// As with other packers: { head -c N >/dev/null; squeeze -c; } < file packs
// what follows the first N bytes, and sum sums it.
TEST_P(StandardInputPartway, IsPackedFromWhereItStands) {
  const std::string data = test::RandomBytes(100000, 9);
  WriteFile(Path("f"), data);
  const std::string skip = "head -c " + std::to_string(GetParam().Skip) + " >/dev/null; ";
  const RunResult r = Shell("set -e; { " + skip + "\"$SQUEEZE\" -c; } < f > rest.sqz; { " + skip +
                            "\"$SQUEEZE\" -o named.sqz; } < f; { " + skip + "\"$SQUEEZE\" sum; } < f;"
                            "\"$SQUEEZE\" -dc rest.sqz > rest; cmp rest.sqz named.sqz");
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string rest = data.substr(std::min(GetParam().Skip, data.size()));
  EXPECT_EQ(ReadFile(Path("rest")), rest);
  WriteFile(Path("alone"), rest);
  EXPECT_EQ(r.Out, Squeeze({"sum", "alone"}).Out.substr(0, 9) + "-\n");
}

INSTANTIATE_TEST_SUITE_P(Skips, StandardInputPartway,
                         ::testing::Values(Offset{"None", 0}, Offset{"Some", 6},
                                           Offset{"PastTheFirstBlock", 20000},
                                           Offset{"All", 100000}),
                         [](const auto& p) { return std::string(p.param.Name); });

// A file at its start is packed where it is, with no copy: under a limit
// of the file size far below its own, with the packed data going to a
// pipe, it packs, while the rest of one that stands partway is copied
// first and fails. (The messages go to a file and need some room.)
TEST_F(Told, StandardInputAtItsStartIsNotCopied) {
  const std::string data = test::RandomBytes(1 << 20, 4);
  WriteFile(Path("f"), data);
  test::RunOptions options;
  options.Set = {"TMPDIR=" + Dir()};
  const RunResult atStart =
      Shell("set -o pipefail; (ulimit -f 64; exec \"$SQUEEZE\" -c < f) | cat > f.sqz", options);
  EXPECT_EQ(atStart.Status, 0) << atStart.Err;
  EXPECT_EQ(Squeeze({"-dc", "f.sqz"}).Out, data);
  const RunResult partway = Shell(
      "set -o pipefail; (ulimit -f 64; { head -c 5 >/dev/null; exec \"$SQUEEZE\" -c; } < f) | cat > g.sqz",
      options);
  EXPECT_EQ(partway.Status, 1);
  EXPECT_EQ(partway.Err, "squeeze: standard input: cannot keep it in " + Dir() + ": file too large\n");
}

// --- A full output ----------------------------------------------------------------------

struct Full {
  const char* Name;
  std::string Words;
  std::string Err;
};

class FullOutput : public Told, public ::testing::WithParamInterface<Full> {};

TEST_P(FullOutput, IsToldUnderTheOutputsName) {
  WriteFile(Path("abc"), "abc");
  WriteFile(Path("abc.sqz"), kAbcPacked);
  const RunResult r = Shell("exec \"$SQUEEZE\" " + GetParam().Words);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, GetParam().Err);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FullOutput,
    ::testing::Values(
        Full{"Pack", "-c abc >/dev/full", "squeeze: standard output: no space left on device\n"},
        Full{"PackInput", "< abc >/dev/full", "squeeze: standard output: no space left on device\n"},
        Full{"Unpack", "-dc abc.sqz >/dev/full", "squeeze: standard output: no space left on device\n"},
        Full{"Sum", "sum abc >/dev/full", "squeeze: standard output: no space left on device\n"},
        Full{"Device", "-o /dev/full abc", "squeeze: /dev/full: no space left on device\n"},
        Full{"DeviceUnpack", "-d -o /dev/full abc.sqz", "squeeze: /dev/full: no space left on device\n"}),
    [](const auto& p) { return std::string(p.param.Name); });

}  // namespace
