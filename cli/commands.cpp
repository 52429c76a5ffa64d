/*
 * Ties command names to their options, help text and run functions, and puts results and errors
 * into words. A file command's run function turns the parsed words into TSettings through
 * ReadSettings; a setting that makes no sense ends there as a usage error, and otherwise the mode
 * sends the settings on to RunList or RunFiles. The tables are constants that live as long as the
 * program, so the spans and references handed out stay valid.
 */
#include "commands.h"

#include <squeeze/squeeze.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "batch.h"
#include "files.h"
#include "names.h"

namespace cli {
namespace {

// A rule holds the short letter, the long name and whether a value follows; '\0' stands for no
// short letter. The long name is also the key that ReadSettings and ModeOf look up, so renaming an
// option here means changing it there too.
constexpr TOptionRule kHelp{'h', "help", false};
constexpr TOptionRule kVersion{'V', "version", false};
constexpr TOptionRule kQuiet{'q', "quiet", false};
constexpr TOptionRule kVerbose{'v', "verbose", false};
constexpr TOptionRule kProgress{'\0', "progress", false};
constexpr TOptionRule kRecursive{'r', "recursive", false};
constexpr TOptionRule kSuffix{'S', "suffix", true};
constexpr TOptionRule kJobs{'j', "jobs", true};
constexpr TOptionRule kThreads{'T', "threads", true};
constexpr TOptionRule kForce{'f', "force", false};
constexpr TOptionRule kOutput{'o', "output", true};
constexpr TOptionRule kStdout{'c', "stdout", false};
constexpr TOptionRule kKeep{'k', "keep", false};
constexpr TOptionRule kRemove{'\0', "rm", false};
constexpr TOptionRule kKeepDamaged{'\0', "keep-damaged", false};
// The levels of other packers; the format has one code.
constexpr TOptionRule kFast{'1', "fast", false};
constexpr TOptionRule kBest{'9', "best", false};
// A macro, because a braced list cannot take in the elements of another array. ReadSettings looks
// up none of these levels, so accepting them changes no setting.
#define SQUEEZE_LEVELS kFast, {'2', "level-2", false}, {'3', "level-3", false}, \
    {'4', "level-4", false}, {'5', "level-5", false}, {'6', "level-6", false},   \
    {'7', "level-7", false}, {'8', "level-8", false}, kBest

// The mode is itself an option here and is known only after parsing, so this table takes the
// options of all four file modes together. An option added to one of the file commands below
// belongs here as well.
constexpr TOptionRule kDefaultOptions[] = {
    {'z', "compress", false}, {'d', "decompress", false}, {'\0', "uncompress", false},
    {'t', "test", false}, {'l', "list", false}, kStdout, kOutput, kKeep, kRemove, kForce,
    kKeepDamaged, kRecursive, kSuffix, kJobs, kThreads, kVerbose, kQuiet, kProgress,
    {'\0', "json", false},
    SQUEEZE_LEVELS, kHelp, kVersion};
// The commands by name have no mode options: the name settles the mode, which reaches ModeOf as
// its fallback.
constexpr TOptionRule kPackOptions[] = {kStdout, kOutput, kKeep, kRemove, kForce, kRecursive,
                                       kSuffix, kJobs, kThreads, kVerbose, kQuiet, kProgress,
                                       SQUEEZE_LEVELS, kHelp, kVersion};
constexpr TOptionRule kUnpackOptions[] = {kStdout, kOutput, kKeep, kRemove, kForce,
                                         kKeepDamaged, kRecursive, kSuffix, kJobs, kThreads,
                                         kVerbose, kQuiet, kProgress, kHelp, kVersion};
// Testing writes no file, so the options about outputs and about removing or keeping the input are
// left out.
constexpr TOptionRule kTestOptions[] = {kRecursive, kSuffix, kJobs, kThreads, kVerbose, kQuiet,
                                       kProgress, kHelp, kVersion};
constexpr TOptionRule kInfoOptions[] = {{'\0', "json", false}, kRecursive, kSuffix, kVerbose,
                                       kHelp, kVersion};
// RunSum gets the parsed words directly and does not go through ReadSettings, so these two options
// have no field in TSettings.
constexpr TOptionRule kSumOptions[] = {{'\0', "seed", true}, {'\0', "no-invert", false}, kHelp,
                                      kVersion};

// The help blocks are macros so that the compiler joins them with the literals around them into
// one string; a constexpr string_view could not be spliced in this way.
#define SQUEEZE_FILE_OPTIONS \
  "  -c, --stdout      write to standard output and keep FILE\n"                       \
  "  -o, --output OUT  write to OUT (a single FILE only); -o - is -c\n"                \
  "  -k, --keep        keep FILE (the default)\n"                                      \
  "      --rm          remove FILE once its output is written and verified\n"          \
  "  -f, --force       replace an existing output; take a FILE that is a link or\n"    \
  "                    has other links\n"                                               \
  "  -r, --recursive   work on the files below each folder FILE\n"                     \
  "  -S, --suffix SUF  the suffix of packed files (default .sqz)\n"                    \
  "  -j, --jobs N      work on N files at once (default: one per processor)\n"         \
  "  -T, --threads N   work on one file with up to N threads; 0 (the default) uses\n" \
  "                    every processor that -j leaves; files under 4 MiB use one\n"  \
  "  -v, --verbose     tell the sizes of each file on standard error\n"                \
  "  -q, --quiet       no progress line\n"                                             \
  "      --progress    show the progress line even when standard error is\n"           \
  "                    not a terminal\n"

#define SQUEEZE_LEVEL_HELP \
  "  -1 ... -9, --fast, --best\n"                                                      \
  "                    accepted for habit's sake; they change nothing, since the\n"    \
  "                    format has a single code\n"

#define SQUEEZE_COMMON_HELP \
  "  -h, --help        show this help\n"                                               \
  "  -V, --version     show the version\n"

// The text ends in a colon because the list of commands is not part of it: their names and
// one-line summaries are in kCommands.
constexpr std::string_view kDefaultHelp =
    "Usage: squeeze [OPTION]... [FILE]...\n"
    "Packs each FILE into FILE.sqz beside it and keeps FILE, or with -d unpacks\n"
    "each FILE.sqz into FILE, with a static Huffman code. With no FILE, or when\n"
    "FILE is -, reads standard input and writes standard output.\n"
    "\n"
    "  -z, --compress    pack (the default)\n"
    "  -d, --decompress, --uncompress\n"
    "                    unpack and verify the stored checksum\n"
    "  -t, --test        verify packed files, writing nothing\n"
    "  -l, --list        show what the header of each packed file holds\n"
    "      --json        with -l: one JSON object per file and line\n"
    SQUEEZE_FILE_OPTIONS
    "      --keep-damaged  with -d: keep the output of a checksum mismatch, or of\n"
    "                    damage after a packed file\n"
    SQUEEZE_LEVEL_HELP
    SQUEEZE_COMMON_HELP
    "\n"
    "Examples:\n"
    "  squeeze notes.txt              writes notes.txt.sqz\n"
    "  squeeze -d notes.txt.sqz       writes notes.txt\n"
    "  tar cf - dir | squeeze > dir.tar.sqz\n"
    "  squeeze -dc dir.tar.sqz | tar xf -\n"
    "  squeeze -r -j 8 docs           packs every file below docs\n"
    "\n"
    "Run as unsqueeze the program acts as squeeze -d, and as sqzcat as squeeze -dc.\n"
    "\n"
    "The same work as commands (each has its own help: squeeze COMMAND --help):\n";

constexpr std::string_view kPackHelp =
    "Usage: squeeze pack [OPTION]... [FILE]...\n"
    "Packs each FILE into FILE.sqz beside it and keeps FILE (as squeeze FILE).\n"
    "With no FILE, or when FILE is -, packs standard input to standard output.\n"
    "A FILE that already ends in .sqz is packed only with -f or -o.\n"
    "\n"
    SQUEEZE_FILE_OPTIONS
    SQUEEZE_LEVEL_HELP
    SQUEEZE_COMMON_HELP;

// Leaves out the level block, in step with kUnpackOptions, which has no levels. The help text and
// the option table are separate, so a change to one needs the same change to the other.
constexpr std::string_view kUnpackHelp =
    "Usage: squeeze unpack [OPTION]... [FILE.sqz]...\n"
    "Unpacks each FILE.sqz into FILE beside it and keeps FILE.sqz (as squeeze -d).\n"
    "The checksum stored in FILE.sqz is verified; a file that fails leaves no\n"
    "output behind. With no FILE, or when FILE is -, unpacks standard input to\n"
    "standard output.\n"
    "\n"
    SQUEEZE_FILE_OPTIONS
    "      --keep-damaged  keep the output even when its checksum does not match,\n"
    "                    or when damage follows a packed file\n"
    SQUEEZE_COMMON_HELP;

// Spells out its options instead of using SQUEEZE_FILE_OPTIONS, since that block also lists -c,
// -o, -k, --rm and -f, which kTestOptions does not have.
constexpr std::string_view kTestHelp =
    "Usage: squeeze test [OPTION]... [FILE.sqz]...\n"
    "Unpacks each FILE.sqz into nothing, verifies its checksum and reports\n"
    "\"FILE.sqz: OK\" or the failure (as squeeze -t); it writes no file. With no\n"
    "FILE, or when FILE is -, tests standard input.\n"
    "\n"
    "  -r, --recursive   test the files ending in the suffix below each folder\n"
    "  -S, --suffix SUF  the suffix of packed files (default .sqz)\n"
    "  -j, --jobs N      test N files at once (default: one per processor)\n"
    "  -T, --threads N   accepted as for packing; a file is tested on one thread\n"
    "  -v, --verbose     tell what -r skips\n"
    "  -q, --quiet       report failures only; no progress line\n"
    "      --progress    show the progress line even when standard error is\n"
    "                    not a terminal\n"
    SQUEEZE_COMMON_HELP;

constexpr std::string_view kInfoHelp =
    "Usage: squeeze info [OPTION]... FILE.sqz...\n"
    "Shows what the header of each packed file holds, without unpacking it\n"
    "(as squeeze -l): the original size, the number of distinct byte values,\n"
    "the fill bits, the stored checksum, the packed size and the packed size as\n"
    "a share of the original, as aligned columns, a row for each packed file of\n"
    "a stream (packed files one after the other). Where a byte value occurred\n"
    "2^23 times or more, the header cannot tell whether its count was scaled\n"
    "down to fit, and the original size and ratio show as unknown.\n"
    "\n"
    "      --json        one JSON object per file and line instead\n"
    "  -r, --recursive   the files ending in the suffix below each folder FILE\n"
    "  -S, --suffix SUF  the suffix of packed files (default .sqz)\n"
    "  -v, --verbose     tell what -r skips\n"
    SQUEEZE_COMMON_HELP;

constexpr std::string_view kSumHelp =
    "Usage: squeeze sum [OPTION]... [FILE]...\n"
    "Prints the checksum that packed files carry, as eight hexadecimal digits,\n"
    "and the name of each FILE. With no FILE, or when FILE is -, reads standard\n"
    "input.\n"
    "\n"
    "      --seed N      start from N instead of 0xFFFFFFFF (decimal, or\n"
    "                    hexadecimal after 0x)\n"
    "      --no-invert   leave out the final inversion\n"
    SQUEEZE_COMMON_HELP;

// A number of jobs from 1 to kMostJobs.
constexpr unsigned long kMostJobs = 256;

// A count from `least` to kMostJobs.
std::optional<unsigned> ParseCount(const std::string& text, unsigned long least) {
  // strtoul would skip leading blanks and take a sign, turning "-1" into a huge number, so the
  // first character must be a digit.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  // Text left over, as in "8x", is refused. A number too large for strtoul comes back as ULONG_MAX
  // and fails the upper limit, so no check of errno is needed, and the value fits an unsigned in
  // the cast below.
  if (*end != '\0' || value < least || value > kMostJobs) return std::nullopt;
  return static_cast<unsigned>(value);
}

// The order of these checks decides, not the order of the words on the command line: -z -d
// unpacks, and -d -t tests. The fallback counts only when no mode option is given.
TMode ModeOf(const TParsedArgs& args, TMode fallback) {
  if (args.Has("list")) return TMode::List;
  if (args.Has("test")) return TMode::Test;
  if (args.Has("decompress") || args.Has("uncompress")) return TMode::Unpack;
  if (args.Has("compress")) return TMode::Pack;
  return fallback;
}

// The settings, or a usage error's message.
std::optional<TSettings> ReadSettings(const TParsedArgs& args, TMode mode, std::string& error) {
  TSettings s;
  s.Mode = ModeOf(args, mode);
  s.Output = args.Value("output");
  // An absent -o is an empty optional, which never equals "-", so this needs no check of its own.
  s.ToStdout = args.Has("stdout") || s.Output == "-";
  // "-c -o -" names standard output twice and passes; "-c -o x" names two different outputs and is
  // refused.
  if (args.Has("stdout") && s.Output && *s.Output != "-") {
    error = "-c writes to standard output: -o cannot name another output";
    return std::nullopt;
  }
  s.Force = args.Has("force");
  s.RemoveInput = args.Has("rm");
  s.KeepDamaged = args.Has("keep-damaged");
  s.Verbose = args.Has("verbose");
  s.Quiet = args.Has("quiet");
  s.Recursive = args.Has("recursive");
  s.Json = args.Has("json");
  if (args.Has("progress")) s.Progress = TProgressMode::Always;
  // Comes after the check for --progress, so that -q wins when both are given.
  if (s.Quiet) s.Progress = TProgressMode::Never;
  // The default is set first and replaced only by a valid -j. It is at least 1, as
  // UsableProcessors gives no less.
  s.Jobs = UsableProcessors();
  if (const auto jobs = args.Value("jobs")) {
    const std::optional<unsigned> parsed = ParseCount(*jobs, 1);
    if (!parsed) {
      error = "-j needs a number of jobs from 1 to " + std::to_string(kMostJobs);
      return std::nullopt;
    }
    s.Jobs = *parsed;
  }
  if (const auto threads = args.Value("threads")) {
    // Unlike -j, this takes 0, which asks for the default explicitly: every processor that the
    // jobs leave.
    const std::optional<unsigned> parsed = ParseCount(*threads, 0);
    if (!parsed) {
      error = "-T needs a number of threads from 0 to " + std::to_string(kMostJobs);
      return std::nullopt;
    }
    s.Threads = *parsed;
  }
  if (const auto suffix = args.Value("suffix")) {
    // With an empty suffix, the packed name would be the name of FILE itself.
    if (suffix->empty()) {
      error = "-S needs a suffix that is not empty";
      return std::nullopt;
    }
    // A slash would move the packed name into another folder instead of beside FILE.
    if (suffix->find('/') != std::string::npos) {
      error = "-S needs a suffix without a slash";
      return std::nullopt;
    }
    s.Suffix = *suffix;
  }
  return s;
}

// TCommand::Run is a plain function pointer and can carry no mode along, so the mode is a template
// argument and each file command gets a function of its own.
template <TMode kMode>
int RunMode(const TParsedArgs& args) {
  std::string error;
  const std::optional<TSettings> s = ReadSettings(args, kMode, error);
  // The name must be the one in kCommands, since UsageError builds the "squeeze NAME --help" hint
  // from it; hence "info" for the List mode.
  constexpr std::string_view kName = kMode == TMode::Pack     ? "pack"
                                     : kMode == TMode::Unpack ? "unpack"
                                     : kMode == TMode::Test   ? "test"
                                                              : "info";
  if (!s) return UsageError(kName, error);
  return kMode == TMode::List ? RunList(*s, args, kName) : RunFiles(*s, args, kName);
}

// Here the mode comes from the settings, as the options may have changed it from Pack. The empty
// name makes a usage error point to "squeeze --help".
int RunDefault(const TParsedArgs& args) {
  std::string error;
  const std::optional<TSettings> s = ReadSettings(args, TMode::Pack, error);
  if (!s) return UsageError("", error);
  return s->Mode == TMode::List ? RunList(*s, args, "") : RunFiles(*s, args, "");
}

// A new command needs its row here, with its option table, help text and run function. RunMode
// serves the rows that work through TSettings.
constexpr TCommand kCommands[] = {
    {"pack", "pack files into FILE.sqz (squeeze FILE)", kPackOptions, kPackHelp,
     RunMode<TMode::Pack>},
    {"unpack", "unpack FILE.sqz files (squeeze -d)", kUnpackOptions, kUnpackHelp,
     RunMode<TMode::Unpack>},
    {"info", "show the header of packed files (squeeze -l)", kInfoOptions, kInfoHelp,
     RunMode<TMode::List>},
    {"sum", "print file checksums", kSumOptions, kSumHelp, RunSum},
    {"test", "verify packed files (squeeze -t)", kTestOptions, kTestHelp, RunMode<TMode::Test>},
};

constexpr TCommand kDefault{"", "", kDefaultOptions, kDefaultHelp, RunDefault};

}  // namespace

std::span<const TCommand> Commands() { return kCommands; }
const TCommand& DefaultCommand() { return kDefault; }

// Writes at once, while the lines in a TFileReport wait for their file's turn; called from within
// a worker's job, it would break the order of the files. The flush keeps earlier standard output
// ahead of this line.
void Report(const std::string& name, const std::string& cause) {
  std::fflush(stdout);
  std::fprintf(stderr, "squeeze: %s: %s\n", ShownName(name).c_str(), cause.c_str());
}

// With "pack" the message starts with "squeeze pack:" and the hint reads "Try 'squeeze pack
// --help'". The view is copied into a string because fprintf needs a terminating zero.
int UsageError(std::string_view command, const std::string& message) {
  const std::string name = command.empty() ? "squeeze" : "squeeze " + std::string(command);
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", name.c_str(), message.c_str(), name.c_str());
  return kExitUsage;
}

// The share may exceed 100: 12 of 10 gives "120.0%". Even the largest 64-bit part over a whole of
// 1 takes 25 characters, so the buffer is large enough.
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
    // to_string takes the uint8_t as an int, so a code of 7 shows as "7" and not as a control
    // character.
    default: return "unknown result " + std::to_string(result) + " of the library";
  }
}

