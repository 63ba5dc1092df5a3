#include "ziplib/common/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ziplib {
namespace {

enum Id { kTest = 1, kQuiet, kDir, kPassword, kMethod, kHelp, kLong };

const OptionSpec kOptions[] = {
    {kTest, 't', nullptr},
    {kQuiet, 'q', "quiet"},
    {kDir, 'd', nullptr, true},
    {kPassword, 's', nullptr, true},
    {kMethod, 'm', "method", true,
     [](const std::string& v) { return v == "deflate" ? std::string() : "unknown method " + v; }},
    {kHelp, 'h', "help"},
    {kLong, '\0', "drop-attributes"},
};

// The items as one line of text: options as "-X=value" by their spelling
// and id, operands as "[word]" ("[--word]" after "--"), or "error: ...".
std::string read(const std::vector<std::string>& args,
                 const std::function<bool(const std::string&)>& fallback = nullptr) {
  CommandLine c = parse_command_line(kOptions, args, fallback);
  if (!c.ok()) return "error: " + c.error;
  std::string out;
  for (const CommandLineItem& item : c.items) {
    if (!out.empty()) out += ' ';
    if (item.kind == CommandLineItem::Kind::operand) {
      out += std::string("[") + (item.after_end ? "--" : "") + item.value + "]";
    } else {
      out += item.spelling + "#" + std::to_string(item.id);
      if (!item.value.empty()) out += "=" + item.value;
    }
  }
  return out;
}

TEST(CommandLine, ReadsOptionsTheGetoptWay) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{}, ""},
      {{"-t", "a.zip"}, "-t#1 [a.zip]"},
      {{"-tq", "a.zip"}, "-t#1 -q#2 [a.zip]"},
      {{"a.zip", "-qt"}, "[a.zip] -q#2 -t#1"},
      {{"-dout", "a"}, "-d#3=out [a]"},
      {{"-d", "out", "a"}, "-d#3=out [a]"},
      {{"-tdout"}, "-t#1 -d#3=out"},
      {{"-td", "out"}, "-t#1 -d#3=out"},
      // A value is the next word, whatever it is.
      {{"-d", "-t"}, "-d#3=-t"},
      {{"-s", "--"}, "-s#4=--"},
      {{"-spass word"}, "-s#4=pass word"},
      {{"-sq"}, "-s#4=q"},
      {{"-mdeflate"}, "-m#5=deflate"},
      {{"-m", "deflate"}, "-m#5=deflate"},
      {{"--method=deflate"}, "--method#5=deflate"},
      {{"--method", "deflate"}, "--method#5=deflate"},
      {{"--quiet", "--drop-attributes"}, "--quiet#2 --drop-attributes#7"},
      {{"--", "-t", "--", "-"}, "[---t] [----] [---]"},
      {{"-", "-t"}, "[-] -t#1"},
      {{"-q", "--", "-dx"}, "-q#2 [---dx]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read(c.args), c.expected) << ::testing::PrintToString(c.args);
}

TEST(CommandLine, RefusesWhatIsNoOption) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{"-k"}, "error: unknown option -k"},
      {{"-tk", "a"}, "error: unknown option -k (in -tk)"},
      {{"--dry-run", "a"}, "error: unknown option --dry-run"},
      // No abbreviations: --qu is not --quiet.
      {{"--qu"}, "error: unknown option --qu"},
      {{"--quiet=yes"}, "error: option --quiet takes no value (in --quiet=yes)"},
      {{"-d"}, "error: option -d needs a value"},
      {{"-td"}, "error: option -d needs a value"},
      {{"-mzstd"}, "error: -m: unknown method zstd"},
      {{"-m", "zstd"}, "error: -m: unknown method zstd"},
      // A control character in a word stays out of the message.
      {{"-\x1b[2J"}, "error: unknown option -? (in -?[2J)"},
      // Stops at the first error.
      {{"-k", "-j"}, "error: unknown option -k"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read(c.args), c.expected) << ::testing::PrintToString(c.args);
}

// Words that are no options are names when the program says so, and
// nothing read from such a word stays; a value of the next word that its
// option refused is never taken for a name.
TEST(CommandLine, AWordThatIsNoOptionsMayBeAName) {
  auto wildcard = [](const std::string& word) {
    return word.find_first_of("*?") != std::string::npos;
  };
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{"-t*"}, "[-t*]"},
      {{"-q", "-T?ST*", "-t"}, "-q#2 [-T?ST*] -t#1"},
      {{"-m*"}, "[-m*]"},
      {{"--x*"}, "[--x*]"},
      {{"-m", "x*"}, "error: -m: unknown method x*"},
      // Wholly options: options, even with a wildcard in a value.
      {{"-s*"}, "-s#4=*"},
      {{"-tk"}, "error: unknown option -k (in -tk)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read(c.args, wildcard), c.expected) << ::testing::PrintToString(c.args);
}

}  // namespace
}  // namespace ziplib
