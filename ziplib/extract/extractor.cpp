#include "ziplib/extract/extractor.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "ziplib/container/central_directory.h"
#include "ziplib/container/member_name.h"
#include "ziplib/container/zip_format.h"
#include "ziplib/extract/safe_path.h"

namespace ziplib {

namespace {

// "Version made by": the high byte names the system whose attributes the
// external attribute field holds. On Unix and OS X, the high 16 bits of
// that field are st_mode.
bool made_on_unix(std::uint16_t version_made_by) {
  const std::uint8_t host = made_by_host(version_made_by);
  return host == kHostUnix || host == kHostOsX;
}

constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeDirectory = 0040000;
constexpr std::uint32_t kTypeSymlink = 0120000;
constexpr std::uint32_t kDosDirectory = 0x10;

// Takes the decoded bytes into the output file, refusing anything past the
// declared size so a lying stream can never grow a file beyond what the
// archive announced.
class FileSink : public Sink {
 public:
  FileSink(OutputFile& file, std::uint64_t limit) : file_(file), limit_(limit) {}

  bool write(const std::uint8_t* data, std::size_t size) override {
    if (size > limit_ - written_) {
      too_long_ = true;
      return false;
    }
    IoStatus st = file_.write(data, size);
    if (!st.ok) {
      error_ = std::move(st);
      return false;
    }
    written_ += size;
    return true;
  }

  std::uint64_t written() const { return written_; }
  bool too_long() const { return too_long_; }
  const IoStatus& error() const { return error_; }

