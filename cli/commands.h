// The commands of the squeeze tool. Each one takes its parsed words and
// returns the exit status: 0 when every file succeeded, 1 when any failed,
// 2 for a usage error.
//
// The tool takes the forms that gzip users have in their fingers (squeeze
// FILE, squeeze -d FILE.sqz, -c, -t, -l ...) and, beside them, commands by
// name (squeeze pack FILE); both forms reach the same work.
#pragma once

#include <squeeze/api.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "progress.h"
#include "walk.h"

namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct TCommand {
  std::string_view Name;     // empty for the gzip-style form
  std::string_view Summary;  // one line for the tool's own help
  std::span<const TOptionRule> Options;
  std::string_view Help;
  int (*Run)(const TParsedArgs& args);
};

// The commands by name.
std::span<const TCommand> Commands();
// The gzip-style form: squeeze [OPTION]... [FILE]...
const TCommand& DefaultCommand();

enum class TMode { Pack, Unpack, Test, List };

// What the options of a file command ask for.
struct TSettings {
  TMode Mode = TMode::Pack;
  std::optional<std::string> Output;  // -o; "-" is standard output
  bool ToStdout = false;              // -c, or -o -
  bool Force = false;
  bool RemoveInput = false;
  bool KeepDamaged = false;
  bool Verbose = false;
  bool Quiet = false;
  bool Recursive = false;
  bool Json = false;
  TProgressMode Progress = TProgressMode::Auto;
  std::string Suffix = ".sqz";
  unsigned Jobs = 1;
  unsigned Threads = 0;  // -T: 0 for every processor that the jobs leave
};

// "squeeze: NAME: CAUSE" on standard error, the name shown as ShownName
// shows it.
void Report(const std::string& name, const std::string& cause);

// Prints a usage error of the command and returns kExitUsage.
int UsageError(std::string_view command, const std::string& message);

// part as a share of whole, "45.3%"; "-" when whole is 0.
std::string Percent(uint64_t part, uint64_t whole);

// What each library result means, in the tool's words.
std::string DescribePackResult(uint8_t result);
std::string DescribeUnpackResult(uint8_t result);

// The error number of a packed file that ends inside its header or table.
inline constexpr uint32_t kErrorEndsInsideHeader = 100;
// The error number of a write that the system cut short.
inline constexpr uint32_t kErrorShortWrite = 101;

// The cause of a failed call: the system's words for the system's error
// ("file too large" for a file-size limit), else the library's.
std::string DescribeStatus(const squeeze_status& status);

// What a packed file that ends inside its header or table is, told from
// its first bytes (read at offset 0 from the open file fd, which must be a
// regular file): a damaged packed file when it starts with the magic, else
// not a packed file at all.
std::string DescribeCutHeader(int fd);

// What the bytes from `offset` on are that follow a packed file and do not
// begin another whole one: damage, told as bytes that are no packed file
// or, where cutHeader (the read ended inside a header or table) and fd is
// a regular file whose bytes there start with the magic, as a packed file
// that ends inside its symbol table.
std::string DescribeDamageAfterPacked(int fd, bool regular, uint64_t offset, bool cutHeader);

// The files the operands name: "-" (or no operand, unless standard input
// is a terminal) is standard input; under -r a folder is the files below
// it that the mode works on. Nothing after a usage error, which it prints.
std::optional<std::vector<TWorkItem>> ExpandOperands(const TSettings& settings,
                                                     const TParsedArgs& args,
                                                     std::string_view command);

// Packs, unpacks or tests the operands as the settings say.
int RunFiles(const TSettings& settings, const TParsedArgs& args, std::string_view command);
// The table of `info` and -l, over the operands.
int RunList(const TSettings& settings, const TParsedArgs& args, std::string_view command);
int RunSum(const TParsedArgs& args);

}  // namespace cli
