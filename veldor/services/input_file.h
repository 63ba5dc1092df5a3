// The item reader: sequential input of comma-separated items, the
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
// blocks come from a BlockSource: the platform's file in a run (see
// file_table.h), a block of memory in tests.
#ifndef VELDOR_SERVICES_INPUT_FILE_H
#define VELDOR_SERVICES_INPUT_FILE_H

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "veldor/services/error_report.h"

namespace veldor {

class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // One read of at most `capacity` bytes: an error number, 0 for success;
  // *got is 0 at the end of the file.
  virtual int read_block(char* buffer, std::size_t capacity, std::size_t* got) = 0;
  // Gives the file back to the system: an error number, 0 for success.
  virtual int close() { return 0; }
};

class InputFile {
 public:
  static constexpr std::size_t block_size = 512;
  static constexpr std::size_t max_item = 32767;

  InputFile(ErrorRaiser& errors, std::unique_ptr<BlockSource> source, std::string name);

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

  ErrorRaiser& errors_;
  std::unique_ptr<BlockSource> source_;
  std::string name_;
  std::array<char, block_size> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool ended_ = false;  // the end of the data has been met: no data remains
  bool open_ = true;
};

}  // namespace veldor

#endif
