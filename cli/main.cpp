// squeeze: packs, unpacks, inspects and checks files from the command line
// through the exports of libsqueeze and libchecksum.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "files.h"

namespace {

constexpr std::string_view kUsage = R"(Usage: squeeze COMMAND [OPTION]... FILE...
Packs and unpacks single files with a static Huffman code.

Commands:
)";

constexpr std::string_view kUsageEnd = R"(
Each command has its own help: squeeze COMMAND --help.
  -h, --help        show this help
  -V, --version     show the version

Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage
error. A failure of the library itself ends the tool with the library's
message and error number.
)";

void PrintToolHelp(std::FILE* to) {
  std::fputs(std::string(kUsage).c_str(), to);
  for (const cli::Command& c : cli::Commands())
    std::fprintf(to, "  %-8s %s\n", std::string(c.Name).c_str(), std::string(c.Summary).c_str());
  std::fputs(std::string(kUsageEnd).c_str(), to);
}

const cli::Command* FindCommand(std::string_view name) {
  const auto commands = cli::Commands();
  auto it = std::ranges::find_if(commands, [name](const cli::Command& c) { return c.Name == name; });
  return it == commands.end() ? nullptr : &*it;
}

int RunCommand(const cli::Command& command, const std::vector<std::string>& words) {
  std::string error;
  const auto parsed = cli::ParseArgs(words, command.Options, error);
  if (!parsed) return cli::UsageError(command.Name, error);
  if (parsed->Has("help")) {
    std::fputs(std::string(command.Help).c_str(), stdout);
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

int Dispatch(const std::vector<std::string>& args) {
  if (args.empty()) {
    PrintToolHelp(stderr);
    return cli::kExitUsage;
  }
  const std::string& first = args[0];
  if (first == "-h" || first == "--help" || (first == "help" && args.size() == 1)) {
    PrintToolHelp(stdout);
    return cli::kExitOk;
  }
  if (first == "-V" || first == "--version") {
    std::printf("squeeze %s\n", SQUEEZE_VERSION);
    return cli::kExitOk;
  }
  // "squeeze help COMMAND" is "squeeze COMMAND --help".
  const bool help = first == "help";
  const std::string& name = help ? args[1] : first;
  const cli::Command* command = FindCommand(name);
  if (command == nullptr) {
    std::fprintf(stderr, "squeeze: unknown command '%s'\nTry 'squeeze --help'.\n", name.c_str());
    return cli::kExitUsage;
  }
  if (help) return RunCommand(*command, {"--help"});
  return RunCommand(*command, {args.begin() + 1, args.end()});
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  return CheckStandardOutput(Dispatch(args));
}
