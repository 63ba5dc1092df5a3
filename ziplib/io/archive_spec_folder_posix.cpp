// Folders on POSIX systems: '/' separates, a path from the root begins with
// it, and readdir, with the entry's type from d_type, so
// that most entries cost no further call; a link, or an entry of a file
// system that records no type, is looked at with stat, which follows the
// link.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "ziplib/io/archive_spec_folder.h"

namespace ziplib {

std::vector<FolderEntry> read_folder(const std::filesystem::path& folder, std::error_code* ec) {
  std::vector<FolderEntry> names;
  ec->clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    *ec = std::error_code(errno, std::system_category());
    return names;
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
    unsigned char type = entry->d_type;
    if (type == DT_LNK || type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0)
        type = DT_UNKNOWN;
      else
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    const EntryKind kind = type == DT_REG   ? EntryKind::file
                           : type == DT_DIR ? EntryKind::folder
                                            : EntryKind::other;
    names.push_back({std::string(name), kind});
  }
  closedir(dir);
  return names;
}

bool is_path_separator(char c) { return c == '/'; }

std::size_t path_root_length(const std::string& path) {
  return !path.empty() && path[0] == '/' ? 1 : 0;
}

}  // namespace ziplib
