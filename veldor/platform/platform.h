// The operating system as veldor sees it: a console, a command line, an
// environment, a command interpreter to start children with, and a handful
// of file operations. Everything above this interface (driver and services)
// is free of system headers; platform_posix.cpp is the one implementation
// for Linux, and a port to another system is one more file like it.
//
// Operations that can fail return an ErrorNumber (error_number.h; 0 for
// success) instead of a system error code: the mapping from the system's
// codes to veldor's numbers is the platform's business, because only the
// platform knows what its codes mean. The caller raises the run-time error.
#ifndef VELDOR_PLATFORM_PLATFORM_H
#define VELDOR_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "veldor/platform/error_number.h"

namespace veldor {

// What stands at a name, seen without following a symbolic link.
enum class EntryKind { none, regular, directory, symbolic_link, fifo, socket, device, other };

// How a command the interpreter was given ended.
enum class CommandEnd {
  succeeded,
  failed,       // it ran and ended with a failure status (or by a signal)
  not_started,  // the interpreter could not start it: not found or not runnable
};

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Console --------------------------------------------------------
  // Whether standard output / standard input is the console (a terminal).
  virtual bool stdout_is_console() = 0;
  virtual bool stdin_is_console() = 0;
  // Column count of the console's display; 0 when it cannot be found.
  virtual int console_width() = 0;
  // Where the console's cursor stands: its column, and whether it is on the
  // last row. False when the system cannot read it back (a terminal).
  virtual bool console_cursor(int* column, bool* last_row) = 0;
  // Writes bytes to standard output (buffered); errors are ignored.
  virtual void write(std::string_view bytes) = 0;
  // Pushes everything written so far out to standard output.
  virtual void flush() = 0;
  // The key prompt's wait: a short pause, keys typed so far discarded, then
  // one key read without echo, the terminal's mode restored afterwards.
  virtual void wait_for_key() = 0;

  // --- Process --------------------------------------------------------
  // The words after the program's name, as the system handed them over.
  virtual std::vector<std::string> arguments() = 0;
  // The environment, one "NAME=value" entry per element, in order.
  virtual std::vector<std::string> environment() = 0;
  // Switches the break key (SIGINT) off for this process; children still
  // get the setting found at start.
  virtual void break_off() = 0;
  // Starts the interpreter at `path` on the command line `text` and waits
  // for it to end. Returns 0 when it was started, with *end telling how the
  // command ended; err_out_of_memory when the interpreter could not be
  // started for lack of memory, err_illegal_function_call when it could not
  // be started for any other reason. The interpreter runs without globbing,
  // and its output redirections never truncate or write through to an
  // existing file: they create a new one or fail.
  virtual int run_interpreter(const std::string& path, const std::string& text,
                              CommandEnd* end) = 0;
  // The interpreter's spelling of `word` as one argument that reaches the
  // program exactly as it stands, whatever it holds.
  virtual std::string quote_word(std::string_view word) = 0;
  // The interpreter's spelling of `text` as the words it holds (runs of
  // characters other than space and tab), each reaching the program as one
  // argument exactly as it stands, the wildcards * and ? included; the
  // blanks between them stay.
  virtual std::string quote_words(std::string_view text) = 0;
  // Ends the process. Never returns.
  [[noreturn]] virtual void exit(int code) = 0;
  // Makes a private folder (the user's alone, under the system's folder for
  // temporary files) and names the short-name index in it to the commands
  // started from now on, in their environment
  // (ziplib/common/short_name_variable.h). The folder and what it holds go
  // when the process ends through exit() or by a signal that ends it. False,
  // and the commands' environment left as it was, when the folder cannot be
  // made.
  virtual bool offer_short_name_index() = 0;

  // --- Files ----------------------------------------------------------
  // Opens the file `name` read-only, without following a symbolic link in
  // its last component and without waiting on a FIFO: anything but a
  // regular file is refused (err_path_file_access; a link that leads
  // nowhere is err_file_not_found, one that leads in a circle
  // err_path_not_found). On success stores a handle in *handle.
  virtual int open_read(const std::string& name, int* handle) = 0;
  // One system read of at most `capacity` bytes; *got = 0 at the end.
  virtual int read(int handle, char* buffer, std::size_t capacity, std::size_t* got) = 0;
  virtual int close(int handle) = 0;
  // The names of the normal files (no directories, devices or hidden
  // files) in `directory` ("" for the current one).
  virtual int list_normal_files(const std::string& directory, std::vector<std::string>* names) = 0;
  // Deletes one normal file; err_file_not_found when there is no normal
  // file of that name.
  virtual int delete_file(const std::string& name) = 0;
  // What stands at `name`, its link not followed; EntryKind::none (and 0)
  // when nothing does. *size is the size in bytes of a regular file, 0 for
  // anything else.
  virtual int entry_kind(const std::string& name, EntryKind* kind, std::uint64_t* size) = 0;
  // Removes the name itself (a file, a link, a FIFO; never what a link
  // leads to, never a folder); 0 as well when it is already gone.
  virtual int remove_entry(const std::string& name) = 0;
};

// The platform of the system veldor was built for, over the process's
// arguments and environment. Start-up state (the break setting and the
// signal mask children get) is recorded here.
std::unique_ptr<Platform> make_system_platform(int argc, char** argv, char** envp);

}  // namespace veldor

#endif
