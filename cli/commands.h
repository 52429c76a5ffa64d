// The commands of the squeeze tool. Each one takes its parsed words and
// returns the exit status: 0 when every file succeeded, 1 when any failed,
// 2 for a usage error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "options.h"

namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Command {
  std::string_view Name;
  std::string_view Summary;  // one line for the tool's own help
  std::span<const OptionRule> Options;
  std::string_view Help;
  int (*Run)(const ParsedArgs& args);
};

std::span<const Command> Commands();

// "squeeze: NAME: CAUSE" on standard error.
void Report(const std::string& name, const std::string& cause);

// Prints a usage error of the command and returns kExitUsage.
int UsageError(std::string_view command, const std::string& message);

// part as a share of whole, "45.3%"; "-" when whole is 0.
std::string Percent(uint64_t part, uint64_t whole);

// What each library result means, in the tool's words.
std::string DescribePackResult(uint8_t result);
std::string DescribeUnpackResult(uint8_t result);

int RunPack(const ParsedArgs& args);
int RunUnpack(const ParsedArgs& args);
int RunTest(const ParsedArgs& args);
int RunInfo(const ParsedArgs& args);
int RunSum(const ParsedArgs& args);

}  // namespace cli
