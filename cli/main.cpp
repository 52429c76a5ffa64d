// squeeze: packs, unpacks, inspects and checks files from the command line
// through the error-returning API of libsqueeze.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "cleanup.h"
#include "commands.h"
#include "files.h"
#include "names.h"

namespace {

constexpr std::string_view kHelpEnd = R"(
Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage
error. A file that fails is named with its cause, and the others are still
worked on.
)";

void PrintToolHelp(std::FILE* to) {
  std::fputs(std::string(cli::DefaultCommand().Help).c_str(), to);
  for (const cli::TCommand& c : cli::Commands())
    std::fprintf(to, "  %-8s %s\n", std::string(c.Name).c_str(), std::string(c.Summary).c_str());
  std::fputs(std::string(kHelpEnd).c_str(), to);
}

const cli::TCommand* FindCommand(std::string_view name) {
  const auto commands = cli::Commands();
  auto it = std::ranges::find_if(commands, [name](const cli::TCommand& c) { return c.Name == name; });
  return it == commands.end() ? nullptr : &*it;
}

int RunCommand(const cli::TCommand& command, const std::vector<std::string>& words) {
  std::string error;
  const auto parsed = cli::ParseArgs(words, command.Options, error);
  if (!parsed) return cli::UsageError(command.Name, error);
  if (parsed->Has("help")) {
    if (command.Name.empty())
      PrintToolHelp(stdout);
    else
      std::fputs(std::string(command.Help).c_str(), stdout);
    return cli::kExitOk;
  }
  if (parsed->Has("version")) {
    std::printf("squeeze %s\n", SQUEEZE_VERSION);
    return cli::kExitOk;
  }
  return command.Run(*parsed);
}

// Output that could not be written is a failure like any other.
int CheckStandardOutput(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  cli::Report("standard output", cli::DescribeErrno(errno));
  return status == cli::kExitOk ? cli::kExitFailed : status;
}

std::string ProgramName(const char* argv0) {
  const std::string path = argv0 == nullptr ? "" : argv0;
  return path.substr(path.find_last_of('/') + 1);
}

int RunHelp(std::span<const std::string> words) {
  if (words.empty()) {
    PrintToolHelp(stdout);
    return cli::kExitOk;
  }
  const cli::TCommand* command = FindCommand(words[0]);
  if (command == nullptr) {
    std::fprintf(stderr, "squeeze: unknown command %s\nTry 'squeeze --help'.\n",
                 cli::QuotedWord(words[0]).c_str());
    return cli::kExitUsage;
  }
  return RunCommand(*command, {"--help"});
}

// Whether the current folder holds an entry of that name, of any kind.
bool IsEntryHere(const std::string& name) {
  struct stat st;
  return fstatat(AT_FDCWD, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int Dispatch(const std::string& program, std::vector<std::string> args) {
  // The links by other names are the gzip-style form with a mode given.
  if (program == "unsqueeze" || program == "sqzcat") {
    args.insert(args.begin(), program == "sqzcat" ? "-dc" : "-d");
    return RunCommand(cli::DefaultCommand(), args);
  }
  const cli::TCommand* command = args.empty() ? nullptr : FindCommand(args[0]);
  if (command == nullptr && (args.empty() || args[0] != "help"))
    return RunCommand(cli::DefaultCommand(), args);
  // A first word that names a command and a file here may mean either
  // (squeeze "$f" in a loop over names reaches a file named sum one day):
  // the command only when a "--" after it says so.
  std::vector<std::string> rest(args.begin() + 1, args.end());
  const auto marker = std::ranges::find(rest, "--");
  if (marker == rest.end() && IsEntryHere(args[0]))
    return cli::UsageError("", args[0] + " is both a command and a file in this folder: write ./" +
                                   args[0] + " or -- " + args[0] + " for the file, " + args[0] +
                                   " -- for the command");
  if (command != nullptr) return RunCommand(*command, rest);
  if (marker != rest.end()) rest.erase(marker);
  return RunHelp(rest);
}

}  // namespace

int main(int argc, char** argv) {
  // Each file's blocks, freed at its end, would otherwise be given back to
  // the system and taken again (and zero-filled) for the next file.
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  cli::InstallSignalCleanup();
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  return CheckStandardOutput(Dispatch(ProgramName(argc > 0 ? argv[0] : nullptr), args));
}
