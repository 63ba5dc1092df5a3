#include "veldor/driver/recompression_pass.h"

#include "veldor/driver/listing_scanner.h"
#include "veldor/services/run_end.h"
#include "veldor/services/runtime.h"
#include "veldor/services/shell_runner.h"

namespace veldor {

CommandLine rezip_command(Runtime& rt, std::string_view name) {
  // The name comes from the listing, that is from names on disk: quoted,
  // it can never change what the line does, and rezip gets one argument.
  return {"rezip " + std::string(name) + "*", "rezip " + quoted_word(rt, name) + "*"};
}

void recompression_pass(Runtime& rt, const ScannerState& state) {
  ConsoleWriter& out = rt.console;
  out.print("", Terminator::line_end);  // ends the line of archive names
  out.print_number(static_cast<long>(state.candidate_count()), Terminator::semicolon);
  out.print("Files need to be recompressed", Terminator::line_end);
  for (std::size_t slot = 0; slot < state.candidate_count(); ++slot) {
    const std::string& name = state.candidates[slot];
    // An empty name would make "rezip *", which touches every archive in
    // the folder: it is skipped.
    if (name.empty()) continue;
    out.print(name, Terminator::line_end);
    // Any rezip that fails, or cannot be started, makes the exit code 1.
    if (run_command_line(rt, rezip_command(rt, name)) != CommandEnd::succeeded)
      rt.command_failed = true;
  }
  rt.files.delete_files(listing_file_name);
  end_run(rt);
}

}  // namespace veldor
