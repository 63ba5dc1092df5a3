// The segments of a split archive as one file: their names, finding them
// beside the name given, and reads that run over several of them.
#include "ziplib/io/segmented_file.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "ziplib/io/archive_spec_folder.h"

namespace ziplib {

namespace {

// So many segments stay open at once; more are closed, oldest read first,
// and opened again when read (a process may hold only so many files).
constexpr std::size_t kOpenAtOnce = 16;

// The number a segment's digits spell, or 0 when they spell none: no
// digits, 0 itself, or more than kMaxSegments (any number of leading
// zeros allowed).
std::uint64_t segment_number(const std::string& digits) {
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos || digits.size() - first > 6) return 0;
  const std::uint64_t n = std::stoull(digits.substr(first));
  return n <= kMaxSegments ? n : 0;
}

// `n` with at least `width` digits, zeros in front.
std::string padded(std::uint64_t n, std::size_t width) {
  std::string digits = std::to_string(n);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// A name split at the dot of its last component's extension.
struct NameParts {
  std::string stem;  // the folder and the name up to that dot
  std::string extension;
  bool ok = false;  // there is an extension, after a name that does not begin with it
};

NameParts parts_of(const std::string& path) {
  std::size_t start = path.size();
  while (start > 0 && !is_path_separator(path[start - 1])) --start;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= start) return {};
  return {path.substr(0, dot), path.substr(dot + 1), true};
}

// How many digits a raw split's numbers have: as in the name given when it
// begins with a zero (NAME.0001), else 3 (NAME.001 ... NAME.999, NAME.1000),
// unless the number has more digits and the first segment is there with as
// many (NAME.1234 of NAME.0001 ...).
std::size_t raw_width(const std::string& stem, const std::string& extension) {
  if (extension.size() <= 3) return 3;
  if (extension[0] == '0') return extension.size();
  return file_missing(stem + "." + std::string(extension.size() - 1, '0') + "1") ? 3
                                                                                 : extension.size();
}

std::string segment_label(std::uint64_t number, std::uint64_t of, const std::string& path) {
  return "segment " + std::to_string(number) + (of ? " of " + std::to_string(of) : "") + " (" +
         path + ")";
}

}  // namespace

bool file_missing(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
}

SegmentName segment_name(const std::string& path) {
  SegmentName name;
  name.set_path = path;
  const NameParts parts = parts_of(path);
  if (!parts.ok || parts.extension.size() < 3) return name;
  const std::string& ext = parts.extension;
  if (ext[0] == 'z' || ext[0] == 'Z') {
    const std::uint64_t n = segment_number(ext.substr(1));
    if (n == 0) return name;
    name.form = SegmentName::Form::spanned;
    name.number = n;
    name.set_path = parts.stem + (ext[0] == 'z' ? ".zip" : ".ZIP");
    return name;
  }
  const std::uint64_t n = segment_number(ext);
  if (n == 0) return name;
  name.form = SegmentName::Form::raw;
  name.number = n;
  name.set_path = parts.stem + "." + padded(1, raw_width(parts.stem, ext));
  return name;
}

SegmentedFile::~SegmentedFile() = default;

void SegmentedFile::add(std::unique_ptr<RandomAccessFile> file) {
  Segment segment;
  segment.path = file->path();
  segment.identity = file->identity();
  segment.file = std::move(file);
  segment.last_use = ++uses_;
  starts_.push_back(size_);
  size_ += segment.identity.size;
  segments_.push_back(std::move(segment));
  ++open_count_;
}

// A segment found by its name: opened as a regular file of its own, and
// closed again at once when enough are open.
bool SegmentedFile::add_found(const std::string& path, std::uint64_t number, std::uint64_t of,
                              std::string* error) {
  if (file_missing(path)) {
    *error = segment_label(number, of, path) + " is missing";
    return false;
  }
  std::string why;
  std::unique_ptr<RandomAccessFile> file = RandomAccessFile::open(path, &why, FinalLink::refuse);
  if (!file) {
    *error = segment_label(number, of, path) + ": " + why;
    return false;
  }
  add(std::move(file));
  if (open_count_ > kOpenAtOnce) {
    segments_.back().file.reset();
    --open_count_;
  }
  return true;
}

std::unique_ptr<SegmentedFile> SegmentedFile::open(const std::string& path, std::string* error) {
  std::unique_ptr<RandomAccessFile> file = RandomAccessFile::open(path, error);
  if (!file) return nullptr;
  std::unique_ptr<SegmentedFile> whole(new SegmentedFile);
  whole->add(std::move(file));
  return whole;
}

