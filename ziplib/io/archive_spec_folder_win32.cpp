// Folders on Windows: the standard library's folder iterator, whose entries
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

}  // namespace ziplib
