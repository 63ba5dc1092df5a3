// Writing extracted files without trusting what is already on disk.
//
// The extraction folder may hold symbolic links planted by someone else (or
// by an earlier archive): "a -> /etc". Opening "DIR/a/passwd" by path would
// follow it. So paths are never opened whole: OutputDirectory holds an open
// directory and steps one component at a time with openat(O_NOFOLLOW), and
// OutputFile creates its file with O_EXCL|O_NOFOLLOW relative to such a
// directory; a file that replaces another is created so under a temporary
// name and renamed over it (renameat, which replaces a link itself, never
// what it leads to). These are the only POSIX calls of the extraction code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace ziplib {

// Result of a file system step: ok, or a message naming what failed and why
// ("cannot create a/b: No space left on device").
struct IoStatus {
  bool ok = true;
  int error_number = 0;  // errno, or 0 for a refusal of our own
  std::string message;

  static IoStatus success() { return {}; }
  static IoStatus failure(int error_number, std::string message) {
    return {false, error_number, std::move(message)};
  }
};

// An open directory, closed on destruction.
class OutputDirectory {
 public:
  OutputDirectory() = default;
  ~OutputDirectory();
  OutputDirectory(OutputDirectory&& other) noexcept;
  OutputDirectory& operator=(OutputDirectory&& other) noexcept;
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;

  // Opens the folder the user named (creating it, and the folders above it,
  // when missing). The user's own path may go through symbolic links: only
  // what lies below it comes from the archive.
  static IoStatus open_root(const std::string& path, OutputDirectory& out);

  // Opens the sub-folder `name` (one component), creating it with mode 0755
  // when missing. A symbolic link, or anything else that is not a directory,
  // is refused, never followed.
  IoStatus open_child(const std::string& name, OutputDirectory& out) const;

  // What stands at `name` (one component) in this folder, seen without
  // following a link: `exists` false when nothing does.
  struct Entry {
    bool exists = false;
    bool is_folder = false;
    bool is_link = false;
    std::time_t mtime = 0;  // the modification time, seconds since 1970
  };
  Entry look_up(const std::string& name) const;

  // Creates the symbolic link `name` (one component) leading to `target`,
  // as given, never resolved. An existing entry of that name is an error,
  // unless `replace` is set: then a file or a link there is replaced (the
  // new link is made beside it and renamed over it), a folder never. Only
  // where symbolic_links_supported().
  IoStatus create_symlink(const std::string& name, const std::string& target, bool replace) const;

  // Gives this folder the permission bits `mode` (only 0777 of them; mode
  // < 0 leaves them) and the modification time `mtime`.
  IoStatus set_mode_and_time(int mode, std::time_t mtime) const;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  explicit OutputDirectory(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A file being written. Until finish() succeeds it is partial: discard(), or
// the destructor, removes it, so a failed extraction leaves nothing behind.
//
// A file that replaces an existing one is written under a temporary name
// beside it (".NAME.RANDOM.tmp", temporary_name.h, created exclusively in
// the same open folder) and takes the name only in finish(), in one rename:
// until then the old file stays as it was, and a failure or a signal
// removes only the temporary file.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates `name` in `dir`. An existing entry of that name is an error,
  // unless `replace` is set: then a regular file or a symbolic link there
  // is replaced by finish() (the name, never what a link leads to, nor
  // another name of the same file). A directory is never replaced.
  IoStatus create(const OutputDirectory& dir, const std::string& name, bool replace);

  // Writes all of `data`, retrying short writes.
  IoStatus write(const std::uint8_t* data, std::size_t size);

  // Sets the permission bits (only 0777 of them: never set-user, set-group
  // or sticky) and the modification time, closes, and for a replacement
  // puts the file in the old one's place. mode < 0 keeps what creation gave
  // (0644 less the umask). On failure nothing of the new file is left, and
  // a file it was to replace is still there.
  IoStatus finish(int mode, std::time_t mtime);

  // Closes and removes the partial file (a file it was to replace stays).
  void discard();

  bool is_open() const { return fd_ >= 0; }
  // Whether an existing file is being replaced (it stays until finish()).
  bool replacing() const { return !temp_name_.empty(); }

 private:
  // What finish() does for a replacement after the file is complete.
  IoStatus take_the_name();

  int fd_ = -1;
  int dir_fd_ = -1;  // the directory it was created in, not owned
  std::string name_;
  std::string temp_name_;  // the name written under while replacing, else empty
  int slot_ = -1;          // where the signal handlers find it (POSIX)
};

// Whether extraction can make symbolic links here: on POSIX; not on
// Windows, where making one takes a privilege most users lack.
bool symbolic_links_supported();

// The permission bits this process's file creation mask takes away (the
// umask; 0 on Windows).
int creation_mask();

// Why this system cannot safely take `name` (UTF-8, one component) as the
// name of an extracted file or folder, or empty when it can. The extractor
// asks before it touches the file system. On POSIX every name the path
// check lets through will do; on Windows the rules of windows_names.h apply
// (device names, ':', a final dot or space, < > " | ? *).
std::string output_name_problem(const std::string& name);

// The form in which this system's file systems tell names apart: the name
// itself on POSIX, where "README" and "readme" are two files; on Windows,
// where they are one, the name in capitals (as the file system compares
// them, for letters beyond ASCII too).
std::string output_name_key(const std::string& name);

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-\) remove every file the
// OutputFiles of any thread are writing (for a replacement, its temporary file) before the
// program ends as the signal says, so an interrupted extraction leaves no
// partial file either, and a file being replaced stays as it was. Call
// once, early; signals the program already ignores stay ignored. A file
// size limit (SIGXFSZ) then fails the write instead of ending the program.
// With an `interrupt_status`, SIGINT and SIGTERM (on Windows Ctrl-C and
// Ctrl-Break) instead end the program with that exit status, after the
// partial file is gone, as Info-ZIP unzip ends with 80.
void remove_partial_output_on_signals(int interrupt_status = 0);

}  // namespace ziplib
