// Reading a program's arguments the way getopt(3) and getopt_long(3) do,
// in portable code (Windows has no getopt), for pkunzip and rezip alike.
//
//   -tq          letters clustered: -t, then -q
//   -dDIR -d DIR an option's value joined to its letter, or the next word
//                (whatever that word is, "-x" included)
//   --name       a long option, exactly as spelt (no abbreviations);
//   --name=V     --name V for one that takes a value
//   --           ends the options: every later word is an operand
//   -            alone, an operand (as is every word not beginning with '-')
//
// Options and operands may come in any order. A word that begins with '-'
// and is not wholly options (an unknown letter or long name, a value its
// check refuses, a missing value) is a usage error, unless the program's
// operand_fallback() takes it for an operand: rezip and pkunzip take such a
// word for an archive name when it holds a wildcard or names an existing
// archive ("-N*" for an archive -N.ZIP). Options read from such a word
// before it failed are dropped with it.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace ziplib {

struct OptionSpec {
  int id;                 // what the program calls it
  char letter;            // '\0': no short form
  const char* long_name;  // without "--"; nullptr: no long form
  bool takes_value = false;
  // The value's check: empty when it will do, else why not (without the
  // option's name, which is put in front).
  std::function<std::string(const std::string&)> check_value = nullptr;
};

struct CommandLineItem {
  enum class Kind { option, operand };
  Kind kind = Kind::operand;
  int id = 0;              // an option's OptionSpec::id
  std::string value;       // an option's value; an operand's word
  std::string spelling;    // an option as given ("-d", "--help")
  bool after_end = false;  // an operand that came after "--"
};

struct CommandLine {
  std::vector<CommandLineItem> items;  // in command-line order
  std::string error;                   // a usage error; empty when there is none
  bool ok() const { return error.empty(); }
};

// Reads `args` (the arguments without the program's name). Stops at the
// first usage error, with `error` saying what was wrong in one line
// (control characters of the word shown as '?').
CommandLine parse_command_line(
    std::span<const OptionSpec> options, const std::vector<std::string>& args,
    const std::function<bool(const std::string&)>& operand_fallback = nullptr);

}  // namespace ziplib
