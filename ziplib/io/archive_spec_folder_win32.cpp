// Folders on Windows: '/' and the backslash separate, a path may begin with
// a drive or a share; the standard library's folder iterator, whose entries
// here carry no type (asking one costs a call to the system), so the kind of
// an entry is looked up only when asked, a link (or junction) followed to
// what it leads to. Paths go to the library as UTF-16 and names come back
// from it as UTF-16, each converted from and to UTF-8 here: the library's own
// conversion of narrow text takes each byte for a character.
#include <filesystem>

#include "ziplib/common/ascii.h"
#include "ziplib/io/archive_spec_folder.h"
#include "ziplib/io/win32_text.h"

namespace ziplib {

void read_folder(const std::string& folder, std::error_code* ec,
                 const std::function<void(std::string_view name, EntryKind kind)>& visit) {
  namespace fs = std::filesystem;
  fs::directory_iterator it(fs::path(win32::wide(folder)), *ec), end;
  for (; !*ec && it != end; it.increment(*ec))
    visit(win32::narrow(it->path().filename().wstring()), EntryKind::unknown);
}

EntryKind entry_kind(const std::string& folder, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // "C:" is the drive's current folder, not its root: no separator after it.
  const bool bare_drive = folder.size() == 2 && folder[1] == ':';
  const bool separated = !folder.empty() && is_path_separator(folder.back());
  const std::string path = bare_drive || separated ? folder + name : folder + "\\" + name;
  const fs::file_status status = fs::status(fs::path(win32::wide(path)), ec);
  if (ec) return EntryKind::other;
  return fs::is_regular_file(status) ? EntryKind::file
         : fs::is_directory(status)  ? EntryKind::folder
                                     : EntryKind::other;
}

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

std::size_t path_root_length(const std::string& path) {
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':')
    return path.size() >= 3 && is_path_separator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1])) {
    // A share: the server's name and the share's, each up to a separator.
    std::size_t at = 2;
    for (int part = 0; part < 2; ++part) {
      while (at < path.size() && !is_path_separator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  return !path.empty() && is_path_separator(path[0]) ? 1 : 0;
}

}  // namespace ziplib
