#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ziplib/io/output_file.h"
#include "ziplib/io/temporary_name.h"

namespace ziplib {

namespace {

IoStatus errno_failure(const std::string& what, int err) {
  return IoStatus::failure(err, what + ": " + std::strerror(err));
}

// The files being written, as a signal handler may see them: one slot per
// file, so that members extracted on several threads at once are all
// removed. A slot is claimed (free -> filling) by one thread, its directory
// descriptor and name (one component, so at most NAME_MAX bytes) filled in,
// and only then marked active; a handler reads only active slots, and takes
// each one (active -> taken) before it reads it, so that the thread that
// owns it cannot free it and fill it again meanwhile. The states are
// lock-free atomics, which a signal handler may use.
enum SlotState : int { kSlotFree, kSlotFilling, kSlotActive, kSlotTaken };
struct PartialSlot {
  std::atomic<int> state{kSlotFree};
  int dir_fd = -1;
  char name[NAME_MAX + 1];
};
static_assert(std::atomic<int>::is_always_lock_free);
// As many as pkunzip may have threads (1024), each writing one file.
constexpr int kPartialSlots = 1024;
PartialSlot partial_slots[kPartialSlots];

// What ends the program: nothing yet; a signal handler, which removes what
// is registered and then ends it (a file created meanwhile removes itself,
// see create_registered); or the program itself, on its way out through
// exit, when every file it made is whole or gone. Whichever comes first
// ends it, so that a member that fails because a handler removed its file
// cannot end the program with its own status first.
enum Ending : int { kRunning, kSignalEnding, kProgramEnding };
std::atomic<int> partial_ending{kRunning};
// Threads between creating a file and registering it: the handler waits
// until none is, so that no file can be created after its sweep and stay.
// The signals are blocked on such a thread meanwhile, so a handler never
// waits for the thread it interrupted.
std::atomic<int> partial_creating{0};

// Registers `name` in `dir_fd`; the slot's number, or -1 when every slot is
// taken (more files at once than threads, which cannot happen).
int register_partial(int dir_fd, const char* name) {
  std::size_t size = std::strlen(name);
  if (size > NAME_MAX) return -1;  // creation would have failed already
  for (int i = 0; i < kPartialSlots; ++i) {
    int expected = kSlotFree;
    PartialSlot& slot = partial_slots[i];
    if (!slot.state.compare_exchange_strong(expected, kSlotFilling)) continue;
    slot.dir_fd = dir_fd;
    std::memcpy(slot.name, name, size + 1);
    slot.state.store(kSlotActive);
    return i;
  }
  return -1;
}

// The file in slot `i` is whole, renamed or removed: a signal leaves it.
void unregister_partial(int i) {
  if (i < 0) return;
  int expected = kSlotActive;
  // Taken by a handler: the program is ending, and the slot stays taken.
  partial_slots[i].state.compare_exchange_strong(expected, kSlotFree);
}

// Creates `name` in `dir` exclusively (openat's `flags`), registered for the
// signal handlers in *slot before any signal can come to this thread; -1 and
// errno as openat gives them. A file made while a handler removes the others
// is removed here at once, and the program is about to end.
int create_registered(int dir_fd, const char* name, int flags, int* slot) {
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  partial_creating.fetch_add(1);
  int fd = -1;
  int err = EINTR;
  if (partial_ending.load() == kRunning) {
    fd = ::openat(dir_fd, name, flags, 0644);
    err = errno;
    if (fd >= 0) {
      *slot = register_partial(dir_fd, name);
      if (*slot < 0) {
        ::close(fd);
        ::unlinkat(dir_fd, name, 0);
        fd = -1;
        err = EMFILE;
      }
    }
  }
  partial_creating.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return fd;
}

// The exit status SIGINT and SIGTERM end the program with; 0: the signal's own end.
volatile sig_atomic_t interrupt_exit_status = 0;

extern "C" void remove_partial_and_die(int sig) {
  int ending = kRunning;
  // The program is already leaving through exit, with nothing partial left:
  // its own status stands.
  if (!partial_ending.compare_exchange_strong(ending, kSignalEnding) && ending == kProgramEnding)
    return;
  // A thread between creating a file and registering it goes on (its
  // signals are blocked) and registers it, or sees partial_ending first
  // and creates nothing.
  while (partial_creating.load() != 0) {
  }
  for (PartialSlot& slot : partial_slots) {
    int expected = kSlotActive;
    if (slot.state.compare_exchange_strong(expected, kSlotTaken))
      ::unlinkat(slot.dir_fd, slot.name, 0);
  }
  if ((sig == SIGINT || sig == SIGTERM) && interrupt_exit_status != 0)
    ::_exit(interrupt_exit_status);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

OutputDirectory::~OutputDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

OutputDirectory::OutputDirectory(OutputDirectory&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

OutputDirectory& OutputDirectory::operator=(OutputDirectory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

IoStatus OutputDirectory::open_root(const std::string& path, OutputDirectory& out) {
  std::string p = path.empty() ? std::string(".") : path;
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // Create each missing folder on the way, like mkdir -p.
    for (std::size_t i = 1; i <= p.size(); ++i) {
      if (i == p.size() || p[i] == '/') {
        std::string prefix = p.substr(0, i);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
          return errno_failure("cannot create folder " + prefix, errno);
        }
      }
    }
    fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return errno_failure("cannot open folder " + p, errno);
  out = OutputDirectory(fd);
  return IoStatus::success();
}

IoStatus OutputDirectory::open_child(const std::string& name, OutputDirectory& out) const {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(fd_, name.c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(fd_, name.c_str(), 0755) != 0 && errno != EEXIST) {
      return errno_failure("cannot create folder " + name, errno);
    }
    fd = ::openat(fd_, name.c_str(), flags);
  }
  if (fd < 0) {
    // O_NOFOLLOW on a symbolic link gives ELOOP, and O_DIRECTORY on a file
    // ENOTDIR; say which in words a user understands.
    int err = errno;
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return IoStatus::failure(err, name + " is a symbolic link, not followed");
    }
    if (err == ENOTDIR) return IoStatus::failure(err, name + " exists and is not a folder");
    return errno_failure("cannot open folder " + name, err);
  }
  out = OutputDirectory(fd);
  return IoStatus::success();
}

OutputDirectory::Entry OutputDirectory::look_up(const std::string& name) const {
  Entry e;
  struct stat st;
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return e;
  e.exists = true;
  e.is_folder = S_ISDIR(st.st_mode);
  e.is_link = S_ISLNK(st.st_mode);
  e.mtime = st.st_mtime;
  return e;
}

IoStatus OutputDirectory::create_symlink(const std::string& name, const std::string& target,
                                         bool replace) const {
  if (::symlinkat(target.c_str(), fd_, name.c_str()) == 0) return IoStatus::success();
  if (errno != EEXIST) return errno_failure("cannot create " + name, errno);
  Entry there = look_up(name);
  if (there.is_folder) return IoStatus::failure(EISDIR, name + " exists and is a folder");
  if (!replace) return IoStatus::failure(EEXIST, name + " exists, not overwritten");
  // Made beside it and renamed over the name: the rename replaces the name
  // itself, never what a link there leads to.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = temporary_name_beside(name);
    if (::symlinkat(target.c_str(), fd_, temp.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return errno_failure("cannot create a link to replace " + name, errno);
    }
    if (::renameat(fd_, temp.c_str(), fd_, name.c_str()) != 0) {
      int err = errno;
      ::unlinkat(fd_, temp.c_str(), 0);
      return err == EISDIR ? IoStatus::failure(err, name + " exists and is a folder")
                           : errno_failure("cannot replace " + name, err);
    }
    return IoStatus::success();
  }
  return IoStatus::failure(EEXIST, "cannot create a link to replace " + name);
}

IoStatus OutputDirectory::set_mode_and_time(int mode, std::time_t mtime) const {
  if (mode >= 0 && ::fchmod(fd_, static_cast<mode_t>(mode) & 0777) != 0) {
    return errno_failure("cannot set the mode of a folder", errno);
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = mtime;
  times[1].tv_nsec = 0;
  if (::futimens(fd_, times) != 0) return errno_failure("cannot set the time of a folder", errno);
  return IoStatus::success();
}

OutputFile::~OutputFile() { discard(); }

IoStatus OutputFile::create(const OutputDirectory& dir, const std::string& name, bool replace) {
  discard();
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int slot = -1;
  int fd = create_registered(dir.fd(), name.c_str(), flags, &slot);
  std::string temp;
  if (fd < 0 && errno == EEXIST) {
    struct stat st;
    if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno_failure("cannot create " + name, errno);
    }
    if (S_ISDIR(st.st_mode)) return IoStatus::failure(EISDIR, name + " exists and is a folder");
    if (!replace) return IoStatus::failure(EEXIST, name + " exists, not overwritten");
    // A new file beside it, renamed over the name once complete: the old
    // file stays whole until then, and the rename, like the removal it
    // replaces, never writes through a symbolic link nor into a file that
    // is hard-linked elsewhere.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      temp = temporary_name_beside(name);
      fd = create_registered(dir.fd(), temp.c_str(), flags, &slot);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return errno_failure("cannot create a temporary file to replace " + name, errno);
  }
  if (fd < 0) return errno_failure("cannot create " + name, errno);
  fd_ = fd;
  dir_fd_ = dir.fd();
  name_ = name;
  temp_name_ = temp;
  slot_ = slot;
  return IoStatus::success();
}

IoStatus OutputFile::write(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_failure("cannot write " + name_, errno);
    }
    if (n == 0) return IoStatus::failure(EIO, "cannot write " + name_);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return IoStatus::success();
}

IoStatus OutputFile::finish(int mode, std::time_t mtime) {
  auto fail = [&](IoStatus st) {
    discard();
    return st;
  };
  if (mode >= 0 && ::fchmod(fd_, static_cast<mode_t>(mode) & 0777) != 0) {
    return fail(errno_failure("cannot set the mode of " + name_, errno));
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time: leave it as now
  times[1].tv_sec = mtime;
  times[1].tv_nsec = 0;
  if (::futimens(fd_, times) != 0) {
    return fail(errno_failure("cannot set the time of " + name_, errno));
  }
  if (replacing()) return take_the_name();
  // close() is where some file systems (NFS, and quota checks) report that
  // the data did not fit.
  int fd = fd_;
  fd_ = -1;
  unregister_partial(slot_);
  slot_ = -1;
  if (::close(fd) != 0) {
    int err = errno;
    ::unlinkat(dir_fd_, name_.c_str(), 0);
    return errno_failure("cannot write " + name_, err);
  }
  return IoStatus::success();
}

IoStatus OutputFile::take_the_name() {
  // The temporary file stays registered for the signal handlers until it
  // has the name: a signal before the rename removes it, one after finds
  // nothing under it.
  int fd = fd_;
  fd_ = -1;
  IoStatus st = IoStatus::success();
  if (::close(fd) != 0) {
    st = errno_failure("cannot write " + name_, errno);
  } else if (::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str()) != 0) {
    int err = errno;
    st = err == EISDIR ? IoStatus::failure(err, name_ + " exists and is a folder")
                       : errno_failure("cannot replace " + name_, err);
  }
  if (!st.ok) ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
  unregister_partial(slot_);
  slot_ = -1;
  temp_name_.clear();
  return st;
}

void OutputFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlinkat(dir_fd_, (replacing() ? temp_name_ : name_).c_str(), 0);
  unregister_partial(slot_);
  slot_ = -1;
  temp_name_.clear();
}

bool symbolic_links_supported() { return true; }

int creation_mask() {
  // umask() can only be read by setting it; once read it is kept.
  static const int mask = [] {
    mode_t old = ::umask(077);
    ::umask(old);
    return static_cast<int>(old);
  }();
  return mask;
}

std::string output_name_problem(const std::string&) { return {}; }

std::string output_name_key(const std::string& name) { return name; }

namespace {

// Run by exit: a handler that has begun removing the partial files ends the
// program itself (with the signal's status), so this thread waits for it.
extern "C" void leave_the_end_to_a_signal_handler() {
  int ending = kRunning;
  if (partial_ending.compare_exchange_strong(ending, kProgramEnding)) return;
  if (ending == kSignalEnding)
    for (;;) ::pause();
}

}  // namespace

void remove_partial_output_on_signals(int interrupt_status) {
  static const bool registered = std::atexit(leave_the_end_to_a_signal_handler) == 0;
  (void)registered;
  interrupt_exit_status = interrupt_status;
  // A file size limit must fail the write (and so remove the partial file),
  // not kill the program half-way.
  ::signal(SIGXFSZ, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_partial_and_die;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
}

}  // namespace ziplib
