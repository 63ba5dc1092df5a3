// An archive's bytes, in one file or in the segments of a split set, read as
// one file.
//
// A ZIP archive comes cut into segments in two forms:
//   - spanned: NAME.z01, NAME.z02, ..., NAME.zip (Info-ZIP zip -s, PKZIP,
//     WinZip). Each segment is a "disk": the central directory gives every
//     offset as a disk number and a position on that disk, and the end
//     record, in the last segment, says how many disks there are. The first
//     segment begins with the spanning signature, counted in its offsets.
//   - raw: NAME.001, NAME.002, ... (7-Zip's -v, split(1)): one archive cut at
//     byte counts, with the offsets of the whole.
// SegmentedFile reads either as one file: segment i begins where the one
// before it ends, so a member whose data runs over any number of segments is
// one range of it, and an offset on disk d lies at segment_starts()[d] plus
// that offset.
//
// The segments are looked for beside the name given, in the same folder,
// under the set's stem. The name given is opened as the user's name is
// (through a link too); the other segments only when they are regular files
// of their own (a link, a FIFO or a folder in their place is refused, with
// its name). A set of thousands of segments keeps only a few of them open at
// once: one closed is opened again when it is read, and must still be the
// file it was.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ziplib/io/random_access_file.h"

namespace ziplib {

// What a name says about the set it belongs to, from the name (and for a
// raw split's first segment, whether it is there).
struct SegmentName {
  enum class Form {
    single,   // no segment's name: an archive of its own, or a spanned set's last segment
    spanned,  // NAME.zNN: a spanned set's segment NN; its last segment is NAME.zip
    raw,      // NAME.NNN: a raw split's segment NNN
  };
  Form form = Form::single;
  std::uint64_t number = 0;  // the segment's number in the name (1 for NAME.z01, NAME.001)
  // The name the set goes by: for a spanned set its last segment NAME.zip
  // (NAME.ZIP when the name's z is a capital), which holds the central
  // directory; for a raw split its first segment NAME.001 (with as many
  // digits as the name given when it begins with a zero; a number of more
  // than three digits, NAME.1234, looks on disk for NAME.0001). The name
  // given itself for a single archive.
  std::string set_path;
};
SegmentName segment_name(const std::string& path);

// Nothing at all at `path`, not even a dangling link.
bool file_missing(const std::string& path);

// The most segments a set may have (a spanned set's end record can count
// up to 2^32 disks): more is taken for damage.
inline constexpr std::uint64_t kMaxSegments = 100000;

class SegmentedFile : public RandomAccess {
 public:
  // One file, as RandomAccessFile::open opens it: the set of one segment.
  static std::unique_ptr<SegmentedFile> open(const std::string& path, std::string* error);

  // The raw split that `path` (NAME.NNN) belongs to: NAME.001, NAME.002, ...
  // up to the last one there. A gap (NAME.003 missing while NAME.004 is
  // there) fails, naming the missing segment.
  static std::unique_ptr<SegmentedFile> open_raw(const std::string& path, std::string* error);

  // Makes this one file, the last segment of a spanned set of `disks`
  // segments, the whole set: NAME.z01 ... beside it come in front. False
  // and *error set ("segment 2 of 3 (a.z02) is missing") when one cannot be
  // opened.
  bool span(std::uint64_t disks, std::string* error);

  ~SegmentedFile() override;
  SegmentedFile(const SegmentedFile&) = delete;
  SegmentedFile& operator=(const SegmentedFile&) = delete;

  std::uint64_t size() const override { return size_; }
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> buf, std::string* error) override;

  std::size_t segment_count() const { return segments_.size(); }
  // Where each segment begins in the whole; its first is 0.
  const std::vector<std::uint64_t>& segment_starts() const { return starts_; }
  const std::string& segment_path(std::size_t i) const { return segments_[i].path; }
  // The segment opened first (the name given, or the set's last segment),
  // and what it was when it was opened.
  const std::string& path() const { return segments_[named_].path; }
  const FileIdentity& identity() const { return segments_[named_].identity; }

 private:
  struct Segment {
    std::string path;
    FileIdentity identity;
    std::unique_ptr<RandomAccessFile> file;  // null while closed
    std::uint64_t last_use = 0;
  };
  SegmentedFile() = default;
  void add(std::unique_ptr<RandomAccessFile> file);
  bool add_found(const std::string& path, std::uint64_t number, std::uint64_t of,
                 std::string* error);
  RandomAccessFile* file_of(std::size_t i, std::string* error);

  std::vector<Segment> segments_;
  std::vector<std::uint64_t> starts_;
  std::uint64_t size_ = 0;
  std::size_t named_ = 0;
  std::size_t open_count_ = 0;
  std::uint64_t uses_ = 0;
  std::mutex mutex_;  // reads of several segments open and close them
};

}  // namespace ziplib
