// veldor: finds the ZIP archives in which no member is imploded and has each
// of them recompressed. The run is one straight pass:
//
//   1. banner, then the command tail; without one, the usage line and end;
//   2. a private folder for the short-name index is offered to the
//      commands (Platform::offer_short_name_index);
//   3. the lister writes a verbose listing of the named archives into the
//      listing file, listing_file_name (its output redirected by the
//      interpreter, into a file made anew: whatever stood at the name is
//      removed first);
//   4. the listing scanner reads it back and collects the candidates;
//   5. the recompression pass runs `rezip NAME*` for each and ends the run.
#include <new>
#include <string>

#include "veldor/driver/listing_scanner.h"
#include "veldor/driver/recompression_pass.h"
#include "veldor/services/command_tail.h"
#include "veldor/services/error_report.h"
#include "veldor/services/run_end.h"
#include "veldor/services/runtime.h"
#include "veldor/services/shell_runner.h"

namespace {

using veldor::Terminator;

[[noreturn]] void run_sequence(veldor::Runtime& rt, veldor::ScannerState& state) {
  veldor::ConsoleWriter& out = rt.console;
  out.print("VELDOR 1.0", Terminator::line_end);
  out.print("Written for the veldor tool chain, December 2026", Terminator::line_end);
  if (veldor::command_tail(rt).empty()) {
    out.print("Usage-VELDOR [filespec] ex. (VELDOR *) Process all zipped files.",
              Terminator::line_end);
    veldor::end_run(rt);
  }
  out.print("Working...Listing all files", Terminator::line_end);
  // The tail's words reach the lister as they stand: quoted, they can never
  // be syntax (an unquoted `veldor *` in a folder of hostile names).
  const std::string tail = veldor::command_tail(rt);
  const std::string redirection = std::string(" >") + veldor::listing_file_name;
  veldor::CommandLine lister{"pkunzip -v " + tail + redirection,
                             "pkunzip -v " + veldor::quoted_words(rt, tail) + redirection};
  veldor::check_command_line(rt, lister.line);
  // A folder of the run's own for the short names the lister shows, so that
  // each rezip finds its archive without reading the whole folder; without
  // it everything works as well, only slower.
  rt.platform.offer_short_name_index();
  rt.files.clear_for_output(veldor::listing_file_name);
  // The lister's own success is not tested: whatever the listing file holds
  // afterwards is read. Only a lister that could not be started at all
  // shows in the exit code.
  if (veldor::run_command_line(rt, lister) == veldor::CommandEnd::not_started)
    rt.command_failed = true;
  out.print("Reading files and checking for optimum compression", Terminator::line_end);
  veldor::scan_listing(rt, state);
  veldor::recompression_pass(rt, state);
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  auto platform = veldor::make_system_platform(argc, argv, envp);
  platform->break_off();
  veldor::Runtime rt(*platform);
  veldor::ScannerState state;
  try {
    run_sequence(rt, state);
  } catch (const std::bad_alloc&) {
    // Text storage ran out (the candidate list is the only thing that grows).
    veldor::raise_error(rt, veldor::err_out_of_string_space, veldor::CallSite::current());
  }
}
