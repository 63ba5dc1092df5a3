/*
 * Reads comma-separated items from block sources and keeps the table of numbered open files. Bytes
 * pass from a platform handle or a block of memory into one buffer, where pos_ and len_ bound the
 * unread part; read_item skips spaces and hands over to the quoted or unquoted routine, and these
 * refill the buffer as they go. Once ended_ is set, by the end of the data or by a close, no
 * further block is read. FileTable checks a number before it forwards a read. The code after
 * raise_error relies on that call not returning.
 */
#include "veldor/services/listing_file_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "veldor/services/runtime.h"

namespace veldor {

namespace {

constexpr unsigned char ctrl_z = 0x1A;

// Bytes that end or interrupt the plain copying of an unquoted item.
struct SpecialBytes {
  bool unquoted[256] = {};
  // Commas, CR and LF are missing from this set because a quoted item keeps them as text.
  bool quoted[256] = {};
  constexpr SpecialBytes() {
    // The casts to int give the list a single element type, without which the loop would not
    // compile.
    for (unsigned char c : {0x00, 0x0A, 0x0D, 0x1A, int(',')}) unquoted[c] = true;
    for (unsigned char c : {0x00, 0x1A, int('"')}) quoted[c] = true;
  }
};
// Looked up by unsigned char, so bytes from 0x80 up fall on entries 128 to 255 and not on negative
// ones.
constexpr SpecialBytes special;

// A platform file as a block source.
class PlatformFile : public BlockSource {
 public:
  PlatformFile(Platform& p, int handle) : platform_(p), handle_(handle) {}
  int read_block(char* buffer, std::size_t capacity, std::size_t* got) override {
    return platform_.read(handle_, buffer, capacity, got);
  }
  int close() override { return platform_.close(handle_); }

 private:
  Platform& platform_;
  int handle_;
};

// Characters a file name may not hold.
bool bad_name_char(unsigned char c) {
  // Both wildcards are in the list, so a pattern cannot be opened, while dots and slashes pass.
  // strchr would also find the closing NUL, but the first test has already refused it.
  return c < 0x20 || std::strchr("\"+,:;<=>[]|*?", c) != nullptr;
}

}  // namespace

int MemoryBlockSource::read_block(char* buffer, std::size_t capacity, std::size_t* got) {
  ++reads_;
  // The smallest of the three limits. Five bytes at a step of 3 come as 3, then 2, then 0, and the
  // 0 tells the caller that the data has ended.
  std::size_t n = std::min({capacity, step_, data_.size() - offset_});
  std::memcpy(buffer, data_.data() + offset_, n);
  offset_ += n;
  *got = n;
  return 0;
}

InputFile::InputFile(Runtime& rt, std::unique_ptr<BlockSource> source, std::string name)
    : rt_(rt), source_(std::move(source)), name_(std::move(name)) {}

int InputFile::close() {
  if (!open_) return 0;
  open_ = false;
  // A read may still be under way when an error report closes the file; with this set it finds no
  // more data.
  ended_ = true;
  return source_->close();
}

// Overwrites the buffer from its start, so it may be called only when pos_ has reached len_, as
// its callers check.
bool InputFile::refill(const CallSite& where) {
  if (ended_) return false;
  std::size_t got = 0;
  int error = source_->read_block(buffer_.data(), buffer_.size(), &got);
  if (error != 0) raise_error(rt_, error, where);
  // A short block is not the end; only an empty one is.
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
  // Unsigned, so that a byte 0xFF comes back as 255 and cannot be taken for the -1 that means the
  // end.
  unsigned char c = static_cast<unsigned char>(buffer_[pos_]);
  if (c == ctrl_z) {
    ended_ = true;
    return -1;
  }
  return c;
}

// May read a block, and so may raise a read error. Spaces are not skipped: a file with only spaces
// left is not at its end.
bool InputFile::at_end(const CallSite& where) { return peek(where) < 0; }

void InputFile::append(std::string& item, const char* bytes, std::size_t n, const CallSite& where) {
  // Tested before the item grows; max_item itself is still allowed. Blanks that are trimmed later
  // count as well.
  if (item.size() + n > max_item) raise_error(rt_, err_illegal_function_call, where);
  item.append(bytes, n);
}

void InputFile::read_item(std::string& item, const CallSite& where) {
  if (ended_) raise_error(rt_, err_input_past_end, where);
  int c;
  while ((c = peek(where)) == ' ') ++pos_;
  if (c < 0) raise_error(rt_, err_input_past_end, where);
  // Emptied only when a first character is there, so an error at the end of the data leaves the
  // caller's old text alone.
  item.clear();
  if (c == '"') {
    ++pos_;
    read_quoted(item, where);
  } else {
    read_unquoted(item, where);
  }
}

// Entered with pos_ just behind the opening quote. Runs of plain bytes are copied at once, and the
// loop goes round for each new block, so an item may span several.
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
  // Any other character is left for the next item: after a quoted q followed by tail, the next
  // read gives tail.
  if (c == ',') {
    ++pos_;
  } else if (c == '\r') {
    ++pos_;
    if (peek(where) == '\n') ++pos_;
  }
}

