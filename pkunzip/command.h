// What the command line asked for, and the commands that carry it out.
//
// main.cpp turns the arguments into Options and hands them to the command
// for the chosen mode; each command lives in its own *_command.cpp and
// returns the process's exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ziplib/io/archive_spec.h"

namespace pkunzip {

enum class Mode {
  extract,  // no mode option
  list,     // -v
  test,     // -t
};

struct Options {
  Mode mode = Mode::extract;
  bool overwrite = false;  // -o: replace existing files
  std::string directory;   // -d DIR: extract into DIR
  bool to_stdout = false;  // -c: extract to standard output
  bool have_password = false;
  std::string password;            // -s PASSWORD (or -sPASSWORD)
  std::vector<std::string> specs;  // archive names, DOS style (wildcards allowed)
};

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // some archive could not be handled
inline constexpr int kExitUsage = 2;   // bad command line

// Expands each SPEC the DOS way and calls visit() on every archive found, in
// order. A SPEC that finds nothing gets a message on standard error. True when
// every SPEC found archives and every visit() returned true.
bool for_each_archive(const std::vector<std::string>& specs,
                      const std::function<bool(const ziplib::SpecMatch&)>& visit);

int list_command(const Options& options);     // list_command.cpp
int test_command(const Options& options);     // test_command.cpp
int extract_command(const Options& options);  // extract_command.cpp

}  // namespace pkunzip
