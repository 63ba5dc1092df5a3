#include "ziplib/io/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

namespace ziplib {

namespace {

constexpr std::size_t kBufferSize = 1 << 18;

std::string errno_text(int err) { return std::strerror(err); }

// Twelve letters and digits from the kernel's random source, so that nobody
// can guess the temporary file's name in advance and plant a link there.
std::string random_letters() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char raw[12];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof raw) {  // no getrandom(): the library's own source
    std::random_device device;
    for (auto& c : raw) c = static_cast<unsigned char>(device());
  }
  std::string out;
  for (unsigned char c : raw) out += alphabet[c % (sizeof alphabet - 1)];
  return out;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size, int* err) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    if (n == 0) {
      *err = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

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

namespace {

// The file a target name stands for: a symbolic link is followed, so that
// the file it points at is replaced and the link stays a link.
std::string resolved(const std::string& target) {
  std::string real = target;
  if (char* r = ::realpath(target.c_str(), nullptr)) {
    real = r;
    std::free(r);
  }
  return real;
}

std::string links_text(std::uint64_t others) {
  return "has " + std::to_string(others) + (others == 1 ? " other link" : " other links");
}

// "" or why the file at `real`, first seen as `original`, may not be
// replaced now.
std::string refusal_of(const std::string& real, const FileIdentity& original) {
  FileIdentity now;
  std::string error;
  if (!identify(real, &now, &error)) return error;
  if (!now.same_and_unchanged(original)) return "changed during the run";
  if (now.links > 1) return links_text(now.links - 1);
  // The effective user's right to write the file itself, which the rename
  // does not ask for: it needs only the folder.
  if (::faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) != 0) {
    if (errno == EACCES || errno == EPERM) return "you may not write to it";
    return "cannot write it: " + errno_text(errno);
  }
  return "";
}

}  // namespace

// "" or why the name `target` itself, when it is a symbolic link, is not to
// be followed for a replacement. A link that neither the user nor the
// folder's owner made was put there by someone else, in a folder others may
// write: following it would have the user rewrite a file of the planter's
// choosing (the rule the kernel's protected_symlinks applies in sticky
// folders, here in every folder).
std::string link_refusal(const std::string& target) {
  struct stat link;
  if (::lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return "";
  if (link.st_uid == ::geteuid()) return "";
  struct stat folder;
  if (::stat(folder_of(target).c_str(), &folder) == 0 && link.st_uid == folder.st_uid) return "";
  return "is a symbolic link made by another user (uid " + std::to_string(link.st_uid) + ")";
}

std::string AtomicFile::refusal(const std::string& target, const FileIdentity& original) {
  std::string link = link_refusal(target);
  if (!link.empty()) return link;
  return refusal_of(resolved(target), original);
}

std::unique_ptr<AtomicFile> AtomicFile::begin(const std::string& target, std::string* error) {
  // A target that cannot be looked at is reported by the begin() below.
  FileIdentity now;
  std::string ignored;
  identify(resolved(target), &now, &ignored);
  return begin(target, now, error);
}

std::unique_ptr<AtomicFile> AtomicFile::begin(const std::string& target,
                                              const FileIdentity& original, std::string* error) {
  std::string real = resolved(target);
  struct stat st;
  if (::stat(real.c_str(), &st) != 0) {
    *error = "cannot read " + target + ": " + errno_text(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = target + " is not a regular file";
    return nullptr;
  }
  std::string refused = refusal_of(real, original);
  if (!refused.empty()) {
    *error = refused;
    return nullptr;
  }
  std::unique_ptr<AtomicFile> file(new AtomicFile());
  file->target_ = real;
  file->target_identity_ = original;
  std::string folder = folder_of(real);
  // Hidden, and kept short enough for any file system's name limit.
  std::string base = base_of(real).substr(0, 100);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = (folder == "/" ? "" : folder) + "/." + base + "." + random_letters() + ".tmp";
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      file->fd_ = fd;
      file->temp_path_ = candidate;
      file->signal_slot_ = claim_signal_slot(candidate);
      file->buffer_.reserve(kBufferSize);
      return file;
    }
    if (errno != EEXIST) {
      *error = "cannot create a temporary file in " + folder + ": " + errno_text(errno);
      return nullptr;
    }
  }
  *error = "cannot create a temporary file in " + folder + ": every name tried exists";
  return nullptr;
}

AtomicFile::~AtomicFile() { abandon(); }

bool AtomicFile::fail(const std::string& what) {
  if (error_.empty()) error_ = what;
  return false;
}

bool AtomicFile::write(const std::uint8_t* data, std::size_t size) {
  if (fd_ < 0 || !error_.empty()) return false;
  if (buffer_.size() + size > kBufferSize) {
    if (!flush()) return false;
    if (size >= kBufferSize) {
      int err = 0;
      if (!write_all(fd_, data, size, &err))
        return fail("cannot write " + temp_path_ + ": " + errno_text(err));
      written_ += size;
      return true;
    }
  }
  buffer_.insert(buffer_.end(), data, data + size);
  written_ += size;
  return true;
}

bool AtomicFile::flush() {
  if (fd_ < 0 || !error_.empty()) return false;
  int err = 0;
  if (!write_all(fd_, buffer_.data(), buffer_.size(), &err))
    return fail("cannot write " + temp_path_ + ": " + errno_text(err));
  buffer_.clear();
  return true;
}

bool AtomicFile::commit(std::string* error) {
  auto give_up = [&](const std::string& what) {
    *error = what;
    abandon();
    return false;
  };
  error->clear();
  if (fd_ < 0) return give_up("the temporary file is already gone");
  if (!flush()) return give_up(error_);
  // The target's attributes as they are now, just before it is replaced.
  struct stat st;
  if (::stat(target_.c_str(), &st) != 0)
    return give_up("cannot read " + target_ + ": " + errno_text(errno));
  // Owner and group first: changing them clears set-user-id bits, which
  // chmod then puts back. A user who may not give the file its owner and
  // group (only root may give a file away) does not get to replace it: the
  // archive would silently become theirs.
  struct stat mine;
  if (::fstat(fd_, &mine) != 0)
    return give_up("cannot look at " + temp_path_ + ": " + errno_text(errno));
  if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
      ::fchown(fd_, st.st_uid, st.st_gid) != 0)
    return give_up("cannot keep its owner and group (" + std::to_string(st.st_uid) + ":" +
                   std::to_string(st.st_gid) + "): " + errno_text(errno));
  if (::fchmod(fd_, st.st_mode & 07777) != 0)
    return give_up("cannot keep its permissions: " + errno_text(errno));
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(fd_, times) != 0)
    return give_up("cannot set the time of " + temp_path_ + ": " + errno_text(errno));
  // The data must be on disk before the name points at it; otherwise a crash
  // right after the rename could leave an empty or partial archive.
  if (::fsync(fd_) != 0) return give_up("cannot flush " + temp_path_ + ": " + errno_text(errno));
  if (::close(fd_) != 0) {
    fd_ = -1;
    return give_up("cannot close " + temp_path_ + ": " + errno_text(errno));
  }
  fd_ = -1;
  // Last, as close to the rename as can be: the name still leads to the
  // file that was read, unchanged, and may still be replaced. Otherwise
  // someone else's version wins, since ours was made from what was there.
  std::string refused = refusal_of(target_, target_identity_);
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
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!committed_ && !temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
  release_signal_slot(signal_slot_);
  signal_slot_ = -1;
}

}  // namespace ziplib
