// pkunzip: lists, tests and extracts ZIP archives.
//
// This file only reads the command line and dispatches to a command; the work
// is in the *_command.cpp files and in ziplib.
#include <cstdio>
#include <string>
#include <vector>

#include "pkunzip/command.h"
#include "pkunzip/exit_status.h"
#include "ziplib/common/command_line.h"
#include "ziplib/io/archive_spec.h"
#include "ziplib/io/output_file.h"
#include "ziplib/io/standard_streams.h"

#ifndef PKUNZIP_VERSION
// Used by --version only when the build does not define PKUNZIP_VERSION itself, for example on the
// compiler's command line.
#define PKUNZIP_VERSION "1.0"
#endif

namespace pkunzip {
namespace {

// The commands this build carries out, one line each. A mode without a line
// here gets the usage text.
struct CommandEntry {
  Mode mode;
  // Gets the whole Options, so one function can serve several modes; what it returns becomes the
  // program's exit status unchanged.
  int (*run)(const Options&);
};
// main() takes the first row whose mode matches. Three modes share short_list_command, which can
// tell them apart only by the mode in the Options it is given.
constexpr CommandEntry kCommands[] = {
    {Mode::list, list_command},        {Mode::short_list, short_list_command},
    {Mode::names, short_list_command}, {Mode::comment, short_list_command},
    {Mode::test, test_command},        {Mode::extract, extract_command},
};

// The text is one literal sent with fputs, not printf, so a percent sign added to it would need no
// doubling.
void print_usage(std::FILE* to) {
  std::fputs(
      "Usage: pkunzip -v ARCHIVE...    list the members of each archive (the form veldor reads)\n"
      "       pkunzip -l ARCHIVE...    list them as unzip -l does, with the archive comment\n"
      "       pkunzip -1 ARCHIVE...    only the members' names, one per line\n"
      "       pkunzip -z ARCHIVE...    only the archive comment\n"
      "       pkunzip -t [-q] [-s PASSWORD] [-i PATTERN] [-x PATTERN] ARCHIVE...\n"
      "                                test the members of each archive\n"
      "       pkunzip [-o|-n|-u|-f] [-j] [-q] [-d DIR] [-c] [-s PASSWORD] [-i PATTERN]\n"
      "               [-x PATTERN] ARCHIVE...\n"
      "                                extract the members below DIR (default: here)\n"
      "       pkunzip -h | --help      show this help\n"
      "       pkunzip --version        show the version\n"
      "\n"
      "  -o          replace existing files (without -o/-n/-u/-f: ask at a terminal)\n"
      "  -n          never replace existing files\n"
      "  -u          replace older files, and extract new ones\n"
      "  -f          replace older files only; extract no new ones\n"
      "  -j          extract every file into DIR itself, without its folders\n"
      "  -c          write the members to standard output\n"
      "  -q          print only errors and summaries\n"
      "  -d DIR      extract below DIR\n"
      "  -i PATTERN  only the members whose name matches PATTERN (may be repeated)\n"
      "  -x PATTERN  not the members whose name matches PATTERN (may be repeated)\n"
      "  -s PASSWORD the password of encrypted members. Other users can see a\n"
      "              command line (ps): leave -s out to be asked for it instead,\n"
      "              without echo, when standard input is a terminal.\n"
      "Options may be clustered (-tq), a value joined to its letter or not (-dDIR,\n"
      "-d DIR), and -- ends the options.\n"
      "\n"
      "ARCHIVE names archives the DOS way: '*' and '?' are wildcards in the\n"
      "last component, a name without an extension gets .ZIP ('*' means every\n"
      "*.ZIP; when NAME.ZIP does not exist, the file NAME itself is tried),\n"
      "and names match without regard to case. Every argument that is not an\n"
      "option names archives, never members. PATTERN is matched against the\n"
      "member's full name inside the archive ('docs/*.txt'), '*' and '?' as\n"
      "wildcards, case ignored. Quote wildcards in a POSIX shell:\n"
      "pkunzip -v '*'   pkunzip -t -i '*.txt' DOCS\n"
      "\n"
      "An archive whose name is longer than DOS allowed (more than 8.3 characters,\n"
      "or other characters than letters, digits, _ - ~) also has a DOS short name,\n"
      "XHHHHH~D.ZIP, made from its own name alone (X its first such character,\n"
      "the rest a hash): backup_2024001.zip is BN56VL~5.ZIP. ARCHIVE matches either\n"
      "name, and -v shows the short name first:\n"
      "Searching ZIP: BN56VL~5.ZIP (backup_2024001.zip)\n"
      "\n"
      "What it reads:\n"
      "  methods     0 Stored, 1 Shrink, 2-5 Reduce 1-4, 6 Implode, 8 Deflate,\n"
      "              9 Deflate64, 12 BZip2, 14 LZMA, 20 and 93 Zstandard, 95 XZ,\n"
      "              98 PPMd (variant I, orders 2-16, 1-256 MiB models)\n"
      "  encryption  traditional PKWARE; WinZip AES (AE-1, AE-2; 128, 192 and\n"
      "              256 bits) over every method above. Not PKWARE's strong\n"
      "              encryption.\n"
      "  sets        one file (also with data in front, and Zip64); split and\n"
      "              spanned sets (NAME.z01 ... NAME.zip, NAME.zip.001 ...) and\n"
      "              the single-segment PK00 form, named by any segment\n"
      "\n"
      "Exit status (as Info-ZIP unzip's): 0 all went well, 1 a warning (a file\n"
      "skipped), 2 a damaged member (CRC error, bad data), 3 a severe error,\n"
      "9 an archive not found or not a ZIP archive, 10 usage, 11 no member matched,\n"
      "50 disk full, 51 the archive is truncated, 80 interrupted, 81 an unsupported\n"
      "method or encryption, 82 a wrong password. The worst one wins.\n",
      to);
}

// These ids tie the rows of kOptions to the cases in parse(). A new option needs all three: an id,
// a row and a case. With a row but no case it would be accepted and do nothing, since ok stays
// true.
enum OptionId {
  kHelp,
  kVersion,
  kList,
  kShortList,
  kNames,
  kComment,
  kTest,
  kToStdout,
  kAlways,
  kNever,
  kUpdate,
  kFreshen,
  kJunk,
  kQuiet,
  kDirectory,
  kPassword,
  kInclude,
  kExclude,
};

// Each row gives the id, the letter ('\0' for none), the long name (nullptr for none) and, as
// true, that the option takes a value. Only -d, -s, -i and -x take one.
const ziplib::OptionSpec kOptions[] = {
    {kHelp, 'h', "help"},
    {kVersion, '\0', "version"},
    {kList, 'v', nullptr},
    {kShortList, 'l', nullptr},
    {kNames, '1', nullptr},
    {kComment, 'z', nullptr},
    {kTest, 't', nullptr},
    {kToStdout, 'c', nullptr},
    {kAlways, 'o', nullptr},
    {kNever, 'n', nullptr},
    {kUpdate, 'u', nullptr},
    {kFreshen, 'f', nullptr},
    {kJunk, 'j', nullptr},
    {kQuiet, 'q', nullptr},
    {kDirectory, 'd', nullptr, true},
    {kPassword, 's', nullptr, true},
    {kInclude, 'i', nullptr, true},
    {kExclude, 'x', nullptr, true},
};

// A word that begins with '-' and is no options is still an archive's name
// when it holds a wildcard or names an archive that is there ("-N*" for an
// archive -N.ZIP, as veldor passes it).
bool names_archive(const std::string& word) {
  // The wildcard test comes first and settles the matter without a look at the disk, so "-N*"
  // counts as an archive name even when nothing matches it.
  return word.find_first_of("*?") != std::string::npos || ziplib::expand_archive_spec(word).ok() ||
         archive_as_given(word).has_value();
}

// Returns false with a message (one line, without the program's name) for
// a bad command line.
bool parse(int argc, char** argv, Options* options, bool* help, bool* version, std::string* error) {
  // argv[0], the program's name, is left out. names_archive is handed over as the judge of words
  // that begin with '-' but are no options.
  const ziplib::CommandLine line = ziplib::parse_command_line(
      kOptions, std::vector<std::string>(argv + 1, argv + argc), names_archive);
  // Nothing has been stored in *options yet at this point; a conflict found later in the loop can
  // leave it partly filled, and main() then gives up without using it.
  if (!line.ok()) {
    *error = line.error;
    return false;
  }
  // Empty means that no such option has been seen yet. The spelling is kept, not just a flag, so
  // that a message can name the option the user typed.
  std::string mode_option;       // the option that chose the mode
  std::string overwrite_option;  // the option that chose what to do with existing files
  std::string member_option;     // the first option that only -t and extraction take
  for (const ziplib::CommandLineItem& item : line.items) {
    // Archive names and options may be mixed freely; the names keep their command-line order.
    if (item.kind == ziplib::CommandLineItem::Kind::operand) {
      options->specs.push_back(item.value);
      continue;
    }
    // The same mode may be given twice, but two different ones conflict: -v -v passes, while -v -t
    // stops at -t with "-t cannot be combined with -v". Testing mode_option first lets the first
    // mode option replace the default mode without a conflict.
    auto set_mode = [&](Mode m) {
      if (!mode_option.empty() && options->mode != m) {
        *error = item.spelling + " cannot be combined with " + mode_option;
        return false;
      }
      options->mode = m;
      mode_option = item.spelling;
      return true;
    };
    // The same rule for -o, -n, -u and -f, kept apart from the mode: -o -o passes, -o -n does not.
    // The mode is not looked at, so these options are also accepted with a listing.
    auto set_overwrite = [&](Overwrite o) {
      if (!overwrite_option.empty() && options->overwrite != o) {
        *error = item.spelling + " cannot be combined with " + overwrite_option;
        return false;
      }
      options->overwrite = o;
      overwrite_option = item.spelling;
      return true;
    };
    // Only notes the option. Whether it fits the mode is decided after the loop, because the mode
    // may come later: -q -v is refused just like -v -q.
    auto member_only = [&] {
      if (member_option.empty()) member_option = item.spelling;
    };
    bool ok = true;
    // The cast back to the enum, with no default case, lets a compiler warn when an OptionId has
    // no case here.
    switch (static_cast<OptionId>(item.id)) {
      // Parsing goes on after -h and --version, so a bad option later on the line still gives a
      // usage error instead of the help.
      case kHelp:
        *help = true;
        break;
      case kVersion:
        *version = true;
        break;
      case kList:
        ok = set_mode(Mode::list);
        break;
      case kShortList:
        ok = set_mode(Mode::short_list);
        break;
      case kNames:
        ok = set_mode(Mode::names);
        break;
      case kComment:
        ok = set_mode(Mode::comment);
        break;
      case kTest:
        ok = set_mode(Mode::test);
        break;
      // -c, -d and -s do not call member_only(), so a listing does not refuse them.
      case kToStdout:
        options->to_stdout = true;
        break;
      case kAlways:
        ok = set_overwrite(Overwrite::always);
        break;
      case kNever:
        ok = set_overwrite(Overwrite::never);
        break;
      case kUpdate:
        ok = set_overwrite(Overwrite::update);
        break;
      case kFreshen:
        ok = set_overwrite(Overwrite::freshen);
        break;
      case kJunk:
        options->junk_folders = true;
        member_only();
        break;
      case kQuiet:
        options->quiet = true;
        member_only();
        break;
      // The last -d wins: with -d A -d B the directory is B.
      case kDirectory:
        options->directory = item.value;
        break;
      case kPassword:
        // -sPASSWORD, as DOS users typed it, or -s PASSWORD.
        options->password = item.value;
        // Kept beside the text because an empty string alone could not tell an empty password from
        // none given.
        options->have_password = true;
        break;
      // Patterns add up instead of replacing each other, and their order is kept for the messages
      // about patterns that matched nothing.
      case kInclude:
        options->include.push_back(item.value);
        member_only();
        break;
      case kExclude:
        options->exclude.push_back(item.value);
        member_only();
        break;
    }
    // The lambda that failed has already filled *error; the first conflict ends the parse.
    if (!ok) return false;
  }
  // The listings show every member, in full: -v is read by programs.
  const bool listing = options->mode != Mode::extract && options->mode != Mode::test;
  // For example, -v -q gives "-q cannot be used with -v, which lists every member".
  if (listing && !member_option.empty()) {
    *error = member_option + " cannot be used with " + mode_option + ", which lists every member";
    return false;
  }
  // The check above lets -j through here, since testing is no listing, so this pair needs a check
  // of its own.
  if (options->mode == Mode::test && options->junk_folders) {
    *error = "-j cannot be used with -t, which writes no files";
    return false;
  }
  return true;
}

// Writes to standard error, so that a program reading the listing from standard output never takes
// the message for part of it. Callers return the result directly as the exit status.
int usage_error(const std::string& what) {
  std::fprintf(stderr, "pkunzip: %s\nTry 'pkunzip -h' for help.\n", what.c_str());
  return kExitUsage;
}

}  // namespace
}  // namespace pkunzip