// Gathers the raw text up to a comma, a CR or the end of the data, and trims it only afterwards,
// because blanks at a block's edge may turn out to be inside the item.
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
      // A plain byte parts the LF from a later CR: in a LF b CR, the CR ends the item ab.
      after_lf = false;
      if (p == end) continue;
    }
    // p is below end here: the block had an unread byte, and a run that reached the end has gone
    // round already.
    unsigned char ch = static_cast<unsigned char>(*p);
    if (ch == ctrl_z) {
      ended_ = true;
      break;
    }
    ++pos_;
    // after_lf is left as it was, so LF, NUL, CR still drops the CR.
    if (ch == 0) continue;
    if (ch == '\n') {
      after_lf = true;
      continue;
    }
    if (ch == ',') break;
    // A CR: dropped when it follows dropped LFs, else it ends the item and
    // takes a directly following LF with it.
    if (after_lf) {
      // One CR only is dropped for the LFs before it; a second in a row ends the item.
      after_lf = false;
      continue;
    }
    // peek refills if needed, so the LF is found even when it opens the next block.
    if (peek(where) == '\n') ++pos_;
    break;
  }

  // Finishing the value.
  std::size_t first = item.find_first_not_of(" \t\n");
  if (first == std::string::npos) {
    item.clear();
    return;
  }
  // A quote right after the leading spaces went to read_quoted, so this one stood behind a tab, an
  // LF or a NUL. What follows the second quote is dropped.
  if (item[first] == '"') {
    std::size_t close = item.find('"', first + 1);
    std::size_t stop = close == std::string::npos ? item.size() : close;
    // For a tab and then "in q", first is 1 and stop is 6, so 4 characters are taken from position
    // 2.
    item = item.substr(first + 1, stop - first - 1);
    return;
  }
  std::size_t last = item.find_last_not_of(' ');
  // The tail is cut before the front, since last is a position in the text before any erasing.
  item.resize(last + 1);
  if (first > 0) item.erase(0, first);
}

InputFile& FileTable::open_file(int number, const CallSite& where) {
  if (number < 1 || number > max_files || !slots_[number] || !slots_[number]->is_open())
    raise_error(rt_, err_bad_file_number, where);
  return *slots_[number];
}

// Number and name are checked before the platform opens anything, so a call refused for either
// leaves no handle behind.
void FileTable::open_input(const std::string& name, int number, const CallSite& where) {
  if (number < 1 || number > max_files) raise_error(rt_, err_bad_file_number, where);
  if (slots_[number] && slots_[number]->is_open()) raise_error(rt_, err_file_already_open, where);
  if (name.empty()) raise_error(rt_, err_bad_file_name, where);
  for (char c : name)
    if (bad_name_char(static_cast<unsigned char>(c))) raise_error(rt_, err_bad_file_name, where);
  int handle = -1;
  int error = rt_.platform.open_read(name, &handle);
  if (error != 0) raise_error(rt_, error, where);
  slots_[number] = std::make_unique<InputFile>(
      rt_, std::make_unique<PlatformFile>(rt_.platform, handle), name);
}

