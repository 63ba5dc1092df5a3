// pkunzip: lists, tests and extracts ZIP archives.
//
// This file only reads the command line and dispatches to a command; the work
// is in the *_command.cpp files and in ziplib.
#include <cstdio>
#include <cstring>
#include <string>

#include "pkunzip/command.h"
#include "ziplib/io/standard_streams.h"

#ifndef PKUNZIP_VERSION
#define PKUNZIP_VERSION "1.0"
#endif

namespace pkunzip {
namespace {

// The commands this build carries out, one line each. A mode without a line
// here gets the usage text.
struct CommandEntry {
  Mode mode;
  int (*run)(const Options&);
};
constexpr CommandEntry kCommands[] = {
    {Mode::list, list_command},
    {Mode::test, test_command},
    {Mode::extract, extract_command},
};

void print_usage(std::FILE* to) {
  std::fputs(
      "Usage: pkunzip -v ARCHIVE...    list the members of each archive\n"
      "       pkunzip -t [-q] [-s PASSWORD] [-i PATTERN] [-x PATTERN] ARCHIVE...\n"
      "                                test the members of each archive\n"
      "       pkunzip [-o|-n|-u|-f] [-j] [-q] [-d DIR] [-c] [-s PASSWORD] [-i PATTERN] [-x "
      "PATTERN]\n"
      "               ARCHIVE...       extract the members below DIR (default: here)\n"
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
      "  -i PATTERN  only the members whose name matches PATTERN (may be repeated)\n"
      "  -x PATTERN  not the members whose name matches PATTERN (may be repeated)\n"
      "  -s PASSWORD the password of encrypted members. Other users can see a\n"
      "              command line (ps): leave -s out to be asked for it instead,\n"
      "              without echo, when standard input is a terminal.\n"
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
      "Exit status: 0 all went well, 1 an archive or member failed, 2 usage.\n",
      to);
}

// Returns false with a message for a bad command line.
bool parse(int argc, char** argv, Options* options, bool* help, bool* version) {
  bool mode_seen = false;
  auto set_mode = [&](Mode m, const char* arg) {
    if (mode_seen && options->mode != m) {
      std::fprintf(stderr, "pkunzip: %s cannot be combined with another mode option\n", arg);
      return false;
    }
    options->mode = m;
    mode_seen = true;
    return true;
  };
  // An option's argument: the next word.
  auto value = [&](int* i, const char* what, std::string* out) {
    if (*i + 1 == argc) {
      std::fprintf(stderr, "pkunzip: %s needs %s\n", argv[*i], what);
      return false;
    }
    *out = argv[++*i];
    return true;
  };
  bool options_end = false;
  const char* member_option = nullptr;  // the first option that only -t and extraction take
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (options_end || arg[0] != '-' || arg[1] == '\0') {
      options->specs.push_back(arg);
    } else if (std::strcmp(arg, "--") == 0) {
      options_end = true;
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      *help = true;
    } else if (std::strcmp(arg, "--version") == 0) {
      *version = true;
    } else if (std::strcmp(arg, "-v") == 0) {
      if (!set_mode(Mode::list, arg)) return false;
    } else if (std::strcmp(arg, "-t") == 0) {
      if (!set_mode(Mode::test, arg)) return false;
    } else if (std::strcmp(arg, "-o") == 0) {
      options->overwrite = Overwrite::always;
    } else if (std::strcmp(arg, "-n") == 0) {
      options->overwrite = Overwrite::never;
    } else if (std::strcmp(arg, "-u") == 0) {
      options->overwrite = Overwrite::update;
    } else if (std::strcmp(arg, "-f") == 0) {
      options->overwrite = Overwrite::freshen;
    } else if (std::strcmp(arg, "-c") == 0) {
      options->to_stdout = true;
    } else if (std::strcmp(arg, "-j") == 0) {
      options->junk_folders = true;
      if (!member_option) member_option = "-j";
    } else if (std::strcmp(arg, "-q") == 0) {
      options->quiet = true;
      if (!member_option) member_option = "-q";
    } else if (std::strcmp(arg, "-i") == 0 || std::strcmp(arg, "-x") == 0) {
      std::string pattern;
      if (!value(&i, "a pattern", &pattern)) return false;
      (arg[1] == 'i' ? options->include : options->exclude).push_back(pattern);
      if (!member_option) member_option = arg[1] == 'i' ? "-i" : "-x";
    } else if (std::strcmp(arg, "-d") == 0) {
      if (!value(&i, "a folder", &options->directory)) return false;
    } else if (std::strncmp(arg, "-s", 2) == 0) {
      // -sPASSWORD, as DOS users typed it, or -s PASSWORD.
      if (arg[2] != '\0') {
        options->password = arg + 2;
      } else if (!value(&i, "a password", &options->password)) {
        return false;
      }
      options->have_password = true;
    } else {
      std::fprintf(stderr, "pkunzip: unknown option %s\n", arg);
      return false;
    }
  }
  // The listing is read by programs: it always shows every member, in full.
  if (options->mode == Mode::list && member_option) {
    std::fprintf(stderr, "pkunzip: %s cannot be used with -v, which lists every member\n",
                 member_option);
    return false;
  }
  if (options->mode == Mode::test && options->junk_folders) {
    std::fputs("pkunzip: -j cannot be used with -t, which writes no files\n", stderr);
    return false;
  }
  return true;
}

}  // namespace
}  // namespace pkunzip

int main(int argc, char** argv) {
  ziplib::use_binary_standard_streams();
  using namespace pkunzip;
  Options options;
  bool help = false, version = false;
  if (!parse(argc, argv, &options, &help, &version)) {
    print_usage(stderr);
    return kExitUsage;
  }
  if (help) {
    print_usage(stdout);
    return ziplib::standard_output_ok("pkunzip") ? kExitOk : kExitFailed;
  }
  if (version) {
    std::printf("pkunzip %s\n", PKUNZIP_VERSION);
    return ziplib::standard_output_ok("pkunzip") ? kExitOk : kExitFailed;
  }
  for (const CommandEntry& command : kCommands) {
    if (command.mode != options.mode) continue;
    if (options.specs.empty()) {
      std::fputs("pkunzip: no archive named\n", stderr);
      print_usage(stderr);
      return kExitUsage;
    }
    return command.run(options);
  }
  print_usage(stderr);
  return kExitUsage;
}
