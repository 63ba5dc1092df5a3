// Replacing a file on POSIX systems: a temporary file made with O_EXCL and
// O_NOFOLLOW, fchown/fchmod/futimens to give it the target's attributes,
// fsync, rename() over the target, fsync of the folder; signal handlers that
// remove the temporary files of replacements under way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ziplib/io/atomic_file.h"

namespace ziplib {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Temporary files for the signal handler to remove: fixed storage, because
// a handler may not allocate, and a flag per slot that is set only while the
// path in it is complete.
constexpr int kSignalSlots = 16;
constexpr std::size_t kSlotPathSize = 4096;
char g_slot_paths[kSignalSlots][kSlotPathSize];
std::atomic<bool> g_slot_used[kSignalSlots];
std::mutex g_slot_mutex;

int claim_signal_slot(const std::string& path) {
  if (path.size() >= kSlotPathSize) return -1;
  std::lock_guard<std::mutex> lock(g_slot_mutex);
  for (int i = 0; i < kSignalSlots; ++i) {
    if (!g_slot_used[i].load()) {
      std::memcpy(g_slot_paths[i], path.c_str(), path.size() + 1);
      g_slot_used[i].store(true);
      return i;
    }
  }
  return -1;
}

void release_signal_slot(int slot) {
  if (slot >= 0) g_slot_used[slot].store(false);
}

void remove_on_signal(int sig) {
  for (int i = 0; i < kSignalSlots; ++i)
    if (g_slot_used[i].load()) ::unlink(g_slot_paths[i]);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void remove_temporary_files_on_signals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction action {};
    action.sa_handler = remove_on_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A symbolic link is followed, so that the file it points at is replaced and
// the link stays a link.
std::string AtomicFile::resolved(const std::string& target) {
  std::string real = target;
  if (char* r = ::realpath(target.c_str(), nullptr)) {
    real = r;
    std::free(r);
  }
  return real;
}

// A link that neither the user nor the folder's owner made was put there by
// someone else, in a folder others may write: following it would have the
// user rewrite a file of the planter's choosing (the rule the kernel's
// protected_symlinks applies in sticky folders, here in every folder).
std::string AtomicFile::name_refusal(const std::string& target) {
  struct stat link;
  if (::lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return "";
  if (link.st_uid == ::geteuid()) return "";
  struct stat folder;
  if (::stat(folder_of(target).c_str(), &folder) == 0 && link.st_uid == folder.st_uid) return "";
  return "is a symbolic link made by another user (uid " + std::to_string(link.st_uid) + ")";
}

std::string AtomicFile::kind_refusal(const std::string& target, const std::string& real) {
  struct stat st;
  if (::stat(real.c_str(), &st) != 0) return "cannot read " + target + ": " + errno_text(errno);
  if (!S_ISREG(st.st_mode)) return target + " is not a regular file";
  return "";
}

// The effective user's right, as the kernel would judge an open for writing.
std::string AtomicFile::write_refusal(const std::string& real) {
  if (::faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) == 0) return "";
  if (errno == EACCES || errno == EPERM) return "you may not write to it";
  return "cannot write it: " + errno_text(errno);
}

AtomicFile::Created AtomicFile::create_temporary(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return Created::name_taken;
    *error = errno_text(errno);
    return Created::failed;
  }
  handle_ = fd;
  signal_slot_ = claim_signal_slot(path);
  return Created::yes;
}

bool AtomicFile::write_out(const std::uint8_t* data, std::size_t size) {
  const int fd = static_cast<int>(handle_);
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return fail("cannot write " + temp_path_ + ": " + errno_text(n < 0 ? errno : ENOSPC));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool AtomicFile::make_readable() { return true; }

bool AtomicFile::commit(std::string* error) {
  auto give_up = [&](const std::string& what) {
    *error = what;
    abandon();
    return false;
  };
  error->clear();
  if (handle_ == -1) return give_up("the temporary file is already gone");
  if (!write_buffer()) return give_up(error_);
  const int fd = static_cast<int>(handle_);
  // The target's attributes as they are now, just before it is replaced.
  struct stat st;
  if (::stat(target_.c_str(), &st) != 0)
    return give_up("cannot read " + target_ + ": " + errno_text(errno));
  // Owner and group first: changing them clears set-user-id bits, which
  // chmod then puts back. A user who may not give the file its owner and
  // group (only root may give a file away) does not get to replace it: the
  // archive would silently become theirs.
  struct stat mine;
  if (::fstat(fd, &mine) != 0)
    return give_up("cannot look at " + temp_path_ + ": " + errno_text(errno));
  if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
      ::fchown(fd, st.st_uid, st.st_gid) != 0)
    return give_up("cannot keep its owner and group (" + std::to_string(st.st_uid) + ":" +
                   std::to_string(st.st_gid) + "): " + errno_text(errno));
  if (::fchmod(fd, st.st_mode & 07777) != 0)
    return give_up("cannot keep its permissions: " + errno_text(errno));
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(fd, times) != 0)
    return give_up("cannot set the time of " + temp_path_ + ": " + errno_text(errno));
  // The data must be on disk before the name points at it; otherwise a crash
  // right after the rename could leave an empty or partial archive.
  if (::fsync(fd) != 0) return give_up("cannot flush " + temp_path_ + ": " + errno_text(errno));
  handle_ = -1;
  if (::close(fd) != 0) return give_up("cannot close " + temp_path_ + ": " + errno_text(errno));
  // Last, as close to the rename as can be: the name still leads to the
  // file that was read, unchanged, and may still be replaced. Otherwise
  // someone else's version wins, since ours was made from what was there.
  std::string refused = refusal_now(target_, target_identity_);
  if (!refused.empty()) return give_up(refused);
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0)
    return give_up("cannot replace " + target_ + ": " + errno_text(errno));
  committed_ = true;
  release_signal_slot(signal_slot_);
  signal_slot_ = -1;
  // Flush the folder so that the rename is on disk too. The new archive is
  // in place whatever happens here, so a failure is only reported.
  int dir = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) {
    *error = "replaced " + target_ + ", but cannot flush its folder: " + errno_text(errno);
    if (dir >= 0) ::close(dir);
    return true;
  }
  ::close(dir);
  return true;
}

void AtomicFile::abandon() {
  if (handle_ != -1) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
  if (!committed_ && !temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
  release_signal_slot(signal_slot_);
  signal_slot_ = -1;
}

}  // namespace ziplib
