// The frame of the end-to-end tests: runs of the real veldor binary, each
// in its own temporary folder, with stand-in `pkunzip` and `rezip` scripts
// on PATH (the lister prints a listing chosen by the test; both log the
// arguments they get) and COMSPEC pointing at a logging wrapper around
// /bin/sh, so that the exact command lines can be checked.
#ifndef VELDOR_TESTS_END_TO_END_FIXTURE_H
#define VELDOR_TESTS_END_TO_END_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/program_folder.h"
#include "veldor/tests/end_to_end_screen.h"
#include "veldor/tests/process_support.h"

namespace veldor::testing {

inline const char* lister_script = R"(#!/bin/sh
for a in "$@"; do printf '<%s>' "$a"; done >> "$VELDOR_TEST_DIR/pkunzip.log"
echo >> "$VELDOR_TEST_DIR/pkunzip.log"
if [ -f "$VELDOR_TEST_DIR/listing.txt" ]; then cat "$VELDOR_TEST_DIR/listing.txt"; fi
if [ -f "$VELDOR_TEST_DIR/in-lister.sh" ]; then . "$VELDOR_TEST_DIR/in-lister.sh"; fi
)";

inline const char* rezip_script = R"(#!/bin/sh
{ printf '%s:' "$#"; for a in "$@"; do printf '<%s>' "$a"; done; echo; } >> "$VELDOR_TEST_DIR/rezip.log"
echo "rezip ran"
if [ -f "$VELDOR_TEST_DIR/in-rezip.sh" ]; then . "$VELDOR_TEST_DIR/in-rezip.sh"; fi
)";

// The interpreter: logs its arguments, runs the line (the last argument)
// between two optional hooks chosen by the command (before-pkunzip.sh,
// after-pkunzip.sh, after-rezip.sh), and ends with the line's status.
inline const char* comspec_script = R"(#!/bin/sh
{ for a in "$@"; do printf '<%s>' "$a"; done; echo; } >> "$VELDOR_TEST_DIR/comspec.log"
for line; do :; done
case "$line" in
  pkunzip*) command=pkunzip ;;
  rezip*) command=rezip ;;
  *) command=none ;;
esac
if [ -f "$VELDOR_TEST_DIR/before-$command.sh" ]; then . "$VELDOR_TEST_DIR/before-$command.sh"; fi
/bin/sh "$@"
status=$?
if [ -f "$VELDOR_TEST_DIR/after-$command.sh" ]; then . "$VELDOR_TEST_DIR/after-$command.sh"; fi
exit $status
)";

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((dir / "bin").c_str(), 0755);
    write_file(dir / "bin/pkunzip", lister_script, 0755);
    write_file(dir / "bin/rezip", rezip_script, 0755);
    write_file(dir / "bin/logsh", comspec_script, 0755);
  }

  std::vector<std::string> env(bool with_comspec = true) const {
    std::vector<std::string> e = {"PATH=" + (dir / "bin") + ":/usr/bin:/bin",
                                  "VELDOR_TEST_DIR=" + dir.path(), "LC_ALL=C"};
    if (with_comspec) e.push_back("COMSPEC=" + (dir / "bin/logsh"));
    return e;
  }

  ProcessResult veldor(const std::vector<std::string>& args) { return run(args, env()); }

  ProcessResult run(const std::vector<std::string>& args, const std::vector<std::string>& e,
                    bool ignore_sigint = false, const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back(veldor_binary());
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions o;
    o.cwd = work();
    o.env = e;
    if (ignore_sigint) o.ignored_signals = {SIGINT};
    return run_process(argv, o);
  }

  // The folder veldor runs in.
  virtual std::string work() const { return dir.path(); }

  void listing(const std::string& bytes) { write_file(dir / "listing.txt", bytes); }
  void hook(const std::string& name, const std::string& script) { write_file(dir / name, script); }
  std::string log(const std::string& name) const { return read_file(dir / name); }

  TempDir dir;
};

// Runs under a dropped privilege or a private mount; skips when refused.
inline bool can_run(const std::vector<std::string>& argv) {
  ProcessOptions o;
  o.env = {"PATH=/usr/bin:/bin"};
  ProcessResult r = run_process(argv, o);
  return r.exit_code == 0;
}

inline const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534",
                                                   "--regid=65534", "--clear-groups"};

}  // namespace veldor::testing

#endif
