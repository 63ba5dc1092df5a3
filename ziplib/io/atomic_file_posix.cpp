// Replacing a file on POSIX systems: a temporary file made with O_EXCL and
// O_NOFOLLOW, fchown, the extended attributes and ACL, fchmod and futimens
// to give it the target's attributes, fsync, rename() over the target,
// fsync of the folder; signal handlers that remove the temporary files of
// replacements under way.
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
#include <vector>

#include "ziplib/io/atomic_file.h"
#include "ziplib/io/errno_text.h"
#include "ziplib/io/extended_attributes.h"

namespace ziplib {

namespace {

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

void remove_on_signal(int sig, siginfo_t* info, void*) {
  // The SIGXFSZ the kernel sends a thread whose write passes the file size
  // limit comes from the process itself (SI_USER, its own pid): let go, the
  // write fails with EFBIG and the replacement is given up as for a full
  // disk. Sent by another process, it ends the program like the others.
  if (sig == SIGXFSZ && info != nullptr && info->si_code == SI_USER && info->si_pid == ::getpid())
    return;
  for (int i = 0; i < kSignalSlots; ++i)
    if (g_slot_used[i].load()) ::unlink(g_slot_paths[i]);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Every signal whose default action ends the process (Linux's signal(7)):
// the requests to end, the timers and limits, and the faults.
std::vector<int> ending_signals() {
  std::vector<int> out = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                          SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                          SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS};
#ifdef SIGSTKFLT
  out.push_back(SIGSTKFLT);
#endif
#ifdef SIGIO
  out.push_back(SIGIO);
#endif
#ifdef SIGPWR
  out.push_back(SIGPWR);
#endif
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) out.push_back(sig);
#endif
  return out;
}

std::string lost_text(const std::string& name, const std::string& why) {
  if (name == kAccessAclAttribute) return "cannot keep its access control list: " + why;
  return "cannot keep its extended attribute " + name + ": " + why;
}

bool has(const std::vector<ExtendedAttribute>& list, const std::string& name) {
  for (const ExtendedAttribute& a : list)
    if (a.name == name) return true;
  return false;
}

// Gives the file `to` the extended attributes of `from`, its ACL among
// them, and only those: one `to` got from its folder (a default ACL) is
// removed. "" or why not. With LostAttributes::drop an attribute that
// cannot be set is left out (taken off `to` if it came from the folder);
// without the ACL the group bits of *mode, which held its mask, keep only
// what the owning group's own entry allowed.
std::string copy_attributes(int from, int to, LostAttributes lost, mode_t* mode) {
  std::vector<ExtendedAttribute> wanted, present;
  std::string error;
  if (!read_extended_attributes(from, &wanted, &error)) return error;
  if (!read_extended_attributes(to, &present, &error)) return "the new file: " + error;
  auto take_off = [to](const std::string& name) -> std::string {
    std::string why = remove_extended_attribute(to, name);
    if (why.empty()) return "";
    return "cannot take the extended attribute " + name + " off the new file: " + why;
  };
  for (const ExtendedAttribute& p : present) {
    if (has(wanted, p.name)) continue;
    std::string why = take_off(p.name);
    if (!why.empty()) return why;
  }
  for (const ExtendedAttribute& a : wanted) {
    std::string why = set_extended_attribute(to, a);
    if (why.empty()) continue;
    if (lost == LostAttributes::refuse) return lost_text(a.name, why);
    if (has(present, a.name)) {
      why = take_off(a.name);
      if (!why.empty()) return why;
    }
    if (a.name == kAccessAclAttribute) {
      mode_t group = static_cast<mode_t>(acl_owning_group_permissions(a.value) << 3);
      *mode = (*mode & ~static_cast<mode_t>(070)) | (*mode & group);
    }
  }
  return "";
}

}  // namespace

void remove_temporary_files_on_signals() {
  for (int sig : ending_signals()) {
    // Ignored (nohup's SIGHUP) or handled by someone else: left so.
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
        old.sa_handler != SIG_DFL)
      continue;
    struct sigaction action {};
    action.sa_sigaction = remove_on_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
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
  // The name goes to the signal handler before the file is made: a signal
  // that came between the two would otherwise end the process with the
  // file made and nobody to remove it. Until the open has made it, nothing
  // stands at the name (its random letters are nobody else's to guess), so
  // a signal meanwhile removes nothing.
  const int slot = claim_signal_slot(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int err = errno;
    release_signal_slot(slot);
    if (err == EEXIST) return Created::name_taken;
    *error = errno_text(err);
    return Created::failed;
  }
  handle_ = fd;
  signal_slot_ = slot;
  return Created::yes;
}

bool AtomicFile::write_out(const std::uint8_t* data, std::size_t size) {
  const int fd = static_cast<int>(handle_);
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return fail("cannot write " + temp_path_ + ": " + write_failure_text(n < 0 ? errno : ENOSPC));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool AtomicFile::make_readable() { return true; }

std::string AtomicFile::take_attributes() {
  int original = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (original < 0) return "cannot read " + target_ + ": " + errno_text(errno);
  original_handle_ = original;
  // Still the file first seen (a name swapped since refusal_now() would
  // give another file's attributes).
  struct stat st;
  if (::fstat(original, &st) != 0) return "cannot look at " + target_ + ": " + errno_text(errno);
  if (static_cast<std::uint64_t>(st.st_dev) != target_identity_.device ||
      static_cast<std::uint64_t>(st.st_ino) != target_identity_.inode ||
      st.st_ctim.tv_sec != target_identity_.ctime_sec ||
      st.st_ctim.tv_nsec != target_identity_.ctime_nsec)
    return "changed during the run";
  if (lost_ == LostAttributes::drop) return "";
  // Tried now, so that an attribute the new file cannot take refuses the
  // replacement before the work; commit() gives them again, after the
  // owner, whose change (like every write) takes security.capability off.
  std::vector<ExtendedAttribute> attributes;
  std::string error;
  if (!read_extended_attributes(original, &attributes, &error)) return error;
  for (const ExtendedAttribute& a : attributes) {
    if (a.name == kAccessAclAttribute) continue;
    std::string why = set_extended_attribute(static_cast<int>(handle_), a);
    if (!why.empty()) return lost_text(a.name, why);
  }
  return "";
}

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
  const int original = static_cast<int>(original_handle_);
  // The target's attributes as they are now, just before it is replaced,
  // from the descriptor open since begin(): they are the file's that was
  // read, and the check before the rename finds any change (the change
  // time moves with every attribute).
  struct stat st;
  if (::fstat(original, &st) != 0)
    return give_up("cannot look at " + target_ + ": " + errno_text(errno));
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
  // Then the extended attributes and the ACL, which sets the group bits to
  // its mask, and last the permissions, which set the mask to the group
  // bits: the same bits, as the target's ACL and mode agreed.
  mode_t mode = st.st_mode & 07777;
  std::string lost = copy_attributes(original, fd, lost_, &mode);
  if (!lost.empty()) return give_up(lost);
  if (::fchmod(fd, mode) != 0) return give_up("cannot keep its permissions: " + errno_text(errno));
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
  ::close(original);
  original_handle_ = -1;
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
  if (original_handle_ != -1) {
    ::close(static_cast<int>(original_handle_));
    original_handle_ = -1;
  }
  if (!committed_ && !temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
  release_signal_slot(signal_slot_);
  signal_slot_ = -1;
}

}  // namespace ziplib
