// The run-wide state of the services: the platform, the console writer,
// the console flags and the table of open files. One exists per run; the
// driver and every service reach the system only through it.
#ifndef VELDOR_SERVICES_RUNTIME_H
#define VELDOR_SERVICES_RUNTIME_H

#include "veldor/platform/platform.h"
#include "veldor/services/console_writer.h"
#include "veldor/services/error_report.h"
#include "veldor/services/file_table.h"

namespace veldor {

struct Runtime final : ErrorRaiser {
  explicit Runtime(Platform& p)
      : platform(p),
        console(p),
        stdout_console(p.stdout_is_console()),
        stdin_console(p.stdin_is_console()),
        files(p, *this) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The file table's failures end the run with the error report.
  [[noreturn]] void raise(int number, const CallSite& where) override {
    raise_error(*this, number, where);
  }

  Platform& platform;
  ConsoleWriter console;
  bool stdout_console;
  bool stdin_console;
  FileTable files;
  // A command given to the interpreter failed in a way that counts (see
  // end_run): a normal end then exits with 1.
  bool command_failed = false;
};

}  // namespace veldor

#endif
