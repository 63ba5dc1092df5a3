// What the command line asked for, and the commands that carry it out.
//
// main.cpp turns the arguments into Options and hands them to the command
// for the chosen mode; each command lives in its own *_command.cpp and
// returns the process's exit status.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pkunzip/exit_status.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/io/archive_spec.h"

namespace pkunzip {

enum class Mode {
  extract,     // no mode option
  list,        // -v
  short_list,  // -l
  names,       // -1
  comment,     // -z
  test,        // -t
};

// What extraction does with a file that is already there.
enum class Overwrite {
  ask,      // no option: ask on a terminal; without one, skip it with a message
  never,    // -n: never replace, and a skip is no failure
  always,   // -o: replace existing files
  update,   // -u: replace older files, and create new ones
  freshen,  // -f: replace older files, and create none
};

struct Options {
  Mode mode = Mode::extract;
  Overwrite overwrite = Overwrite::ask;
  std::string directory;      // -d DIR: extract into DIR
  bool to_stdout = false;     // -c: extract to standard output
  bool junk_folders = false;  // -j: extract every file into DIR itself
  bool quiet = false;         // -q: only errors and summaries
  bool have_password = false;
  std::string password;              // -s PASSWORD (or -sPASSWORD)
  std::vector<std::string> include;  // -i PATTERN: only members that match one
  std::vector<std::string> exclude;  // -x PATTERN: no member that matches one
  std::vector<std::string> specs;    // archive names, DOS style (wildcards allowed)
};

// Expands each SPEC the DOS way and calls visit() on every archive found, in
// order; visit() returns the archive's exit status (exit_status.h), which is
// added to *run. A SPEC without an extension that finds no NAME.ZIP names
// the file NAME itself when there is one (an archive without an extension,
// such as a self-extractor). A SPEC that finds nothing gets a message on
// standard error, with a hint at -i when it looks like a member's name, and
// adds kExitNoArchive. A segment of a split archive (NAME.z01, NAME.zip.002)
// is visited as its set, under the set's name (NAME.zip, NAME.zip.001), once
// for all the segments of one set that a SPEC matches. *visited (when given)
// counts the visits, *failed (when given) those that returned a status
// other than kExitOk.
void for_each_archive(const std::vector<std::string>& specs,
                      const std::function<int(const ziplib::SpecMatch&)>& visit, RunStatus* run,
                      std::size_t* visited = nullptr, std::size_t* failed = nullptr);

// Opens an archive for a command; when it cannot be read, says why on
// standard error ("pkunzip: SHOWN: why") and returns false with *status set.
bool open_for_command(const ziplib::SpecMatch& match, const std::string& shown,
                      ziplib::OpenedArchive* opened, int* status);

// The archive a SPEC names as it is typed, when expanding it the DOS way
// (with .ZIP added) found nothing: a regular file of exactly that name whose
// last component has no extension and no wildcard.
std::optional<ziplib::SpecMatch> archive_as_given(const std::string& spec);

// What standard output's fate adds to the exit status: kExitOk when all
// that was written arrived, kExitDiskFull when a full disk lost some, else
// kExitWarning (a closed pipe).
int output_status();

// After -t or extraction over more than one archive: "N archives: M OK, K
// with errors" on standard error. Prints nothing for a single archive.
void print_run_summary(std::size_t archives, std::size_t with_errors);

int list_command(const Options& options);        // list_command.cpp
int short_list_command(const Options& options);  // short_list_command.cpp: -l, -1, -z
int test_command(const Options& options);        // test_command.cpp
int extract_command(const Options& options);     // extract_command.cpp

}  // namespace pkunzip
