#include "commands.h"

#include <squeeze/squeeze.h>

#include <cstdio>

namespace cli {
namespace {

constexpr OptionRule kHelp{'h', "help", false};
constexpr OptionRule kQuiet{'q', "quiet", false};
constexpr OptionRule kProgress{'\0', "progress", false};

constexpr OptionRule kPackOptions[] = {
    {'o', "output", true}, {'f', "force", false}, {'\0', "rm", false},
    {'v', "verbose", false}, kQuiet, kProgress, kHelp};
constexpr OptionRule kUnpackOptions[] = {
    {'o', "output", true}, {'f', "force", false}, {'\0', "rm", false},
    {'\0', "keep-damaged", false}, {'v', "verbose", false}, kQuiet, kProgress, kHelp};
constexpr OptionRule kTestOptions[] = {kQuiet, kProgress, kHelp};
constexpr OptionRule kInfoOptions[] = {{'\0', "json", false}, kHelp};
constexpr OptionRule kSumOptions[] = {{'\0', "seed", true}, {'\0', "no-invert", false}, kHelp};

constexpr std::string_view kPackHelp = R"(Usage: squeeze pack [OPTION]... FILE...
Packs each FILE into FILE.sqz beside it and keeps FILE.

  -o, --output OUT  write the packed file to OUT (a single FILE only)
  -f, --force       replace an existing output; pack a FILE that already
                    ends in .sqz
      --rm          remove FILE once its packed file has been written and
                    read back correctly
  -v, --verbose     tell the sizes of each file on standard error
  -q, --quiet       no progress line
      --progress    show the progress line even when standard error is
                    not a terminal
  -h, --help        show this help
)";

constexpr std::string_view kUnpackHelp = R"(Usage: squeeze unpack [OPTION]... FILE.sqz...
Unpacks each FILE.sqz into FILE beside it and keeps FILE.sqz. The checksum
stored in FILE.sqz is verified; a file that fails leaves no output behind.

  -o, --output OUT  write the unpacked file to OUT (a single FILE.sqz only;
                    then the name need not end in .sqz)
  -f, --force       replace an existing output
      --rm          remove FILE.sqz once it has been unpacked and verified
      --keep-damaged  keep the output even when its checksum does not match
  -v, --verbose     tell the sizes of each file on standard error
  -q, --quiet       no progress line
      --progress    show the progress line even when standard error is
                    not a terminal
  -h, --help        show this help
)";

constexpr std::string_view kTestHelp = R"(Usage: squeeze test [OPTION]... FILE.sqz...
Unpacks each FILE.sqz into a temporary file, verifies its checksum, reports
"FILE.sqz: OK" or the failure, and removes the temporary file.

  -q, --quiet       report failures only; no progress line
      --progress    show the progress line even when standard error is
                    not a terminal
  -h, --help        show this help
)";

constexpr std::string_view kInfoHelp = R"(Usage: squeeze info [OPTION]... FILE.sqz...
Shows what the header of each packed file holds, without unpacking it:
the original size, the number of distinct byte values, the fill bits, the
stored checksum, the packed size and the packed size as a share of the
original, as aligned columns.

      --json        one JSON object per file and line instead
  -h, --help        show this help
)";

constexpr std::string_view kSumHelp = R"(Usage: squeeze sum [OPTION]... [FILE]...
Prints the checksum that packed files carry, as eight hexadecimal digits,
and the name of each FILE. With no FILE, or when FILE is -, reads standard
input.

      --seed N      start from N instead of 0xFFFFFFFF (decimal, or
                    hexadecimal after 0x)
      --no-invert   leave out the final inversion
  -h, --help        show this help
)";

constexpr Command kCommands[] = {
    {"pack", "pack files into FILE.sqz", kPackOptions, kPackHelp, RunPack},
    {"unpack", "unpack FILE.sqz files", kUnpackOptions, kUnpackHelp, RunUnpack},
    {"info", "show the header of packed files", kInfoOptions, kInfoHelp, RunInfo},
    {"sum", "print file checksums", kSumOptions, kSumHelp, RunSum},
    {"test", "verify packed files", kTestOptions, kTestHelp, RunTest},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

void Report(const std::string& name, const std::string& cause) {
  std::fflush(stdout);
  std::fprintf(stderr, "squeeze: %s: %s\n", name.c_str(), cause.c_str());
}

int UsageError(std::string_view command, const std::string& message) {
  const std::string name(command);
  std::fprintf(stderr, "squeeze %s: %s\nTry 'squeeze %s --help'.\n", name.c_str(),
               message.c_str(), name.c_str());
  return kExitUsage;
}

std::string Percent(uint64_t part, uint64_t whole) {
  if (whole == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

std::string DescribePackResult(uint8_t result) {
  switch (result) {
    case SQUEEZE_PACK_OK: return "packed";
    case SQUEEZE_PACK_SAME_FILE: return "the output is the input itself";
    case SQUEEZE_PACK_SOURCE_CHANGED: return "changed while it was being packed, nothing written";
    default: return "unknown result " + std::to_string(result) + " of the library";
  }
}

std::string DescribeUnpackResult(uint8_t result) {
  switch (result) {
    case SQUEEZE_UNPACK_OK: return "unpacked";
    case SQUEEZE_UNPACK_CHECKSUM_MISMATCH: return "checksum mismatch";
    case SQUEEZE_UNPACK_BAD_MAGIC: return "not a packed file";
    case SQUEEZE_UNPACK_TOO_SHORT: return "too short for a packed file";
    case SQUEEZE_UNPACK_SAME_FILE: return "the output is the input itself";
    default: return "unknown result " + std::to_string(result) + " of the library";
  }
}

}  // namespace cli
