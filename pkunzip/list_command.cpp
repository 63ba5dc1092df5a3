#include "pkunzip/list_command.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_set>
#include <vector>

#include "pkunzip/command.h"
#include "ziplib/common/short_name_variable.h"
#include "ziplib/container/member_name.h"
#include "ziplib/container/zip_methods.h"
#include "ziplib/io/archive_spec.h"
#include "ziplib/io/random_access_file.h"
#include "ziplib/io/short_name_index.h"
#include "ziplib/io/standard_streams.h"

namespace pkunzip {
namespace {

// Column widths. The length column is wide enough for any 64-bit size, so the
// method column starts at the same place on every line.
constexpr int kLengthWidth = 20;
constexpr int kLengthDigits = 10;  // a member line's first ten characters are digits
constexpr int kMethodWidth = 9;    // "Deflate64"; unknown methods are at most 5 digits
constexpr int kSizeWidth = 10;
constexpr const char* kEol = "\r\n";
constexpr std::string_view kImplodeWord = "Implode";

void append_padded(std::string* out, std::string_view text, int width, bool right) {
  int pad = width - static_cast<int>(text.size());
  if (right && pad > 0) out->append(static_cast<std::size_t>(pad), ' ');
  out->append(text);
  if (!right && pad > 0) out->append(static_cast<std::size_t>(pad), ' ');
}

// Totals can pass 2^64 in an archive of many huge members.
std::string decimal(unsigned __int128 value) {
  char digits[48];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  std::string s;
  while (n > 0) s += digits[--n];
  return s;
}

// Space saved by compression, in whole percent, as listings show it; a
// member that grew shows a negative figure, cut off at -99.
int ratio_percent(unsigned __int128 length, unsigned __int128 size) {
  if (length == 0) return 0;
  if (size >= length * 2) return -99;
  // Whole percent, cut toward zero: "100%" only for members that take no
  // space at all.
  long double saved =
      100.0L - (100.0L * static_cast<long double>(size)) / static_cast<long double>(length);
  int p = static_cast<int>(saved);
  return p < -99 ? -99 : p;
}

void append_header(std::string* out) {
  append_padded(out, "Length", kLengthWidth, true);
  out->append("  ");
  append_padded(out, "Method", kMethodWidth, false);
  out->append("  ");
  append_padded(out, "Size", kSizeWidth, true);
  out->append("  Ratio  Date        Time   CRC-32      Name");
  out->append(kEol);
}

void append_separator(std::string* out) {
  out->append(static_cast<std::size_t>(kLengthWidth), '-');
  out->append("  ");
  out->append(static_cast<std::size_t>(kMethodWidth), '-');
  out->append("  ");
  out->append(static_cast<std::size_t>(kSizeWidth), '-');
  out->append("  -----  ----------  -----  --------    ----");
  out->append(kEol);
}

void append_member(std::string* out, const ziplib::ZipEntry& e) {
  char buf[160];
  // "%20.10" pads to 20 columns with blanks and to at least 10 digits with
  // zeros: after its leading blanks, the line's first ten characters are
  // digits whatever the size.
  int n = std::snprintf(buf, sizeof buf, "%*.*" PRIu64 "  ", kLengthWidth, kLengthDigits,
                        e.uncompressed_size);
  out->append(buf, static_cast<std::size_t>(n));
  // A WinZip AES member shows the method under its encryption (veldor looks
  // for Implode there), and the '*' of every encrypted member.
  append_padded(out, ziplib::method_name(e.compression_method()), kMethodWidth, false);
  const unsigned day = e.dos_date & 0x1F, month = (e.dos_date >> 5) & 0x0F,
                 year = 1980 + (e.dos_date >> 9);
  const unsigned hour = e.dos_time >> 11, minute = (e.dos_time >> 5) & 0x3F;
  n = std::snprintf(
      buf, sizeof buf, "  %*" PRIu64 "  %4d%%  %02u-%02u-%04u  %02u:%02u  %08" PRIx32 "  %c ",
      kSizeWidth, e.compressed_size, ratio_percent(e.uncompressed_size, e.compressed_size), month,
      day, year, hour, minute, e.crc32, e.encrypted() || e.aes_encrypted() ? '*' : ' ');
  out->append(buf, static_cast<std::size_t>(n));
  out->append(member_name_for_listing(ziplib::member_name(e).text));
  out->append(kEol);
}

// Begins with "Total", so that it is never taken for a member line.
void append_totals(std::string* out, const ziplib::ZipArchive& archive) {
  unsigned __int128 length = 0, size = 0;
  for (const ziplib::ZipEntry& e : archive.entries) {
    length += e.uncompressed_size;
    size += e.compressed_size;
  }
  out->append("Total");
  append_padded(out, decimal(length), kLengthWidth - 5, true);
  out->append("  ");
  out->append(static_cast<std::size_t>(kMethodWidth), ' ');
  out->append("  ");
  append_padded(out, decimal(size), kSizeWidth, true);
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "  %4d%%", ratio_percent(length, size));
  out->append(buf, static_cast<std::size_t>(n));
  out->append(std::string(2 + 10 + 2 + 5 + 2 + 8 + 4, ' '));
  std::size_t count = archive.entries.size();
  out->append(std::to_string(count));
  out->append(count == 1 ? " file" : " files");
  out->append(kEol);
}

// Buffered standard output; remembers a failed write.
class Output {
 public:
  void flush_if_full() {
    if (buffer_.size() >= (1u << 20)) flush();
  }
  bool flush() {
    if (!buffer_.empty() && ok_) {
      if (!ziplib::write_standard_output(buffer_.data(), buffer_.size())) ok_ = false;
    }
    buffer_.clear();
    return ok_;
  }
  std::string* buffer() { return &buffer_; }

