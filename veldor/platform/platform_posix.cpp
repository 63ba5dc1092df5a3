// The platform on Linux (and other POSIX systems): the only file of veldor
// that includes system headers.
//
// How the original system's services map onto POSIX:
//   console            standard output is the console when it is a terminal;
//                      its width comes from TIOCGWINSZ.
//   command tail       the arguments after the program name (argv).
//   break checking     SIGINT: ignored by veldor for the whole run; children
//                      start with the disposition and signal mask found at
//                      start (default in a terminal, ignored under nohup).
//   child programs     posix_spawn of the interpreter as `sh -C -o noglob
//                      -c TEXT`, then waitpid. noglob leaves wildcards to
//                      the programs; -C (noclobber) makes `>NAME` create
//                      the file with O_EXCL, so a redirection never writes
//                      through a link or into a file that is already there.
//                      Words are quoted for sh by posix_quoting.h.
//   files              open/read/close/unlink, errno turned into veldor's
//                      error numbers (see map_errno below); a file is
//                      opened without following a link or waiting on a
//                      FIFO, and only a regular file is read.
//   key prompt         termios: no echo, no line editing, one byte.
//   scratch folder     mkdtemp under TMPDIR (else /tmp) for the short-name
//                      index, removed at exit and by SIGTERM, SIGHUP and
//                      SIGQUIT (caught when they would end veldor, then
//                      raised again with their default action).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "veldor/platform/error_number.h"
#include "veldor/platform/platform.h"
#include "veldor/platform/posix_quoting.h"
#include "ziplib/common/short_name_variable.h"

