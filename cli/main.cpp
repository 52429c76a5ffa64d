// squeeze: packs, unpacks, inspects and checks files from the command line
// through the error-returning API of libsqueeze.
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cleanup.h"
#include "commands.h"
#include "files.h"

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

int Dispatch(const std::string& program, std::vector<std::string> args) {
  // The links by other names are the gzip-style form with a mode given.
  if (program == "unsqueeze" || program == "sqzcat") {
    args.insert(args.begin(), program == "sqzcat" ? "-dc" : "-d");
    return RunCommand(cli::DefaultCommand(), args);
  }
  if (!args.empty() && args[0] == "help") {
    if (args.size() == 1) {
      PrintToolHelp(stdout);
      return cli::kExitOk;
    }
    const cli::TCommand* command = FindCommand(args[1]);
    if (command == nullptr) {
      std::fprintf(stderr, "squeeze: unknown command '%s'\nTry 'squeeze --help'.\n", args[1].c_str());
      return cli::kExitUsage;
    }
    return RunCommand(*command, {"--help"});
  }
  if (!args.empty())
    if (const cli::TCommand* command = FindCommand(args[0]))
      return RunCommand(*command, {args.begin() + 1, args.end()});
  return RunCommand(cli::DefaultCommand(), args);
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
