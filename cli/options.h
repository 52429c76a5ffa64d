// Command-line options in the usual form: short options that can be
// grouped (-fv), "-o OUT" or "-oOUT", long options "--output OUT" or
// "--output=OUT", and "--" before operands that begin with a dash. Options
// and operands may come in any order; a lone "-" is an operand.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

struct TOptionRule {
  char Short;  // '\0' when the option has a long name only
  std::string_view Long;
  bool TakesValue;
};

struct TParsedArgs {
  struct TFound {
    std::string_view Long;
    std::string Value;
  };
  std::vector<TFound> Options;
  std::vector<std::string> Operands;

  bool Has(std::string_view name) const;
  // The value of the last occurrence, as with most tools.
  std::optional<std::string> Value(std::string_view name) const;
};

// Parses args (the words after the command's name). On a usage error
// returns nothing and sets error to a message in plain words.
std::optional<TParsedArgs> ParseArgs(std::span<const std::string> args,
                                     std::span<const TOptionRule> rules, std::string& error);

}  // namespace cli
