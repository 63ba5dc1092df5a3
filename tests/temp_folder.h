// A private temporary folder for a test: a new folder with a random name
// under the system's temporary folder (TMPDIR on POSIX), created by this
// process (creation fails when the name exists, so nobody can have planted
// a link in its place) and open to its owner alone. It goes with all it
// holds when the object goes, even when a test left folders in it without
// write permission.
#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace tools_testing {

// Creates the folder in `base` and returns its path; throws when no name
// could be had after many tries.
inline std::filesystem::path make_temp_folder(
    const std::string& stem,
    const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem + ".";
    for (int i = 0; i < 10; ++i) name += letters[device() % (sizeof letters - 1)];
    std::error_code ec;
    if (std::filesystem::create_directory(base / name, ec)) return base / name;
  }
  throw std::runtime_error("cannot create a temporary folder under " + base.string());
}

// Gives the owner every permission on `folder` and on the folders under it
// (links not followed), so that everything in it can be removed.
inline void open_folder_tree(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_error;
    if (it->symlink_status(kind_error).type() == fs::file_type::directory)
      open_folder_tree(it->path());
  }
}

class TempFolder {
 public:
  // `base` is the folder to make it in; a test whose folder another user
  // must reach names one that every user may pass through.
  explicit TempFolder(const std::string& stem = "tools_test",
                      const std::filesystem::path& base = std::filesystem::temp_directory_path())
      : location_(make_temp_folder(stem, base)), path_(location_.string()) {
    std::filesystem::permissions(location_, std::filesystem::perms::owner_all);
  }
  ~TempFolder() {
    open_folder_tree(location_);
    remove();
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's name as text, for commands and system calls.
  const std::string& path() const { return path_; }
  // The folder as a filesystem path.
  const std::filesystem::path& location() const { return location_; }
  // The name of `name` inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Removes the folder and all it holds now, permissions as the test left
  // them; false when something could not be removed.
  bool remove() {
    std::error_code ec;
    std::filesystem::remove_all(location_, ec);
    return !ec;
  }

 private:
  std::filesystem::path location_;
  std::string path_;
};

}  // namespace tools_testing
