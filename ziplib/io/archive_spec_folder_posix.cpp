// Folders on POSIX systems: '/' separates, a path from the root begins with
// it, and readdir, with the entry's type from d_type, so that an entry costs
// no further call; a link, or an entry of a file system that records no
// type, is looked at with stat (which follows the link) only when asked.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "ziplib/io/archive_spec_folder.h"

namespace ziplib {

void read_folder(const std::string& folder, std::error_code* ec,
                 const std::function<void(std::string_view name, EntryKind kind)>& visit) {
  ec->clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    *ec = std::error_code(errno, std::system_category());
    return;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (!entry) {
      if (errno != 0) *ec = std::error_code(errno, std::system_category());
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const unsigned char type = entry->d_type;
    const EntryKind kind = type == DT_REG                         ? EntryKind::file
                           : type == DT_DIR                       ? EntryKind::folder
                           : type == DT_LNK || type == DT_UNKNOWN ? EntryKind::unknown
                                                                  : EntryKind::other;
    visit(name, kind);
  }
  closedir(dir);
}

EntryKind entry_kind(const std::string& folder, const std::string& name) {
  struct stat st;
  const std::string path = folder.ends_with('/') ? folder + name : folder + "/" + name;
  if (stat(path.c_str(), &st) != 0) return EntryKind::other;
  return S_ISREG(st.st_mode)   ? EntryKind::file
         : S_ISDIR(st.st_mode) ? EntryKind::folder
                               : EntryKind::other;
}

bool is_path_separator(char c) { return c == '/'; }

std::size_t path_root_length(const std::string& path) {
  return !path.empty() && path[0] == '/' ? 1 : 0;
}

}  // namespace ziplib