 private:
  std::string buffer_;
  bool ok_ = true;
};

// The archive as its section's header shows it: the folder part as typed
// and the name, or for a long name its DOS short name and then the name in
// brackets, "BN56VL~5.ZIP (backup_2024001.zip)". A reader that takes the
// name from the first characters after "Searching ZIP: " thus gets the
// short name, and `rezip SHORT*` reaches this archive.
std::string shown_archive(const ziplib::SpecMatch& match) {
  if (match.alias.empty()) return match.display;
  return match.folder + match.alias + " (" + match.name + ")";
}

// The short names shown, for the index veldor asks for through the
// environment (short_name_index.h): rezip, given one of them, then finds its
// archive without reading the folder.
class ShortNameIndex {
 public:
  explicit ShortNameIndex(const char* path) : path_(path && *path ? path : "") {}

  void add(const ziplib::SpecMatch& match) {
    if (path_.empty() || match.alias.empty()) return;
    const std::string folder = match.path.substr(0, match.path.size() - match.name.size());
    auto [at, added] = shared_.try_emplace(folder);
    // A folder that cannot be read again tells nothing: its short names
    // count as shared, and rezip reads the folder itself.
    if (added) at->second.readable = ziplib::shared_short_names(folder, &at->second.names);
    const bool ambiguous = !at->second.readable || at->second.names.count(match.alias) > 0;
    records_.push_back({match.folder, match.alias, match.name, ambiguous});
  }

  // The index goes out whole or not at all; without it rezip reads the
  // folder as ever, so a failure here is no failure of the listing.
  void write() const {
    if (!path_.empty())
      ziplib::write_short_name_index(path_, ziplib::encode_short_name_index(records_));
  }

 private:
  struct Folder {
    bool readable = false;
    std::unordered_set<std::string> names;
  };
  std::string path_;
  std::map<std::string, Folder> shared_;  // by the folder's path on disk
  std::vector<ziplib::ShortNameRecord> records_;
};

}  // namespace

std::string sanitize(std::string_view text, bool starts_line, std::size_t max_bytes) {
  std::string out;
  const bool cut = text.size() > max_bytes;
  if (cut) {
    // Not inside a UTF-8 character: names are shown as UTF-8.
    while (max_bytes > 0 && (static_cast<unsigned char>(text[max_bytes]) & 0xC0) == 0x80)
      --max_bytes;
    text = text.substr(0, max_bytes);
  }
  out.reserve(text.size() + 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool bad = c < 0x20 || c == 0x7F || c == ',' || (c == '"' && i == 0 && starts_line);
    out += bad ? '?' : static_cast<char>(c);
  }
  if (cut) out += "...";
  return out;
}

std::string member_name_for_listing(std::string_view name) {
  std::string shown = sanitize(name, false);
  // A reader of the listing takes the method's word anywhere on a member line
  // as the method itself, so a member named, say, "Implode.doc" would make an
  // archive of Deflate members look imploded and keep it from recompression.
  // The word is therefore never printed as part of a name.
  for (std::size_t at = shown.find(kImplodeWord); at != std::string::npos;
       at = shown.find(kImplodeWord, at + 1)) {
    shown[at + kImplodeWord.size() - 1] = '?';
  }
  return shown;
}

void append_listing(std::string* out, std::string_view shown_path,
                    const ziplib::ZipArchive& archive) {
  out->append("Searching ZIP: ");
  out->append(sanitize(shown_path, false));
  out->append(kEol);
  append_header(out);
  append_separator(out);
  for (const ziplib::ZipEntry& e : archive.entries) append_member(out, e);
  append_separator(out);
  append_totals(out, archive);
}

int list_command(const Options& options) {
  static char stdout_buffer[1 << 16];
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  Output output;
  RunStatus run;
  ShortNameIndex index(std::getenv(ziplib::kShortNameIndexVariable));
  for_each_archive(
      options.specs,
      [&](const ziplib::SpecMatch& match) {
        ziplib::OpenedArchive opened;
        int status = kExitOk;
        if (!open_for_command(match, sanitize(match.display, false), &opened, &status))
          return status;
        append_listing(output.buffer(), shown_archive(match), opened.archive);
        index.add(match);
        output.flush_if_full();
        return kExitOk;
      },
      &run);
  output.flush();
  index.write();
  run.add(output_status());
  return run.status(false);
}

}  // namespace pkunzip
