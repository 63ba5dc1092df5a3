// The listing file reader: sequential input of comma-separated items, the
// way the lister's output was read on the original system. Its rules decide
// what the listing scanner sees as an item's first character:
//
//  * The data ends at the physical end of the file or at the first Ctrl-Z
//    (0x1A), whichever comes first; nothing after a Ctrl-Z is read.
//  * Leading spaces are skipped. A double quote then starts a quoted item,
//    which runs to the next double quote across line ends.
//  * An unquoted item ends at a comma or a CR (a directly following LF is
//    taken with the CR), or at the end of the data. NULs and LFs are dropped
//    wherever they stand, and a CR that directly follows dropped LFs is
//    dropped too: with LF-only line ends, lines run together.
//  * The value loses its leading blanks, tabs and LFs and its trailing
//    spaces (trailing tabs stay).
//  * Reading when no data remains is error 62, and so is reaching the end of
//    the data while skipping the leading spaces: blanks after the last line
//    end make the end-of-file test say "more" and the read then fail.
//  * An item longer than 32,767 characters is error 5.
//
// The file is read through a 512-byte buffer, one read per block. The
// blocks come from a BlockSource: the platform's file in a run, a block of
// memory in tests and in the fuzzer.
#ifndef VELDOR_SERVICES_LISTING_FILE_READER_H
#define VELDOR_SERVICES_LISTING_FILE_READER_H

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "veldor/services/error_report.h"

namespace veldor {

struct Runtime;

class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // One read of at most `capacity` bytes: an error number, 0 for success;
  // *got is 0 at the end of the file.
  virtual int read_block(char* buffer, std::size_t capacity, std::size_t* got) = 0;
  // Gives the file back to the system: an error number, 0 for success.
  virtual int close() { return 0; }
};

// A block of memory read in pieces of at most `step` bytes per read.
class MemoryBlockSource : public BlockSource {
 public:
  explicit MemoryBlockSource(std::string_view data, std::size_t step = 512)
      : data_(data), step_(step ? step : 1) {}
  int read_block(char* buffer, std::size_t capacity, std::size_t* got) override;
  int reads() const { return reads_; }

 private:
  std::string_view data_;
  std::size_t step_;
  std::size_t offset_ = 0;
  int reads_ = 0;
};

class InputFile {
 public:
  static constexpr std::size_t block_size = 512;
  static constexpr std::size_t max_item = 32767;

  InputFile(Runtime& rt, std::unique_ptr<BlockSource> source, std::string name);

  // The end-of-file test: true when no data remains. Looks at the next
  // character without taking it.
  bool at_end(const CallSite& where);
  // Reads the next item into `item` (its old contents are replaced).
  void read_item(std::string& item, const CallSite& where);
  // Closes the underlying file once; returns the close's error number.
  int close();

  bool is_open() const { return open_; }
  const std::string& name() const { return name_; }

 private:
  int peek(const CallSite& where);
  bool refill(const CallSite& where);
  void append(std::string& item, const char* bytes, std::size_t n, const CallSite& where);
  void read_quoted(std::string& item, const CallSite& where);
  void read_unquoted(std::string& item, const CallSite& where);

  Runtime& rt_;
  std::unique_ptr<BlockSource> source_;
  std::string name_;
  std::array<char, block_size> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool ended_ = false;  // the end of the data has been met: no data remains
  bool open_ = true;
};

// The program's open files by file number (1 to 4).
class FileTable {
 public:
  static constexpr int max_files = 4;

  explicit FileTable(Runtime& rt) : rt_(rt) {}

  void open_input(const std::string& name, int number,
                  const CallSite& where = CallSite::current());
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
  // what stands at `name` is removed (a file, a symbolic link, a FIFO: the
  // name itself, never what a link leads to), so that nothing is written
  // through a link, into another name of the same file, or into a pipe. A
  // socket or device there is error 75; a folder is left as it is (the
  // redirection then fails and opening the name reports it).
  void clear_for_output(const std::string& name, const CallSite& where = CallSite::current());

 private:
  InputFile& open_file(int number, const CallSite& where);

  Runtime& rt_;
  std::array<std::unique_ptr<InputFile>, max_files + 1> slots_;
};

// Wildcard match of one name: * any run of characters, ? any one. A leading
// "." in the name is matched only by a "." in the pattern: such files are
// hidden.
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace veldor

#endif