std::unique_ptr<SegmentedFile> SegmentedFile::open_raw(const std::string& path,
                                                       std::string* error) {
  const NameParts parts = parts_of(path);
  const SegmentName given = segment_name(path);
  if (given.form != SegmentName::Form::raw) {
    *error = "not a segment of a split archive";
    return nullptr;
  }
  const std::size_t width = raw_width(parts.stem, parts.extension);
  auto name_of = [&](std::uint64_t n) { return parts.stem + "." + padded(n, width); };
  std::unique_ptr<SegmentedFile> set(new SegmentedFile);
  std::uint64_t n = 1;
  for (; n <= kMaxSegments; ++n) {
    const std::string name = name_of(n);
    if (n == given.number) {
      // The name given, opened as the user's own.
      std::string why;
      std::unique_ptr<RandomAccessFile> file = RandomAccessFile::open(path, &why);
      if (!file) {
        *error = why;
        return nullptr;
      }
      set->named_ = set->segments_.size();
      set->add(std::move(file));
      continue;
    }
    if (n > given.number && file_missing(name)) break;
    if (!set->add_found(name, n, 0, error)) return nullptr;
  }
  // The segments end at the first one missing after the name given; another
  // one after that one means it is a gap.
  if (n <= kMaxSegments && !file_missing(name_of(n + 1))) {
    *error = segment_label(n, 0, name_of(n)) + " is missing";
    return nullptr;
  }
  if (n > kMaxSegments) {
    *error = "more than " + std::to_string(kMaxSegments) + " segments";
    return nullptr;
  }
  return set;
}

bool SegmentedFile::span(std::uint64_t disks, std::string* error) {
  if (segments_.size() != 1 || disks < 2) {
    *error = "not the last segment of a set";
    return false;
  }
  if (disks > kMaxSegments) {
    *error = "its end record counts " + std::to_string(disks) + " segments, more than " +
             std::to_string(kMaxSegments) + ": damaged";
    return false;
  }
  const std::string last_path = path();
  const NameParts parts = parts_of(last_path);
  const std::string stem = parts.ok ? parts.stem : last_path;
  const char z = parts.ok && !parts.extension.empty() && parts.extension[0] == 'Z' ? 'Z' : 'z';
  std::unique_ptr<RandomAccessFile> last = std::move(segments_[0].file);
  segments_.clear();
  starts_.clear();
  size_ = 0;
  open_count_ = 0;
  for (std::uint64_t d = 1; d < disks; ++d) {
    if (!add_found(stem + "." + z + padded(d, 2), d, disks, error)) return false;
  }
  named_ = segments_.size();
  add(std::move(last));
  return true;
}

// The file of segment i, opened again when it was closed (the oldest read
// other one closed to make room), and refused when it is no longer what it
// was.
RandomAccessFile* SegmentedFile::file_of(std::size_t i, std::string* error) {
  Segment& segment = segments_[i];
  segment.last_use = ++uses_;
  if (segment.file) return segment.file.get();
  if (open_count_ >= kOpenAtOnce) {
    Segment* oldest = nullptr;
    for (std::size_t k = 0; k < segments_.size(); ++k) {
      Segment& s = segments_[k];
      if (k != named_ && s.file && (!oldest || s.last_use < oldest->last_use)) oldest = &s;
    }
    if (oldest) {
      oldest->file.reset();
      --open_count_;
    }
  }
  std::string why;
  segment.file = RandomAccessFile::open(segment.path, &why, FinalLink::refuse);
  if (!segment.file) {
    *error = "segment " + std::to_string(i + 1) + " (" + segment.path + "): " + why;
    return nullptr;
  }
  ++open_count_;
  const FileIdentity& now = segment.file->identity();
  if (now.device != segment.identity.device || now.inode != segment.identity.inode ||
      now.size != segment.identity.size || now.mtime_sec != segment.identity.mtime_sec ||
      now.mtime_nsec != segment.identity.mtime_nsec) {
    *error = "segment " + std::to_string(i + 1) + " (" + segment.path +
             ") changed while the set was read";
    return nullptr;
  }
  return segment.file.get();
}

bool SegmentedFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buf, std::string* error) {
  if (segments_.size() == 1) return segments_[0].file->read_at(offset, buf, error);
  std::string range = out_of_range_message(offset, buf.size(), size_);
  if (!range.empty()) {
    *error = range;
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t done = 0;
  while (done < buf.size()) {
    const std::uint64_t at = offset + done;
    // The last segment that begins at or before `at`: empty segments before
    // it are passed over.
    const std::size_t i = static_cast<std::size_t>(
        std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin() - 1);
    const std::uint64_t within = at - starts_[i];
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(buf.size() - done, segments_[i].identity.size - within));
    RandomAccessFile* file = file_of(i, error);
    if (!file) return false;
    std::string why;
    if (!file->read_at(within, buf.subspan(done, n), &why)) {
      *error = "segment " + std::to_string(i + 1) + " (" + segments_[i].path + "): " + why;
      return false;
    }
    done += n;
  }
  return true;
}

}  // namespace ziplib
