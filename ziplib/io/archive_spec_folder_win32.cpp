// Folders on Windows: '/' and the backslash separate, a path may begin with
// a drive or a share; the standard library's folder iterator, whose entries
// carry the type the system's folder listing reports; a link (or junction)
// is followed to what it leads to. Names come as the library converts them
// to narrow text.
#include "ziplib/io/archive_spec_folder.h"

namespace ziplib {

std::vector<FolderEntry> read_folder(const std::filesystem::path& folder, std::error_code* ec) {
  namespace fs = std::filesystem;
  std::vector<FolderEntry> names;
  fs::directory_iterator it(folder, *ec), end;
  for (; !*ec && it != end; it.increment(*ec)) {
    std::error_code type_ec;
    EntryKind kind = EntryKind::other;
    if (it->is_regular_file(type_ec))
      kind = EntryKind::file;
    else if (!type_ec && it->is_directory(type_ec))
      kind = EntryKind::folder;
    names.push_back({it->path().filename().string(), kind});
  }
  return names;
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
