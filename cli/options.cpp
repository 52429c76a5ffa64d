/*
 * ParseArgs walks the words once and records each option under its rule's long name, so Has and
 * Value find it whichever form was typed. The first error ends the parse and drops what was
 * gathered. The recorded names are views of the rules' text, which must therefore outlive the
 * result.
 */
#include "options.h"

#include <algorithm>

#include "names.h"

namespace cli {
namespace {

const TOptionRule* FindShort(std::span<const TOptionRule> rules, char c) {
  auto it = std::ranges::find_if(rules, [c](const TOptionRule& s) { return s.Short == c; });
  return it == rules.end() ? nullptr : &*it;
}

const TOptionRule* FindLong(std::span<const TOptionRule> rules, std::string_view name) {
  auto it = std::ranges::find_if(rules, [name](const TOptionRule& s) { return s.Long == name; });
  return it == rules.end() ? nullptr : &*it;
}

}  // namespace

bool TParsedArgs::Has(std::string_view name) const {
  return std::ranges::any_of(Options, [name](const TFound& f) { return f.Long == name; });
}

// An option that takes no value yields an empty string when present, which differs from the
// nothing returned when it is absent.
std::optional<std::string> TParsedArgs::Value(std::string_view name) const {
  for (auto it = Options.rbegin(); it != Options.rend(); ++it)
    if (it->Long == name) return it->Value;
  return std::nullopt;
}

std::optional<TParsedArgs> ParseArgs(std::span<const std::string> args,
                                     std::span<const TOptionRule> rules, std::string& error) {
  TParsedArgs parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Everything after the marker is an operand, a second "--" included. A "--" that stands where
    // an option's value is due never gets here, as it was consumed as that value.
    if (arg == "--") {
      parsed.Operands.insert(parsed.Operands.end(), args.begin() + i + 1, args.end());
      break;
    }
    // The size test also keeps an empty word from being indexed below.
    if (arg.size() < 2 || arg[0] != '-') {
      parsed.Operands.push_back(arg);
      continue;
    }
    if (arg[1] == '-') {
      const size_t equals = arg.find('=');
      // The first '=' splits the word: --output=a=b has equals at 8, so the name is the 6
      // characters from 2 and the value is a=b.
      const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos
                                                                         : equals - 2);
      const TOptionRule* rule = FindLong(rules, name);
      if (rule == nullptr) {
        error = "unknown option " + QuotedWord("--" + name);
        return std::nullopt;
      }
      if (!rule->TakesValue) {
        // Even an empty value is refused, as in --force= for an option without one.
        if (equals != std::string::npos) {
          error = "option " + QuotedWord("--" + name) + " takes no value";
          return std::nullopt;
        }
        parsed.Options.push_back({rule->Long, {}});
      } else if (equals != std::string::npos) {
        // --output= gives an empty value and does not take the next word.
        parsed.Options.push_back({rule->Long, arg.substr(equals + 1)});
      } else if (i + 1 < args.size()) {
        // The next word is the value even if it begins with a dash; advancing i keeps it from
        // being parsed again.
        parsed.Options.push_back({rule->Long, args[++i]});
      } else {
        error = "option " + QuotedWord("--" + name) + " needs a value";
        return std::nullopt;
      }
      continue;
    }
    for (size_t k = 1; k < arg.size(); ++k) {
      const TOptionRule* rule = FindShort(rules, arg[k]);
      if (rule == nullptr) {
        error = "unknown option " + QuotedWord(std::string("-") + arg[k]);
        return std::nullopt;
      }
      if (!rule->TakesValue) {
        parsed.Options.push_back({rule->Long, {}});
        continue;
      }
      // The rest of the group is the value: -ofv gives o the value fv, and -o=x gives it =x.
      if (k + 1 < arg.size()) {
        parsed.Options.push_back({rule->Long, arg.substr(k + 1)});
      } else if (i + 1 < args.size()) {
        parsed.Options.push_back({rule->Long, args[++i]});
      } else {
        error = "option " + QuotedWord(std::string("-") + arg[k]) + " needs a value";
        return std::nullopt;
      }
      // The value used up the rest of this word or the next one, so no letters of the group
      // remain.
      break;
    }
  }
  return parsed;
}

}  // namespace cli