 private:
  OutputFile& file_;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
  bool too_long_ = false;
  IoStatus error_;
};

ExtractOutcome outcome(ExtractStatus status, std::string path, std::string message = {}) {
  return {status, std::move(path), std::move(message)};
}

// A failure of the file system, with its reason's number.
ExtractOutcome io_failure(std::string path, const IoStatus& st, std::string message) {
  ExtractOutcome o = outcome(ExtractStatus::failed, std::move(path), std::move(message));
  o.error_number = st.error_number;
  return o;
}

}  // namespace

ExtractEntry make_extract_entry(const ZipEntry& entry) {
  ExtractEntry e;
  e.raw_name = entry.name;
  e.utf8_name = entry.utf8();
  e.version_made_by = entry.version_made_by;
  e.external_attributes = entry.external_attributes;
  e.dos_time = entry.dos_time;
  e.dos_date = entry.dos_date;
  e.extra.assign(entry.extra.begin(), entry.extra.end());
  e.uncompressed_size = entry.uncompressed_size;
  return e;
}

MemberKind member_kind(const ExtractEntry& entry) {
  const std::string& n = entry.raw_name;
  if (!n.empty() && (n.back() == '/' || n.back() == '\\')) return MemberKind::folder;
  if (made_on_unix(entry.version_made_by)) {
    std::uint32_t type = (entry.external_attributes >> 16) & kTypeMask;
    if (type == kTypeSymlink) return MemberKind::symlink;
    if (type == kTypeDirectory) return MemberKind::folder;
  }
  // Every system writes DOS attributes into the low byte.
  if ((entry.external_attributes & kDosDirectory) && entry.uncompressed_size == 0) {
    return MemberKind::folder;
  }
  return MemberKind::file;
}

int member_permissions(const ExtractEntry& entry) {
  if (!made_on_unix(entry.version_made_by)) return -1;
  std::uint32_t mode = entry.external_attributes >> 16;
  if (mode == 0) return -1;  // some zippers claim Unix and leave the field empty
  return static_cast<int>(mode & 0777);
}

std::time_t dos_to_unix_time(std::uint16_t dos_date, std::uint16_t dos_time) {
  // Date: bits 15-9 years since 1980, 8-5 month, 4-0 day.
  // Time: bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2.
  struct tm t = {};
  t.tm_year = 80 + (dos_date >> 9);
  t.tm_mon = ((dos_date >> 5) & 15) - 1;
  t.tm_mday = dos_date & 31;
  t.tm_hour = dos_time >> 11;
  t.tm_min = (dos_time >> 5) & 63;
  t.tm_sec = (dos_time & 31) * 2;
  t.tm_isdst = -1;  // let the C library decide whether summer time applied
  // A zero date (month 0, day 0) is what some zippers write for "no date";
  // mktime normalises it to a day in late 1979, which is harmless.
  std::time_t r = std::mktime(&t);
  return r == static_cast<std::time_t>(-1) ? 0 : r;
}

std::optional<std::time_t> extended_timestamp_mtime(std::span<const std::uint8_t> extra) {
  // The 0x5455 block starts with a flags byte; bit 0 says a 4-byte signed
  // modification time (seconds since 1970, UTC) follows.
  bool found = false;
  std::span<const std::uint8_t> b = find_extra_block(extra, kExtraExtendedTimestamp, &found);
  if (!found || b.size() < 5 || (b[0] & 1) == 0) return std::nullopt;
  std::uint32_t v = get32(b.data() + 1);
  return static_cast<std::time_t>(static_cast<std::int32_t>(v));
}

std::optional<std::time_t> unix_extra_mtime(std::span<const std::uint8_t> extra) {
  for (std::uint16_t id : {kExtraInfoZipUnixOld, kExtraPkwareUnix}) {
    bool found = false;
    std::span<const std::uint8_t> b = find_extra_block(extra, id, &found);
    if (!found || b.size() < 8) continue;
    std::uint32_t v = get32(b.data() + 4);
    return static_cast<std::time_t>(v);
  }
  return std::nullopt;
}

std::time_t member_mtime(const ExtractEntry& entry) {
  auto extra =
      std::span(reinterpret_cast<const std::uint8_t*>(entry.extra.data()), entry.extra.size());
  if (auto t = extended_timestamp_mtime(extra)) return *t;
  if (auto t = unix_extra_mtime(extra)) return *t;
  return dos_to_unix_time(entry.dos_date, entry.dos_time);
}

ExtractOutcome extract_entry(const OutputDirectory& root, const ExtractEntry& entry,
                             const MemberDecoder& decode, const ExtractOptions& options,
                             ExtractedNames& names) {
  const auto* extra = reinterpret_cast<const std::uint8_t*>(entry.extra.data());
  MemberName text = member_name(entry.raw_name, entry.utf8_name, entry.version_made_by,
                                {extra, entry.extra.size()});
  if (!text.ok) return outcome(ExtractStatus::refused, text.text, text.reason);
  SafePath path = make_safe_path(text.text);
  if (!path.ok) return outcome(ExtractStatus::refused, text.text, path.reason);
  // Every component, also those -j drops, as for the checks above.
  for (const std::string& part : path.components) {
    std::string problem = output_name_problem(part);
    if (!problem.empty()) return outcome(ExtractStatus::refused, text.text, problem);
  }
  MemberKind kind = member_kind(entry);
  if (options.junk_folders) {
    if (kind == MemberKind::folder || path.is_directory)
      return outcome(ExtractStatus::folder_dropped, path.relative());
    path.components.erase(path.components.begin(), path.components.end() - 1);
  }
  const std::string shown = path.relative();

  if (kind == MemberKind::symlink) {
    return outcome(ExtractStatus::skipped, shown, "symbolic link, not created");
  }
  if (kind == MemberKind::folder) path.is_directory = true;
  std::string twin = names.twin_of(path.components);
  if (!twin.empty()) {
    return outcome(ExtractStatus::refused, shown,
                   "differs only in case from " + twin + ", extracted earlier in this run");
  }

  // Walk to the parent folder (or, for a folder entry, the folder itself),
  // creating what is missing and entering nothing that is a link.
  // Only the folder being entered and its parent are open at any time, so a
  // name of thousands of components cannot run out of descriptors.
  std::size_t folders = path.components.size() - (path.is_directory ? 0 : 1);
  OutputDirectory current;
  const OutputDirectory* here = &root;
  for (std::size_t i = 0; i < folders; ++i) {
    OutputDirectory next;
    IoStatus st = here->open_child(path.components[i], next);
    if (!st.ok) return io_failure(shown, st, st.message);
    current = std::move(next);
    here = &current;
  }
  names.add(path.components, folders);
  if (path.is_directory) return outcome(ExtractStatus::folder_created, shown);

  OutputFile file;
  IoStatus st = file.create(*here, path.components.back(), options.overwrite);
  if (!st.ok) {
    ExtractStatus status = st.error_number == EEXIST && !options.overwrite ? ExtractStatus::skipped
                                                                           : ExtractStatus::failed;
    if (status == ExtractStatus::skipped) {
      ExtractOutcome kept = outcome(status, shown, "exists, not overwritten (use -o)");
      kept.exists = true;
      return kept;
    }
    return io_failure(shown, st, st.message);
  }
  FileSink sink(file, entry.uncompressed_size);
  CodecResult result = decode(sink);
  std::string failure;
  if (!sink.error().ok) {
    failure = sink.error().message;  // the disk's reason beats the codec's "write failed"
  } else if (sink.too_long()) {
    failure = "data longer than the declared size";
  } else if (!result.ok()) {
    failure = result.message.empty() ? codec_status_text(result.status) : result.message;
  } else if (sink.written() != entry.uncompressed_size) {
    failure = "data shorter than the declared size";
  }
  if (!failure.empty()) {
    if (file.replacing()) {
      failure += "; the existing file is kept";
    } else if (sink.written() > 0 || sink.too_long()) {
      failure += "; partial file removed";
    }
    file.discard();
    return io_failure(shown, sink.error(), failure);
  }
  st = file.finish(member_permissions(entry), member_mtime(entry));
  if (!st.ok) return io_failure(shown, st, st.message);
  names.add(path.components, path.components.size());
  return outcome(ExtractStatus::file_written, shown);
}

}  // namespace ziplib
