// The parts of atomic_file.h that do not depend on the system: the order of
// the checks, the temporary file's name and the buffered writing. The system
// calls are in atomic_file_posix.cpp and atomic_file_win32.cpp.
#include "ziplib/io/atomic_file.h"

#include "ziplib/io/temporary_name.h"

namespace ziplib {

namespace {

constexpr std::size_t kBufferSize = 1 << 18;

std::string links_text(std::uint64_t others) {
  return "has " + std::to_string(others) + (others == 1 ? " other link" : " other links");
}

}  // namespace

// "" or why the file at `real`, first seen as `original`, may not be
// replaced now.
std::string AtomicFile::refusal_now(const std::string& real, const FileIdentity& original) {
  FileIdentity now;
  std::string error;
  if (!identify(real, &now, &error)) return error;
  if (!now.same_and_unchanged(original)) return "changed during the run";
  if (now.links > 1) return links_text(now.links - 1);
  // The user's right to write the file itself, which the replacement does
  // not ask for: it needs only the folder.
  return write_refusal(real);
}

std::string AtomicFile::refusal(const std::string& target, const FileIdentity& original) {
  std::string link = name_refusal(target);
  if (!link.empty()) return link;
  return refusal_now(resolved(target), original);
}

std::unique_ptr<AtomicFile> AtomicFile::begin(const std::string& target, std::string* error,
                                              LostAttributes lost) {
  // A target that cannot be looked at is reported by the begin() below.
  FileIdentity now;
  std::string ignored;
  identify(resolved(target), &now, &ignored);
  return begin(target, now, error, lost);
}

std::unique_ptr<AtomicFile> AtomicFile::begin(const std::string& target,
                                              const FileIdentity& original, std::string* error,
                                              LostAttributes lost) {
  std::string refused = name_refusal(target);
  std::string real = resolved(target);
  if (refused.empty()) refused = kind_refusal(target, real);
  if (refused.empty()) refused = refusal_now(real, original);
  if (!refused.empty()) {
    *error = refused;
    return nullptr;
  }
  std::unique_ptr<AtomicFile> file(new AtomicFile());
  file->target_ = real;
  file->target_identity_ = original;
  file->lost_ = lost;
  // Beside the target, hidden on POSIX, and kept short enough for any file
  // system's name limit.
  const std::string base = base_of(real);
  const std::string beside = real.substr(0, real.size() - base.size());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = beside + temporary_name_beside(base);
    std::string why;
    switch (file->create_temporary(candidate, &why)) {
      case Created::yes:
        file->temp_path_ = candidate;
        why = file->take_attributes();
        if (!why.empty()) {
          *error = why;
          return nullptr;  // the temporary file goes with it
        }
        file->buffer_.reserve(kBufferSize);
        return file;
      case Created::name_taken:
        continue;
      case Created::failed:
        *error = "cannot create a temporary file in " + folder_of(real) + ": " + why;
        return nullptr;
    }
  }
  *error = "cannot create a temporary file in " + folder_of(real) + ": every name tried exists";
  return nullptr;
}

AtomicFile::~AtomicFile() { abandon(); }

bool AtomicFile::fail(const std::string& what) {
  if (error_.empty()) error_ = what;
  return false;
}

bool AtomicFile::write(const std::uint8_t* data, std::size_t size) {
  if (handle_ == -1 || !error_.empty()) return false;
  if (buffer_.size() + size > kBufferSize) {
    if (!write_buffer()) return false;
    if (size >= kBufferSize) {
      if (!write_out(data, size)) return false;
      written_ += size;
      return true;
    }
  }
  buffer_.insert(buffer_.end(), data, data + size);
  written_ += size;
  return true;
}

bool AtomicFile::write_buffer() {
  if (handle_ == -1 || !error_.empty()) return false;
  if (!write_out(buffer_.data(), buffer_.size())) return false;
  buffer_.clear();
  return true;
}

bool AtomicFile::flush() { return write_buffer() && make_readable(); }

}  // namespace ziplib