std::string DescribeUnpackResult(uint8_t result) {
  switch (result) {
    case SQUEEZE_UNPACK_OK: return "unpacked";
    case SQUEEZE_UNPACK_CHECKSUM_MISMATCH: return "checksum mismatch";
    // DescribeCutHeader returns this same wording for a file that does not start with the magic,
    // so both ways of finding a foreign file read alike.
    case SQUEEZE_UNPACK_BAD_MAGIC: return "not a packed file";
    case SQUEEZE_UNPACK_TOO_SHORT: return "too short for a packed file";
    case SQUEEZE_UNPACK_SAME_FILE: return "the output is the input itself";
    default: return "unknown result " + std::to_string(result) + " of the library";
  }
}

// Goes from the most telling source to the least: the system's error, then the library's text,
// then the bare number. With system_error 0 and no text, error 100 becomes "error 100". The result
// is a string of its own and does not depend on the status afterwards.
std::string DescribeStatus(const squeeze_status& status) {
  if (status.system_error != 0) return DescribeErrno(status.system_error);
  if (status.text != nullptr && *status.text != '\0') return status.text;
  return "error " + std::to_string(status.error);
}

namespace {

// Whether the bytes of the regular file fd at `offset` begin with the magic.
bool MagicAt(int fd, uint64_t offset) {
  // Initialised character by character, so there is no terminating zero and sizeof is exactly the
  // 4 bytes to compare.
  static constexpr char kMagic[] = {'K', 'W', 'Z', '!'};
  char start[sizeof kMagic];
  // pread leaves the file position where it was, so a reader of the same descriptor is not
  // disturbed. A failed read (-1) or fewer than 4 bytes counts as no magic, and the comparison
  // then does not look at the unfilled buffer.
  return pread(fd, start, sizeof start, static_cast<off_t>(offset)) ==
             static_cast<ssize_t>(sizeof start) &&
         std::memcmp(start, kMagic, sizeof kMagic) == 0;
}

}  // namespace

// Expects that the caller already found the header cut short, and only tells which kind of file it
// is. A file holding just "KWZ" counts as not packed, since all four bytes must match.
std::string DescribeCutHeader(int fd) {
  if (MagicAt(fd, 0)) return "damaged: the file ends inside its symbol table";
  return DescribeUnpackResult(SQUEEZE_UNPACK_BAD_MAGIC);
}

std::string DescribeDamageAfterPacked(int fd, bool regular, uint64_t offset, bool cutHeader) {
  const std::string at = std::to_string(offset);
  // The order of the checks matters: the bytes are read only for a regular file, as pread fails on
  // a pipe. If a packed file of 500 bytes is followed by the magic and a cut table, the message
  // names offset 500; without the magic there, the general message below gives the same offset.
  if (cutHeader && regular && MagicAt(fd, offset))
    return "damaged: the packed file at offset " + at + " ends inside its symbol table";
  return "damaged: the bytes from offset " + at + " on do not begin another packed file";
}

}  // namespace cli
