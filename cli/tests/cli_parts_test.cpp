// The parts of the tool that need no child process: option parsing and
// the words for the library's results.
#include <gtest/gtest.h>
#include <squeeze/squeeze.h>

#include <set>

#include "commands.h"
#include "options.h"
#include "test_support.h"

namespace {

using cli::OptionRule;
using cli::ParseArgs;

constexpr OptionRule kRules[] = {
    {'o', "output", true}, {'f', "force", false}, {'v', "verbose", false}, {'\0', "rm", false}};

struct ParseCase {
  std::vector<std::string> Words;
  std::vector<std::pair<std::string, std::string>> Options;
  std::vector<std::string> Operands;
};

TEST(ParseArgs, AcceptsTheUsualForms) {
  const ParseCase cases[] = {
      {{"a", "b"}, {}, {"a", "b"}},
      {{"-fv", "a"}, {{"force", ""}, {"verbose", ""}}, {"a"}},
      {{"-oOUT", "a"}, {{"output", "OUT"}}, {"a"}},
      {{"-fo", "OUT", "a"}, {{"force", ""}, {"output", "OUT"}}, {"a"}},
      {{"a", "--output", "OUT"}, {{"output", "OUT"}}, {"a"}},
      {{"--output=x=y", "a"}, {{"output", "x=y"}}, {"a"}},
      {{"--rm", "--", "-f", "--rm"}, {{"rm", ""}}, {"-f", "--rm"}},
      {{"-", "-o", "-"}, {{"output", "-"}}, {"-"}},
  };
  for (const ParseCase& c : cases) {
    std::string error;
    const auto parsed = ParseArgs(c.Words, kRules, error);
    ASSERT_TRUE(parsed.has_value()) << error;
    std::vector<std::pair<std::string, std::string>> options;
    for (const auto& found : parsed->Options) options.emplace_back(found.Long, found.Value);
    EXPECT_EQ(options, c.Options) << c.Words[0];
    EXPECT_EQ(parsed->Operands, c.Operands) << c.Words[0];
  }
}

TEST(ParseArgs, RefusesWhatItDoesNotKnow) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-x"}, "unknown option '-x'"},
      {{"-fx"}, "unknown option '-x'"},
      {{"--outpt", "a"}, "unknown option '--outpt'"},
      {{"-o"}, "option '-o' needs a value"},
      {{"--output"}, "option '--output' needs a value"},
      {{"--rm=1"}, "option '--rm' takes no value"},
  };
  for (const auto& [words, message] : cases) {
    std::string error;
    EXPECT_FALSE(ParseArgs(words, kRules, error).has_value()) << words[0];
    EXPECT_EQ(error, message);
  }
}

TEST(ParseArgs, TheLastValueCounts) {
  std::string error;
  const auto parsed = ParseArgs(std::vector<std::string>{"-o", "a", "-o", "b"}, kRules, error);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->Value("output"), "b");
  EXPECT_FALSE(parsed->Value("force").has_value());
}

TEST(ResultWords, EveryResultOfTheLibraryHasItsOwn) {
  std::set<std::string> unpack;
  for (uint8_t r = SQUEEZE_UNPACK_OK; r <= SQUEEZE_UNPACK_SAME_FILE; ++r)
    unpack.insert(cli::DescribeUnpackResult(r));
  EXPECT_EQ(unpack.size(), 5u);
  EXPECT_EQ(cli::DescribeUnpackResult(SQUEEZE_UNPACK_BAD_MAGIC), "not a packed file");
  EXPECT_EQ(cli::DescribeUnpackResult(SQUEEZE_UNPACK_CHECKSUM_MISMATCH), "checksum mismatch");
  // A source that changes while packing cannot be arranged from outside a
  // child process; its words are checked here.
  EXPECT_EQ(cli::DescribePackResult(SQUEEZE_PACK_SOURCE_CHANGED),
            "changed while it was being packed, nothing written");
  EXPECT_EQ(cli::DescribePackResult(SQUEEZE_PACK_SAME_FILE), "the output is the input itself");
  EXPECT_EQ(cli::DescribeUnpackResult(9), "unknown result 9 of the library");
}

}  // namespace