void FileTable::open_source(std::unique_ptr<BlockSource> source, const std::string& name,
                            int number, const CallSite& where) {
  if (number < 1 || number > max_files) raise_error(rt_, err_bad_file_number, where);
  if (slots_[number] && slots_[number]->is_open()) raise_error(rt_, err_file_already_open, where);
  slots_[number] = std::make_unique<InputFile>(rt_, std::move(source), name);
}

bool FileTable::at_end(int number, const CallSite& where) {
  return open_file(number, where).at_end(where);
}

void FileTable::read_item(int number, std::string& item, const CallSite& where) {
  open_file(number, where).read_item(item, where);
}

void FileTable::close(int number, const CallSite& where) {
  if (number < 1 || number > max_files || !slots_[number] || !slots_[number]->is_open()) return;
  int error = slots_[number]->close();
  if (error != 0) raise_error(rt_, error, where);
}

void FileTable::close_all() {
  // The objects stay until the next open: an error report may close the
  // file from inside one of its own reads.
  for (auto& slot : slots_)
    if (slot) slot->close();
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
  if (!name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.')) return false;
  // Iterative match with one backtracking point for the last '*'.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    // A '*' in the pattern is always a wildcard, even facing a '*' in the name.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // Only the last star needs another try. For A*B*C and AxxBxxC, the second star starts at
      // position 4 and grows over both x until C matches at 6.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up, so the match holds only if nothing but stars was left in the pattern.
  return p == pattern.size();
}

void FileTable::clear_for_output(const std::string& name, const CallSite& where) {
  EntryKind kind = EntryKind::none;
  int error = rt_.platform.entry_kind(name, &kind);
  if (error != 0) raise_error(rt_, error, where);
  switch (kind) {
    case EntryKind::none:
    case EntryKind::directory:
      return;
    case EntryKind::regular:
    case EntryKind::symbolic_link:
    case EntryKind::fifo:
      error = rt_.platform.remove_entry(name);
      if (error != 0) raise_error(rt_, error, where);
      return;
    case EntryKind::socket:
    case EntryKind::device:
    case EntryKind::other:
      raise_error(rt_, err_path_file_access, where);
  }
}

void FileTable::delete_files(const std::string& pattern, const CallSite& where) {
  // Compares the text given at the open, which is why the loop below passes the directory together
  // with the name.
  auto is_open_name = [&](const std::string& name) {
    for (auto& slot : slots_)
      if (slot && slot->is_open() && slot->name() == name) return true;
    return false;
  };
  std::size_t slash = pattern.rfind('/');
  std::string directory = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? pattern : pattern.substr(slash + 1);

  if (base.find_first_of("*?") == std::string::npos) {
    if (is_open_name(pattern)) raise_error(rt_, err_file_already_open, where);
    int error = rt_.platform.delete_file(pattern);
    if (error != 0) raise_error(rt_, error, where);
    return;
  }
  std::vector<std::string> names;
  // The list is complete before the first deletion, so deleting does not disturb the search.
  int error = rt_.platform.list_normal_files(directory, &names);
  if (error != 0) raise_error(rt_, error, where);
  bool any = false;
  for (const std::string& name : names) {
    if (!wildcard_match(base, name)) continue;
    any = true;
    std::string path = directory + name;
    if (is_open_name(path)) raise_error(rt_, err_file_already_open, where);
    error = rt_.platform.delete_file(path);
    if (error != 0) raise_error(rt_, error, where);
  }
  // An empty folder and a pattern that fits nothing both end here.
  if (!any) raise_error(rt_, err_file_not_found, where);
}

}  // namespace veldor
