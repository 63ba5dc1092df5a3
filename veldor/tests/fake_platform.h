// A platform for tests and the fuzzer: output recorded in a string, files
// held in memory, children recorded instead of started, and an exit that
// throws, so that a whole run can be watched in-process. Words are quoted
// as the POSIX platform quotes them.
#ifndef VELDOR_TESTS_FAKE_PLATFORM_H
#define VELDOR_TESTS_FAKE_PLATFORM_H

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "veldor/platform/error_number.h"
#include "veldor/platform/platform.h"
#include "veldor/platform/posix_quoting.h"
#include "ziplib/common/short_name_variable.h"

namespace veldor::testing {

// Thrown by FakePlatform::exit: the end of a run in a test.
struct ExitCalled {
  int code;
};

class FakePlatform : public Platform {
 public:
  bool console = false;        // standard output is a terminal
  bool input_console = false;  // standard input is a terminal
  int width = 80;
  bool cursor_known = false;  // console_cursor() can tell where the cursor is
  int cursor_column = 0;
  bool cursor_last_row = false;
  std::string output;
  int flushes = 0;
  int key_waits = 0;
  bool break_is_off = false;
  std::vector<std::string> args;
  std::vector<std::string> env;
  // Children run: the interpreter path and the line.
  std::vector<std::pair<std::string, std::string>> runs;
  std::function<int(const std::string& path, const std::string& text)> on_run;
  // How each command ends; all succeed when unset.
  std::function<CommandEnd(const std::string& text)> end_of;
  std::map<std::string, std::string> files;
  // Names that are something other than a regular file (a regular file is
  // any name in `files`); removed names are recorded in `removed`.
  std::map<std::string, EntryKind> entries;
  std::map<std::string, int> remove_errors;  // name -> error number of remove_entry
  std::vector<std::string> removed;
  std::map<std::string, int> open_errors;    // name -> error number of open
  std::map<std::string, int> delete_errors;  // name -> error number of delete
  int read_error = 0;                        // returned by every read when set
  std::size_t read_step = 512;               // at most this much per read
  int reads = 0;
  int closes = 0;
  int index_offers = 0;  // calls of offer_short_name_index()

  bool stdout_is_console() override { return console; }
  bool stdin_is_console() override { return input_console; }
  int console_width() override { return width; }
  bool console_cursor(int* column, bool* last_row) override {
    *column = cursor_column;
    *last_row = cursor_last_row;
    return cursor_known;
  }
  void write(std::string_view bytes) override { output.append(bytes); }
  void flush() override { ++flushes; }
  void wait_for_key() override { ++key_waits; }
  std::vector<std::string> arguments() override { return args; }
  std::vector<std::string> environment() override { return env; }
  void break_off() override { break_is_off = true; }
  int run_interpreter(const std::string& path, const std::string& text, CommandEnd* end) override {
    runs.emplace_back(path, text);
    *end = end_of ? end_of(text) : CommandEnd::succeeded;
    return on_run ? on_run(path, text) : 0;
  }
  std::string quote_word(std::string_view word) override { return posix::shell_word(word); }
  std::string quote_words(std::string_view text) override { return posix::shell_words(text); }
  [[noreturn]] void exit(int code) override { throw ExitCalled{code}; }
  bool offer_short_name_index() override {
    ++index_offers;
    env.push_back(std::string(ziplib::kShortNameIndexVariable) + "=/tmp/veldor-fake/" +
                  ziplib::kShortNameIndexFile);
    return true;
  }

  int open_read(const std::string& name, int* handle) override {
    if (auto e = open_errors.find(name); e != open_errors.end()) return e->second;
    auto f = files.find(name);
    if (f == files.end()) return err_file_not_found;
    handles_.push_back({f->second, 0});
    *handle = static_cast<int>(handles_.size()) - 1;
    return 0;
  }
  int read(int handle, char* buffer, std::size_t capacity, std::size_t* got) override {
    ++reads;
    if (read_error) return read_error;
    auto& [data, offset] = handles_.at(static_cast<std::size_t>(handle));
    std::size_t n = std::min({capacity, read_step, data.size() - offset});
    std::memcpy(buffer, data.data() + offset, n);
    offset += n;
    *got = n;
    return 0;
  }
  int close(int) override {
    ++closes;
    return 0;
  }
  int list_normal_files(const std::string& directory, std::vector<std::string>* names) override {
    for (const auto& [name, data] : files) {
      if (name.compare(0, directory.size(), directory) != 0) continue;
      std::string rest = name.substr(directory.size());
      if (rest.find('/') == std::string::npos) names->push_back(rest);
    }
    return 0;
  }
  int delete_file(const std::string& name) override {
    if (auto e = delete_errors.find(name); e != delete_errors.end()) return e->second;
    if (files.erase(name) == 0) return err_file_not_found;
    deleted.push_back(name);
    return 0;
  }
  std::vector<std::string> deleted;
  int entry_kind(const std::string& name, EntryKind* kind, std::uint64_t* size) override {
    *size = 0;
    if (auto e = entries.find(name); e != entries.end()) {
      *kind = e->second;
    } else if (auto f = files.find(name); f != files.end()) {
      *kind = EntryKind::regular;
      *size = f->second.size();
    } else {
      *kind = EntryKind::none;
    }
    return 0;
  }
  int remove_entry(const std::string& name) override {
    if (auto e = remove_errors.find(name); e != remove_errors.end()) return e->second;
    if (files.erase(name) + entries.erase(name) > 0) removed.push_back(name);
    return 0;
  }

 private:
  std::vector<std::pair<std::string, std::size_t>> handles_;
};

}  // namespace veldor::testing

#endif
