/*
 * Keeps up to four open files in slots indexed by file number; slot 0 stays unused so that numbers
 * need no shifting. Operations on a number check range and slot before they touch the file, and
 * reads are passed on to the InputFile there. A closed file keeps its object until the number is
 * opened again, so a filled slot does not mean an open file. Failures go to errors_.raise, which
 * never returns, and the code after each check relies on that.
 */
#include "veldor/services/file_table.h"

#include <cstdint>
#include <vector>

#include "ziplib/common/dos_names.h"
#include "ziplib/common/wildcard.h"

namespace veldor {

namespace {

// A platform file as a block source.
class PlatformFile : public BlockSource {
 public:
  // Takes a handle that open_read has already filled in; close() is what gives it back, as
  // destroying the object does not.
  PlatformFile(Platform& p, int handle) : platform_(p), handle_(handle) {}
  int read_block(char* buffer, std::size_t capacity, std::size_t* got) override {
    return platform_.read(handle_, buffer, capacity, got);
  }
  int close() override { return platform_.close(handle_); }

 private:
  Platform& platform_;
  int handle_;
};

// Deletions match case as it is, and a hidden file (a name that begins with
// ".") only by a pattern that begins with "." too.
constexpr ziplib::WildcardRules kDeleteRules{.ignore_case = false, .leading_dot_only_by_dot = true};

}  // namespace

// Three cases give the same error: a number outside 1 to 4, a slot never filled and a slot whose
// file was closed. The range test must come first, because it guards the indexing. The reference
// holds until the number is opened again, which replaces the object.
InputFile& FileTable::open_file(int number, const CallSite& where) {
  if (number < 1 || number > max_files || !slots_[number] || !slots_[number]->is_open())
    errors_.raise(err_bad_file_number, where);
  return *slots_[number];
}

// The order of the checks decides the error: a bad name on a number in use reports 55, not 64.
// Names are checked before the platform is asked, so "A*.ZIP" gives 64 even where no such file
// exists.
void FileTable::open_input(const std::string& name, int number, const CallSite& where) {
  if (number < 1 || number > max_files) errors_.raise(err_bad_file_number, where);
  if (slots_[number] && slots_[number]->is_open()) errors_.raise(err_file_already_open, where);
  if (name.empty()) errors_.raise(err_bad_file_name, where);
  for (char c : name)
    if (ziplib::is_forbidden_dos_name_char(c)) errors_.raise(err_bad_file_name, where);
  int handle = -1;
  int error = platform_.open_read(name, &handle);
  if (error != 0) errors_.raise(error, where);
  // The slot is replaced only once the platform has opened the file, so a failed open leaves it
  // untouched.
  slots_[number] =
      std::make_unique<InputFile>(errors_, std::make_unique<PlatformFile>(platform_, handle), name);
}

// Checks the number as open_input does, but takes the name unchecked. The table owns the source
// from here on, and the name is what delete_files compares.
void FileTable::open_source(std::unique_ptr<BlockSource> source, const std::string& name,
                            int number, const CallSite& where) {
  if (number < 1 || number > max_files) errors_.raise(err_bad_file_number, where);
  if (slots_[number] && slots_[number]->is_open()) errors_.raise(err_file_already_open, where);
  slots_[number] = std::make_unique<InputFile>(errors_, std::move(source), name);
}

bool FileTable::at_end(int number, const CallSite& where) {
  return open_file(number, where).at_end(where);
}

void FileTable::read_item(int number, std::string& item, const CallSite& where) {
  open_file(number, where).read_item(item, where);
}

void FileTable::close(int number, const CallSite& where) {
  if (number < 1 || number > max_files || !slots_[number] || !slots_[number]->is_open()) return;
  // A failing close is raised here, while close_all drops the code.
  int error = slots_[number]->close();
  if (error != 0) errors_.raise(error, where);
}

void FileTable::close_all() {
  // The objects stay until the next open: an error report may close the
  // file from inside one of its own reads.
  for (auto& slot : slots_)
    if (slot) slot->close();
}

void FileTable::clear_for_output(const std::string& name, const CallSite& where) {
  EntryKind kind = EntryKind::none;
  std::uint64_t size = 0;
  // A name where nothing stands is reported through the kind, not as an error.
  int error = platform_.entry_kind(name, &kind, &size);
  if (error != 0) errors_.raise(error, where);
  switch (kind) {
    case EntryKind::none:
    case EntryKind::directory:
      return;
    case EntryKind::regular:
      // A file that holds something may be the user's own, not a listing
      // an earlier run left: it is kept, and the run ends before anything
      // is written.
      if (size > 0) errors_.raise(err_file_already_exists, where);
      // Only a file of size 0 gets this far, since the raise above does not return.
      [[fallthrough]];
    case EntryKind::symbolic_link:
    case EntryKind::fifo:
      error = platform_.remove_entry(name);
      if (error != 0) errors_.raise(error, where);
      return;
    case EntryKind::socket:
    case EntryKind::device:
    case EntryKind::other:
      errors_.raise(err_path_file_access, where);
  }
}

void FileTable::delete_files(const std::string& pattern, const CallSite& where) {
  // Compares whole paths as they were given at the open, which is why the folder is joined to each
  // listed name below.
  auto is_open_name = [&](const std::string& name) {
    for (auto& slot : slots_)
      if (slot && slot->is_open() && slot->name() == name) return true;
    return false;
  };
  // "sub/?.TMP" splits into "sub/" and "?.TMP"; the slash stays with the folder so that folder and
  // name join again without one. Wildcards count only after the last slash.
  std::size_t slash = pattern.rfind('/');
  std::string directory = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? pattern : pattern.substr(slash + 1);

  // A plain name goes straight to the platform, which reports a missing file itself; kDeleteRules
  // plays no part.
  if (base.find_first_of("*?") == std::string::npos) {
    if (is_open_name(pattern)) errors_.raise(err_file_already_open, where);
    int error = platform_.delete_file(pattern);
    if (error != 0) errors_.raise(error, where);
    return;
  }
  std::vector<std::string> names;
  // The list is complete before the first deletion, so deleting does not disturb the walk over it.
  int error = platform_.list_normal_files(directory, &names);
  if (error != 0) errors_.raise(error, where);
  bool any = false;
  for (const std::string& name : names) {
    if (!ziplib::wildcard_match(base, name, kDeleteRules)) continue;
    any = true;
    std::string path = directory + name;
    // Tested match by match: matches earlier in the list are already deleted when this raises.
    if (is_open_name(path)) errors_.raise(err_file_already_open, where);
    error = platform_.delete_file(path);
    if (error != 0) errors_.raise(error, where);
  }
  if (!any) errors_.raise(err_file_not_found, where);
}

}  // namespace veldor