int main(int argc, char** argv) {
  // Must come before anything is written. In text mode Windows would turn the LF of each CR LF in
  // a listing into another CR LF, and would alter member data sent out by -c.
  ziplib::use_binary_standard_streams();
  using namespace pkunzip;
  Options options;
  bool help = false, version = false;
  std::string error;
  if (!parse(argc, argv, &options, &help, &version, &error)) return usage_error(error);
  // Help goes before the version when both are asked for, and both go before the check for archive
  // names, so neither needs an ARCHIVE.
  if (help) {
    print_usage(stdout);
    // Asked after the text is written, as list_command() asks it after its last flush.
    return output_status();
  }
  if (version) {
    std::printf("pkunzip %s\n", PKUNZIP_VERSION);
    return output_status();
  }
  if (options.specs.empty()) return usage_error("no archive named");
  // Ctrl-C (or a kill) ends the run with 80, as unzip does, and never
  // leaves half a file behind (nor does Ctrl-\); nor may a file size limit
  // end the program half-way.
  ziplib::remove_partial_output_on_signals(kExitInterrupted);
  // The table is searched only after the signal handling is set up, so no command can create a
  // file before that.
  for (const CommandEntry& command : kCommands) {
    if (command.mode == options.mode) return command.run(options);
  }
  // Reached when a mode has no row in kCommands; the run then ends with the usage status instead
  // of quietly doing nothing.
  return usage_error("no command for this mode");
}
