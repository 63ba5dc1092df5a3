// Folders on Windows: '/' and the backslash separate, a path may begin with
// a drive or a share; the standard library's folder iterator, whose entries
// here carry no type (asking one costs a call to the system), so the kind of
// an entry is looked up only when asked, a link (or junction) followed to
// what it leads to. Names come as the library converts them to narrow text
// (UTF-8: every program's manifest makes it the process code page).
#include "ziplib/io/archive_spec_folder.h"

namespace ziplib {

std::vector<FolderEntry> read_folder(const std::filesystem::path& folder, std::error_code* ec) {
  namespace fs = std::filesystem;
  std::vector<FolderEntry> names;
  fs::directory_iterator it(folder, *ec), end;
  for (; !*ec && it != end; it.increment(*ec))
    names.push_back({it->path().filename().string(), EntryKind::unknown});
  return names;
}

EntryKind entry_kind(const std::filesystem::path& folder, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(folder / name, ec);
  if (ec) return EntryKind::other;
  return fs::is_regular_file(status) ? EntryKind::file
         : fs::is_directory(status)  ? EntryKind::folder
                                     : EntryKind::other;
}

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

std::size_t path_root_length(const std::string& path) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 2 && letter(path[0]) && path[1] == ':')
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