namespace veldor {

namespace {

// The operations whose failures are told apart by their error numbers.
enum class Operation { open, read, close, list, remove };

// errno -> veldor error number. The numbers are those the original system
// gave for the nearest condition, so that a report means the same thing:
//
//   ENOENT        53 File not found: the name does not exist (on open, 76
//                 when it is the directory part that is missing, which
//                 open_read finds out first).
//   ENOTDIR,ELOOP 76 Path not found: a directory in the path is missing or
//                 is not a directory (on delete 53, "any other failure").
//   EACCES,EPERM  75 Path/File access error: access refused by permissions;
//                 on delete this is also the refusal of a directory that is
//                 not writable, which POSIX checks instead of a read-only
//                 attribute on the file.
//   EISDIR        75 the name is a directory, not a file one can read; the
//                 same for a link, FIFO, socket or device where a file is
//                 opened. open_read tells these apart first: O_NOFOLLOW's
//                 ELOOP is then looked into, so that a link that leads in
//                 a circle stays 76 and one that leads nowhere is 53.
//   EROFS         70 Permission denied: a read-only file system is the
//                 counterpart of a write-protected disk.
//   EBUSY,ETXTBSY,EAGAIN
//                 70 Permission denied: the file is in use or locked, the
//                 counterpart of a sharing or lock violation.
//   ENOMEM        7  Out of memory.
//   EIO           57 Device I/O error: a disk error.
//   ENXIO,ENODEV  68 Device unavailable: no device behind the name.
//   ENAMETOOLONG  64 Bad file name.
//   anything else on open and delete 53 (the "any other failure" case), on
//                 read and close 75 (a failing read or close).
int map_errno(int error, Operation op) {
  switch (error) {
    case ENOENT:
      return op == Operation::list ? err_path_not_found : err_file_not_found;
    case ENOTDIR:
    case ELOOP:
      return op == Operation::remove ? err_file_not_found : err_path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
      return err_path_file_access;
    case EROFS:
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
      return err_permission_denied;
    case ENOMEM:
      return err_out_of_memory;
    case EIO:
      return err_device_io;
    case ENXIO:
    case ENODEV:
      return err_device_unavailable;
    case ENAMETOOLONG:
      return err_bad_file_name;
    default:
      return op == Operation::read || op == Operation::close ? err_path_file_access
                                                             : err_file_not_found;
  }
}

// Whether `st` (from lstat) is a normal file: a regular file, or a link to
// one. Directories, devices, pipes and sockets are not.
bool normal_file(int dir_fd, const char* name, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return true;
  if (!S_ISLNK(st.st_mode)) return false;
  struct stat target;
  return fstatat(dir_fd, name, &target, 0) == 0 && S_ISREG(target.st_mode);
}

// The terminal mode to put back if a signal ends the key prompt's wait.
struct termios saved_mode;
volatile sig_atomic_t mode_saved = 0;

// The run's private folder and the index in it, removed by a signal that
// ends veldor as by exit(): fixed buffers, which a signal handler may read.
char scratch_folder[4096];
char scratch_index[4096 + 64];
volatile sig_atomic_t scratch_made = 0;

void remove_scratch() {
  if (!scratch_made) return;
  unlink(scratch_index);
  rmdir(scratch_folder);
  scratch_made = 0;
}

// The signals that end veldor and that it tidies up after.
constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT};

extern "C" void tidy_up_and_die(int sig) {
  if (mode_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
  remove_scratch();  // unlink and rmdir only: safe in a signal handler
  signal(sig, SIG_DFL);
  raise(sig);
}

// Catches `sig` with tidy_up_and_die when it would end the process as it
// stands (its action the default one, or already this), keeping the old
// action in *old.
void catch_fatal(int sig, struct sigaction* old) {
  struct sigaction act = {};
  act.sa_handler = tidy_up_and_die;
  sigemptyset(&act.sa_mask);
  sigaction(sig, nullptr, old);
  if (old->sa_handler == SIG_DFL || old->sa_handler == tidy_up_and_die)
    sigaction(sig, &act, nullptr);
}

class PosixPlatform final : public Platform {
 public:
  PosixPlatform(int argc, char** argv, char** envp) : envp_(envp) {
    for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
    struct sigaction current;
    sigaction(SIGINT, nullptr, &current);
    sigint_was_ignored_ = current.sa_handler == SIG_IGN;
    sigprocmask(SIG_BLOCK, nullptr, &start_mask_);
  }

  ~PosixPlatform() override {
    flush();
    remove_scratch();
  }

  bool stdout_is_console() override { return isatty(STDOUT_FILENO) == 1; }
  bool stdin_is_console() override { return isatty(STDIN_FILENO) == 1; }

  int console_width() override {
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }

  // A terminal's cursor position can only be asked for in band, by a
  // query whose answer arrives among the user's keys.
  bool console_cursor(int*, bool*) override { return false; }

  void write(std::string_view bytes) override {
    pending_.append(bytes);
    if (pending_.size() >= 8192) flush();
  }

  void flush() override {
    const char* p = pending_.data();
    std::size_t left = pending_.size();
    while (left > 0) {
      ssize_t n = ::write(STDOUT_FILENO, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // write errors are ignored: the output is lost
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    pending_.clear();
  }

  void wait_for_key() override {
    flush();
    if (tcgetattr(STDIN_FILENO, &saved_mode) != 0) return;
    struct timespec pause = {0, 150 * 1000 * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    tcflush(STDIN_FILENO, TCIFLUSH);  // keys typed so far do not count

    // A signal that ends veldor during the wait still puts the mode back.
    struct sigaction old_actions[std::size(kFatalSignals)];
    mode_saved = 1;
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
      catch_fatal(kFatalSignals[i], &old_actions[i]);

    struct termios raw = saved_mode;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
      char key;
      while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
      }
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
      sigaction(kFatalSignals[i], &old_actions[i], nullptr);
    mode_saved = 0;
  }

  std::vector<std::string> arguments() override { return arguments_; }

  std::vector<std::string> environment() override {
    std::vector<std::string> entries;
    for (char** e = envp_; e && *e; ++e) entries.emplace_back(*e);
    return entries;
  }

  void break_off() override { signal(SIGINT, SIG_IGN); }

  int run_interpreter(const std::string& path, const std::string& text, CommandEnd* end) override {
    flush();
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return err_out_of_memory;
    // The child gets the user's break setting and the mask found at start.
    sigset_t defaults;
    sigemptyset(&defaults);
    if (!sigint_was_ignored_) sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &start_mask_);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string noclobber = "-C", noglob_option = "-o", noglob = "noglob", command_option = "-c";
    std::string interpreter = path, line = text;
    char* argv[] = {interpreter.data(),
                    noclobber.data(),
                    noglob_option.data(),
                    noglob.data(),
                    command_option.data(),
                    line.data(),
                    nullptr};
    pid_t child;
    int error = posix_spawn(&child, path.c_str(), nullptr, &attr, argv, envp_);
    posix_spawnattr_destroy(&attr);
    if (error != 0)
      return error == ENOMEM || error == EAGAIN ? err_out_of_memory : err_illegal_function_call;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // sh ends with 127 when it cannot find the command and 126 when it
    // cannot run it; anything else is the command's own status.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 126 || code == 127)
      *end = CommandEnd::not_started;
    else
      *end = code == 0 ? CommandEnd::succeeded : CommandEnd::failed;
    return 0;
  }

  std::string quote_word(std::string_view word) override { return posix::shell_word(word); }
  std::string quote_words(std::string_view text) override { return posix::shell_words(text); }

  [[noreturn]] void exit(int code) override {
    flush();
    remove_scratch();
    std::exit(code);
  }

  // mkdtemp makes the folder mode 0700 under TMPDIR (a path from the root),
  // else /tmp. The children get the environment found at start without any
  // variable of the same name, and this one.
  bool offer_short_name_index() override {
    if (scratch_made) return true;
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && tmp[0] == '/' ? tmp : "/tmp";
    if (!folder.ends_with('/')) folder += '/';
    folder += "veldor-XXXXXX";
    const std::string index_name = std::string("/") + ziplib::kShortNameIndexFile;
    if (folder.size() >= sizeof scratch_folder || !mkdtemp(folder.data())) return false;
    std::memcpy(scratch_folder, folder.c_str(), folder.size() + 1);
    const std::string index = folder + index_name;
    std::memcpy(scratch_index, index.c_str(), index.size() + 1);
    scratch_made = 1;
    struct sigaction old;
    for (int sig : kFatalSignals) catch_fatal(sig, &old);

    const std::string key = std::string(ziplib::kShortNameIndexVariable) + "=";
    for (char** e = envp_; e && *e; ++e)
      if (std::strncmp(*e, key.c_str(), key.size()) != 0) child_environment_.emplace_back(*e);
    child_environment_.push_back(key + index);
    for (std::string& entry : child_environment_) child_pointers_.push_back(entry.data());
    child_pointers_.push_back(nullptr);
    envp_ = child_pointers_.data();
    return true;
  }

  int open_read(const std::string& name, int* handle) override {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
      int error = errno;
      if (error == ENOENT && directory_missing(name)) return err_path_not_found;
      if (error == ELOOP) return refused_link(name);
      if (error == ENXIO && socket_at(name)) return map_errno(EISDIR, Operation::open);
      return map_errno(error, Operation::open);
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return map_errno(EISDIR, Operation::open);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *handle = fd;
    return 0;
  }

  int read(int handle, char* buffer, std::size_t capacity, std::size_t* got) override {
    for (;;) {
      ssize_t n = ::read(handle, buffer, capacity);
      if (n >= 0) {
        *got = static_cast<std::size_t>(n);
        return 0;
      }
      if (errno != EINTR) return map_errno(errno, Operation::read);
    }
  }

  int close(int handle) override {
    // After EINTR Linux has closed the descriptor all the same.
    if (::close(handle) != 0 && errno != EINTR) return map_errno(errno, Operation::close);
    return 0;
  }

  int list_normal_files(const std::string& directory, std::vector<std::string>* names) override {
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (!dir) return map_errno(errno, Operation::list);
    int dir_fd = dirfd(dir);
    while (struct dirent* entry = readdir(dir)) {
      struct stat st;
      if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (normal_file(dir_fd, entry->d_name, st)) names->emplace_back(entry->d_name);
    }
    closedir(dir);
    return 0;
  }

  int delete_file(const std::string& name) override {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) return map_errno(errno, Operation::remove);
    if (!normal_file(AT_FDCWD, name.c_str(), st)) return err_file_not_found;  // not a normal file
    if (unlink(name.c_str()) != 0) return map_errno(errno, Operation::remove);
    return 0;
  }

  int entry_kind(const std::string& name, EntryKind* kind, std::uint64_t* size) override {
    struct stat st;
    *size = 0;
    if (lstat(name.c_str(), &st) != 0) {
      if (errno != ENOENT) return map_errno(errno, Operation::open);
      *kind = EntryKind::none;
      return 0;
    }
    if (S_ISREG(st.st_mode))
      *kind = EntryKind::regular;
    else if (S_ISDIR(st.st_mode))
      *kind = EntryKind::directory;
    else if (S_ISLNK(st.st_mode))
      *kind = EntryKind::symbolic_link;
    else if (S_ISFIFO(st.st_mode))
      *kind = EntryKind::fifo;
    else if (S_ISSOCK(st.st_mode))
      *kind = EntryKind::socket;
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
      *kind = EntryKind::device;
    else
      *kind = EntryKind::other;
    if (S_ISREG(st.st_mode)) *size = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }

  int remove_entry(const std::string& name) override {
    // unlink removes the name, whatever it leads to, and never a folder.
    if (unlink(name.c_str()) != 0 && errno != ENOENT) return map_errno(errno, Operation::remove);
    return 0;
  }

 private:
  // Whether the directory part of `name` is missing.
  static bool directory_missing(const std::string& name) {
    std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return false;
    std::string directory = slash == 0 ? "/" : name.substr(0, slash);
    struct stat st;
    return stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
  }

  // The error for a symbolic link where a file was to be opened: a link
  // that leads in a circle keeps the path error a loop has always given, a
  // dangling link names no file, and a link to anything is refused.
  static int refused_link(const std::string& name) {
    struct stat st;
    if (stat(name.c_str(), &st) == 0) return map_errno(EISDIR, Operation::open);
    return map_errno(errno, Operation::open);
  }

  static bool socket_at(const std::string& name) {
    struct stat st;
    return lstat(name.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }

  std::vector<std::string> arguments_;
  char** envp_;
  // The environment the children get once the short-name index is offered.
  std::vector<std::string> child_environment_;
  std::vector<char*> child_pointers_;
  bool sigint_was_ignored_ = false;
  sigset_t start_mask_;
  std::string pending_;
};

}  // namespace

std::unique_ptr<Platform> make_system_platform(int argc, char** argv, char** envp) {
  return std::make_unique<PosixPlatform>(argc, argv, envp);
}

}  // namespace veldor
