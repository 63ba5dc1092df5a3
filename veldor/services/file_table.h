// The file table: the program's open files by file number (1 to 4), each
// an InputFile over the platform's file, and the operations on names that
// the run needs besides reading: deleting files by a wildcard pattern and
// clearing the name an output redirection is to create. Failures are
// raised as run-time errors through the ErrorRaiser it is given.
#ifndef VELDOR_SERVICES_FILE_TABLE_H
#define VELDOR_SERVICES_FILE_TABLE_H

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "veldor/platform/platform.h"
#include "veldor/services/error_report.h"
#include "veldor/services/input_file.h"

namespace veldor {

class FileTable {
 public:
  static constexpr int max_files = 4;

  FileTable(Platform& platform, ErrorRaiser& errors) : platform_(platform), errors_(errors) {}

  void open_input(const std::string& name, int number, const CallSite& where = CallSite::current());
  // Opens file `number` over a block source of the caller's choosing.
  void open_source(std::unique_ptr<BlockSource> source, const std::string& name, int number,
                   const CallSite& where = CallSite::current());
  bool at_end(int number, const CallSite& where = CallSite::current());
  void read_item(int number, std::string& item, const CallSite& where = CallSite::current());
  // Closing a number that is not open does nothing.
  void close(int number, const CallSite& where = CallSite::current());
  // Closes everything, ignoring errors: the last step before the end.
  void close_all();
  // Deletes every normal file that matches `pattern` (wildcards * and ?).
  void delete_files(const std::string& pattern, const CallSite& where = CallSite::current());
  // Makes way for a file that an output redirection is to create anew:
  // what stands at `name` is removed (an empty file, a symbolic link, a
  // FIFO: the name itself, never what a link leads to), so that nothing is
  // written through a link, into another name of the same file, or into a
  // pipe. A file that is not empty is never destroyed: error 58. A socket
  // or device there is error 75; a folder is left as it is (the
  // redirection then fails and opening the name reports it).
  void clear_for_output(const std::string& name, const CallSite& where = CallSite::current());

 private:
  InputFile& open_file(int number, const CallSite& where);

  Platform& platform_;
  ErrorRaiser& errors_;
  std::array<std::unique_ptr<InputFile>, max_files + 1> slots_;
};

}  // namespace veldor

#endif
