#include "veldor/services/input_file.h"

#include <cstring>

namespace veldor {

namespace {

constexpr unsigned char ctrl_z = 0x1A;

// Bytes that end or interrupt the plain copying of an unquoted item.
struct SpecialBytes {
  bool unquoted[256] = {};
  bool quoted[256] = {};
  constexpr SpecialBytes() {
    for (unsigned char c : {0x00, 0x0A, 0x0D, 0x1A, int(',')}) unquoted[c] = true;
    for (unsigned char c : {0x00, 0x1A, int('"')}) quoted[c] = true;
  }
};
constexpr SpecialBytes special;

}  // namespace

InputFile::InputFile(ErrorRaiser& errors, std::unique_ptr<BlockSource> source, std::string name)
    : errors_(errors), source_(std::move(source)), name_(std::move(name)) {}

int InputFile::close() {
  if (!open_) return 0;
  open_ = false;
  ended_ = true;
  return source_->close();
}

bool InputFile::refill(const CallSite& where) {
  if (ended_) return false;
  std::size_t got = 0;
  int error = source_->read_block(buffer_.data(), buffer_.size(), &got);
  if (error != 0) errors_.raise(error, where);
  if (got == 0) {
    ended_ = true;
    return false;
  }
  pos_ = 0;
  len_ = got;
  return true;
}

// The next character, not taken; -1 at the end of the data. Meeting a
// Ctrl-Z ends the data for good.
int InputFile::peek(const CallSite& where) {
  if (ended_) return -1;
  if (pos_ == len_ && !refill(where)) return -1;
  unsigned char c = static_cast<unsigned char>(buffer_[pos_]);
  if (c == ctrl_z) {
    ended_ = true;
    return -1;
  }
  return c;
}

bool InputFile::at_end(const CallSite& where) { return peek(where) < 0; }

void InputFile::append(std::string& item, const char* bytes, std::size_t n, const CallSite& where) {
  if (item.size() + n > max_item) errors_.raise(err_illegal_function_call, where);
  item.append(bytes, n);
}

void InputFile::read_item(std::string& item, const CallSite& where) {
  if (ended_) errors_.raise(err_input_past_end, where);
  int c;
  while ((c = peek(where)) == ' ') ++pos_;
  if (c < 0) errors_.raise(err_input_past_end, where);
  item.clear();
  if (c == '"') {
    ++pos_;
    read_quoted(item, where);
  } else {
    read_unquoted(item, where);
  }
}

void InputFile::read_quoted(std::string& item, const CallSite& where) {
  // Everything up to the closing quote belongs to the item, line ends too.
  for (;;) {
    if (pos_ == len_ && !refill(where)) return;  // no closing quote: the end ends it
    const char* start = buffer_.data() + pos_;
    const char* end = buffer_.data() + len_;
    const char* p = start;
    while (p < end && !special.quoted[static_cast<unsigned char>(*p)]) ++p;
    if (p > start) append(item, start, static_cast<std::size_t>(p - start), where);
    pos_ += static_cast<std::size_t>(p - start);
    if (p == end) continue;
    unsigned char ch = static_cast<unsigned char>(*p);
    if (ch == ctrl_z) {
      ended_ = true;
      return;
    }
    ++pos_;
    if (ch == '"') break;
    // A NUL is dropped here as in an unquoted item: a name never holds one.
  }
  // After the closing quote: spaces, then a comma or a line end is taken.
  int c;
  while ((c = peek(where)) == ' ') ++pos_;
  if (c == ',') {
    ++pos_;
  } else if (c == '\r') {
    ++pos_;
    if (peek(where) == '\n') ++pos_;
  }
}

void InputFile::read_unquoted(std::string& item, const CallSite& where) {
  bool after_lf = false;  // the last byte taken was a dropped LF (NULs aside)
  for (;;) {
    if (pos_ == len_ && !refill(where)) break;
    const char* start = buffer_.data() + pos_;
    const char* end = buffer_.data() + len_;
    const char* p = start;
    while (p < end && !special.unquoted[static_cast<unsigned char>(*p)]) ++p;
    if (p > start) {
      append(item, start, static_cast<std::size_t>(p - start), where);
      pos_ += static_cast<std::size_t>(p - start);
      after_lf = false;
      if (p == end) continue;
    }
    unsigned char ch = static_cast<unsigned char>(*p);
    if (ch == ctrl_z) {
      ended_ = true;
      break;
    }
    ++pos_;
    if (ch == 0) continue;
    if (ch == '\n') {
      after_lf = true;
      continue;
    }
    if (ch == ',') break;
    // A CR: dropped when it follows dropped LFs, else it ends the item and
    // takes a directly following LF with it.
    if (after_lf) {
      after_lf = false;
      continue;
    }
    if (peek(where) == '\n') ++pos_;
    break;
  }

  // Finishing the value.
  std::size_t first = item.find_first_not_of(" \t\n");
  if (first == std::string::npos) {
    item.clear();
    return;
  }
  if (item[first] == '"') {
    std::size_t close = item.find('"', first + 1);
    std::size_t stop = close == std::string::npos ? item.size() : close;
    item = item.substr(first + 1, stop - first - 1);
    return;
  }
  std::size_t last = item.find_last_not_of(' ');
  item.resize(last + 1);
  if (first > 0) item.erase(0, first);
}

}  // namespace veldor
