#include "ziplib/container/central_directory.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "ziplib/container/member_name.h"
#include "ziplib/container/zip_methods.h"
#include "ziplib/io/segmented_file.h"

namespace ziplib {
namespace {

// The archive comment's length is a 16-bit field.
constexpr std::uint64_t kMaxComment = 0xFFFF;

std::string num(std::uint64_t v) { return std::to_string(v); }

// "entry 3 (NAME)" for messages: the member's one name, cut and stripped
// of control characters so that a hostile name cannot garble the message.
std::string describe(std::size_t index, const ZipEntry& entry) {
  std::string shown = printable_member_name(entry);
  constexpr std::size_t kShownBytes = 60;
  if (shown.size() > kShownBytes) {
    // Not inside a UTF-8 character.
    std::size_t cut = kShownBytes;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown.resize(cut);
    shown += "...";
  }
  return "entry " + num(index + 1) + " (" + shown + ")";
}

// Where each disk of the archive begins in the file read: the segments of a
// spanned set one after the other, or one disk at 0 for a single file.
struct Disks {
  std::span<const std::uint64_t> starts;  // empty: one file
  std::uint64_t file_size = 0;
  std::uint64_t count() const { return starts.empty() ? 1 : starts.size(); }
  bool spanned() const { return starts.size() > 1; }
  std::uint64_t size_of(std::uint64_t disk) const {
    if (starts.empty()) return file_size;
    const std::uint64_t end = disk + 1 < starts.size() ? starts[disk + 1] : file_size;
    return end - starts[disk];
  }
  // "disk 2 of 3 (65536 bytes)", for messages.
  std::string describe(std::uint64_t disk) const {
    return "segment " + std::to_string(disk + 1) + " of " + std::to_string(count()) + " (" +
           std::to_string(size_of(disk)) + " bytes)";
  }
};

// The end-of-central-directory record, with Zip64 values merged in.
struct EndRecord {
  std::uint64_t offset = 0;
  std::uint32_t disk = 0;
  std::uint32_t cd_disk = 0;
  std::uint64_t entries_on_disk = 0;
  std::uint64_t entries = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t cd_offset = 0;
  std::uint16_t comment_length = 0;
  // A version 2 Zip64 end record describes a central directory stored
  // compressed and/or encrypted (PKWARE strong encryption): its method and
  // its encryption algorithm (0: not encrypted).
  bool directory_transformed = false;
  std::uint16_t directory_method = 0;
  std::uint16_t directory_algorithm = 0;
};

// Reads served from the file's tail, which is already in memory after the
// search for the end record: for a small archive the locator, the Zip64
// records and the central directory all lie in it, so listing costs one read.
class TailCache : public RandomAccess {
 public:
  explicit TailCache(RandomAccess& file) : file_(file) {}
  std::uint64_t size() const override { return file_.size(); }
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> buf, std::string* error) override {
    if (offset >= start_ && fits(offset - start_, buf.size(), tail_.size())) {
      if (!buf.empty()) std::memcpy(buf.data(), tail_.data() + (offset - start_), buf.size());
      return true;
    }
    return file_.read_at(offset, buf, error);
  }
  // Reads the last `count` bytes of the file into the cache.
  bool load_tail(std::uint64_t count, std::string* error) {
    tail_.assign(count, 0);
    start_ = file_.size() - count;
    if (file_.read_at(start_, tail_, error)) return true;
    tail_.clear();
    return false;
  }
  const std::vector<std::uint8_t>& tail() const { return tail_; }
  std::uint64_t tail_start() const { return start_; }

 private:
  RandomAccess& file_;
  std::vector<std::uint8_t> tail_;
  std::uint64_t start_ = 0;
};

// The end record sits at the very end, followed only by the archive comment,
// whose length it gives; since the comment can hold any bytes, the record is
// found by searching backwards over the last 22 + 65535 bytes for its
// signature. A candidate whose comment ends exactly at the end of the file
// wins; failing that, the candidate nearest the end: either bytes were
// appended after the archive, or its comment was cut short (the file lost
// its last bytes), in which case the comment is what remains of it.
std::string find_end_record(TailCache& file, EndRecord* end, std::string* comment,
                            bool* comment_truncated, DirectoryProblem* problem) {
  const std::uint64_t size = file.size();
  std::string error;
  // Without an end record, a file that begins as an archive does is one
  // that lost its end.
  auto starts_as_archive = [&] {
    std::uint8_t head[4] = {0, 0, 0, 0};
    return size >= 4 && file.read_at(0, head, &error) && get32(head) == kLocalHeaderSignature;
  };
  *problem = DirectoryProblem::not_an_archive;
  if (size == 0) return "the file is empty: not a ZIP archive";
  if (size < kEndRecordSize) {
    if (starts_as_archive()) *problem = DirectoryProblem::truncated;
    return "the file is too small (" + num(size) + " bytes) to be a ZIP archive";
  }

  const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndRecordSize + kMaxComment);
  if (!file.load_tail(tail_size, &error)) return error;
  const std::uint64_t tail_start = file.tail_start();
  const std::vector<std::uint8_t>& tail = file.tail();

  std::int64_t exact = -1, nearest = -1;
  for (std::int64_t i = static_cast<std::int64_t>(tail_size - kEndRecordSize); i >= 0; --i) {
    const std::uint8_t* p = tail.data() + i;
    if (p[0] != 'P' || get32(p) != kEndRecordSignature) continue;
    if (nearest < 0) nearest = i;
    std::uint64_t end_of_comment = static_cast<std::uint64_t>(i) + kEndRecordSize + get16(p + 20);
    if (end_of_comment == tail_size) {
      exact = i;
      break;
    }
  }
  std::int64_t found = exact >= 0 ? exact : nearest;
  if (found < 0) {
    if (starts_as_archive()) {
      *problem = DirectoryProblem::truncated;
      return "no end-of-central-directory record: the file is truncated or damaged";
    }
    return "not a ZIP archive (no end-of-central-directory record)";
  }

  const std::uint8_t* p = tail.data() + found;
  end->offset = tail_start + static_cast<std::uint64_t>(found);
  end->disk = get16(p + 4);
  end->cd_disk = get16(p + 6);
  end->entries_on_disk = get16(p + 8);
  end->entries = get16(p + 10);
  end->cd_size = get32(p + 12);
  end->cd_offset = get32(p + 16);
  end->comment_length = get16(p + 20);
  const std::uint64_t available = tail_size - static_cast<std::uint64_t>(found) - kEndRecordSize;
  *comment_truncated = end->comment_length > available;
  comment->assign(reinterpret_cast<const char*>(p + kEndRecordSize),
                  std::min<std::uint64_t>(end->comment_length, available));
  return {};
}

// The Zip64 locator, 20 bytes right before the end record, points to the
// Zip64 end record, which holds the 64-bit counts, size and offset of the
// central directory. Returns an error only for a locator that is there but
// leads nowhere; *present tells whether there was one.
std::string read_zip64_records(RandomAccess& file, const Disks& disks, EndRecord* end,
                               ZipArchive* archive, bool* present, std::uint64_t* disks_wanted) {
  *present = false;
  if (end->offset < kZip64LocatorSize) return {};
  const std::uint64_t locator_offset = end->offset - kZip64LocatorSize;
  std::uint8_t loc[kZip64LocatorSize];
  std::string error;
  if (!file.read_at(locator_offset, loc, &error)) return error;
  if (get32(loc) != kZip64LocatorSignature) return {};
  *present = true;

  const std::uint32_t record_disk = get32(loc + 4);
  std::uint64_t stored_offset = get64(loc + 8);
  const std::uint32_t total_disks = get32(loc + 16);
  if (total_disks > 1 || record_disk != 0 || disks.spanned()) {
    // The last segment of a set: its other segments come first.
    if (!disks.spanned()) {
      if (total_disks > 1) *disks_wanted = total_disks;
      return "the last segment of a split archive of " + num(total_disks) +
             " segments, read without the others";
    }
    if (total_disks != disks.count())
      return "the Zip64 locator counts " + num(total_disks) + " segments, but the set has " +
             num(disks.count());
    if (record_disk >= disks.count() || stored_offset >= disks.size_of(record_disk))
      return "the Zip64 locator puts the Zip64 end record on disk " + num(record_disk) +
             " at offset " + num(stored_offset) + ", outside the set's segments";
    stored_offset += disks.starts[record_disk];
  }

  // The stored offset is right unless bytes were put in front of the
  // archive; then the record is normally found just before the locator.
  std::uint8_t rec[kZip64EndRecordSize];
  std::uint64_t record_offset = 0;
  bool found = false;
  for (std::uint64_t candidate : {stored_offset, locator_offset - kZip64EndRecordSize}) {
    if (locator_offset < kZip64EndRecordSize && candidate != stored_offset) continue;
    if (!fits(candidate, kZip64EndRecordSize, locator_offset)) continue;
    if (!file.read_at(candidate, rec, &error)) return error;
    if (get32(rec) == kZip64EndRecordSignature) {
      record_offset = candidate;
      found = true;
      break;
    }
  }
  if (!found)
    return "no Zip64 end record at offset " + num(stored_offset) +
           ", where the Zip64 locator points: wrong offset or damaged archive";
  if (get64(rec + 4) < kZip64EndRecordSize - 12)
    return "the Zip64 end record gives an impossible size of " + num(get64(rec + 4));

  // Version 2 appends, after the fixed fields: the directory's compression
  // method (2 bytes), its compressed and original sizes (8 each), the
  // encryption algorithm, key length and flags (2 each), and a hash.
  constexpr std::uint64_t kVersion2Size = kZip64EndRecordSize - 12 + 28;
  std::uint8_t v2[28];
  if (get64(rec + 4) >= kVersion2Size &&
      fits(record_offset, kZip64EndRecordSize + 28, locator_offset) &&
      file.read_at(record_offset + kZip64EndRecordSize, v2, &error)) {
    end->directory_method = get16(v2);
    end->directory_algorithm = get16(v2 + 18);
    end->directory_transformed = end->directory_method != 0 || end->directory_algorithm != 0;
  }
  end->disk = get32(rec + 16);
  end->cd_disk = get32(rec + 20);
  end->entries_on_disk = get64(rec + 24);
  end->entries = get64(rec + 32);
  end->cd_size = get64(rec + 40);
  end->cd_offset = get64(rec + 48);
  archive->zip64 = true;
  archive->zip64_eocd_offset = record_offset;
  archive->zip64_locator_offset = locator_offset;
  return {};
}

// An encrypted central directory (PKWARE strong encryption, "central
// directory encryption") hides the member names and sizes; only the Zip64
// end record says so. It names the algorithm from the table of APPNOTE 7.2.
std::string transformed_directory_message(const EndRecord& end) {
  if (end.directory_algorithm == 0)
    return "the central directory is compressed (method " + num(end.directory_method) +
           "), which only PKWARE's own tools read";
  static const struct {
    std::uint16_t id;
    const char* name;
  } kAlgorithms[] = {
      {0x6601, "DES"},      {0x6602, "RC2"},     {0x6603, "3DES 168"}, {0x6609, "3DES 112"},
      {0x660E, "AES 128"},  {0x660F, "AES 192"}, {0x6610, "AES 256"},  {0x6702, "RC2"},
      {0x6720, "Blowfish"}, {0x6721, "Twofish"}, {0x6801, "RC4"},
  };
  std::string algorithm = "algorithm " + num(end.directory_algorithm);
  for (const auto& a : kAlgorithms)
    if (a.id == end.directory_algorithm) algorithm = a.name;
  return "the central directory is encrypted (PKWARE strong encryption, " + algorithm +
         "): the member list cannot be read without PKWARE's own tools";
}

// Replaces the saturated 32-bit (or 16-bit) fields of a central header with
// the values from its Zip64 extra field. The field holds only the values
// whose fixed fields are saturated, always in this order: uncompressed size,
// compressed size, local header offset, disk number.
std::string apply_zip64_extra(ZipEntry* entry, std::uint64_t* local_offset, std::size_t index) {
  const bool need_uncompressed = entry->uncompressed_size == kSaturated32;
  const bool need_compressed = entry->compressed_size == kSaturated32;
  const bool need_offset = *local_offset == kSaturated32;
  const bool need_disk = entry->disk_number == kSaturated16;
  if (!need_uncompressed && !need_compressed && !need_offset && !need_disk) return {};

  bool found = false;
  std::span<const std::uint8_t> data = find_extra_block(entry->extra, kExtraZip64, &found);
  if (!found) {
    // Without a Zip64 field a saturated value is taken as it stands: it is
    // what the archive says, and the checks against the file size follow.
    return {};
  }
  std::size_t needed = (need_uncompressed ? 8 : 0) + (need_compressed ? 8 : 0) +
                       (need_offset ? 8 : 0) + (need_disk ? 4 : 0);
  if (data.size() < needed)
    return describe(index, *entry) + ": its Zip64 extra field is too short (" + num(data.size()) +
           " bytes, " + num(needed) + " needed)";
  const std::uint8_t* p = data.data();
  if (need_uncompressed) entry->uncompressed_size = get64(p), p += 8;
  if (need_compressed) entry->compressed_size = get64(p), p += 8;
  if (need_offset) *local_offset = get64(p), p += 8;
  if (need_disk) entry->disk_number = get32(p);
  entry->zip64_extra = true;
  return {};
}

}  // namespace

void resolve_aes_field(ZipEntry* entry) {
  entry->aes.reset();
  entry->aes_problem.clear();
  AesFieldResult aes = read_aes_field(entry->extra);
  if (entry->method != kMethodAes) {
    if (aes.present)
      entry->aes_problem = "a WinZip AES field (0x9901) on a member of method " +
                           std::to_string(entry->method) + ", not 99";
    return;
  }
  entry->aes = aes.field;
  entry->aes_problem = aes.problem;
}

namespace {

// One central header at `p`, which has `available` bytes up to the end of
// the directory. Sets *length to the header's full size.
std::string parse_central_header(const std::uint8_t* p, std::uint64_t available, std::size_t index,
                                 ZipEntry* entry, std::uint64_t* stored_local_offset,
                                 std::uint64_t* length) {
  if (available < kCentralHeaderSize)
    return "the central directory ends inside entry " + num(index + 1) +
           ": truncated directory or wrong entry count";
  if (get32(p) != kCentralHeaderSignature)
    return "entry " + num(index + 1) +
           " has no central header signature: wrong offset, wrong entry count or damage";
  entry->version_made_by = get16(p + 4);
  entry->version_needed = get16(p + 6);
  entry->flags = get16(p + 8);
  entry->method = get16(p + 10);
  entry->dos_time = get16(p + 12);
  entry->dos_date = get16(p + 14);
  entry->crc32 = get32(p + 16);
  entry->compressed_size = get32(p + 20);
  entry->uncompressed_size = get32(p + 24);
  const std::uint16_t name_length = get16(p + 28);
  const std::uint16_t extra_length = get16(p + 30);
  const std::uint16_t comment_length = get16(p + 32);
  entry->disk_number = get16(p + 34);
  entry->internal_attributes = get16(p + 36);
  entry->external_attributes = get32(p + 38);
  *stored_local_offset = get32(p + 42);

  *length = kCentralHeaderSize + name_length + extra_length + comment_length;
  if (*length > available)
    return "entry " + num(index + 1) +
           ": its name, extra field or comment runs past the end of the central directory";
  const char* text = reinterpret_cast<const char*>(p + kCentralHeaderSize);
  entry->name.assign(text, name_length);
  entry->extra.assign(p + kCentralHeaderSize + name_length,
                      p + kCentralHeaderSize + name_length + extra_length);
  entry->comment.assign(text + name_length + extra_length, comment_length);
  return {};
}

// Finds where the central directory really starts. It ends where the Zip64
// end record (or the end record) begins, so its start is that position less
// its size; if the stored offset is smaller, bytes were put in front of the
// archive and every stored offset is short by the difference.
std::string locate_directory(RandomAccess& file, const EndRecord& end, std::uint64_t directory_end,
                             ZipArchive* archive, DirectoryProblem* problem) {
  const std::uint64_t size = file.size();
  // The two ways a file that lost its middle or its end shows here.
  *problem = DirectoryProblem::truncated;
  if (end.cd_size > size)
    return "the central directory's size (" + num(end.cd_size) +
           " bytes) is larger than the file (" + num(size) + " bytes)";
  if (end.cd_size > directory_end) {
    *problem = DirectoryProblem::damaged;
    return "the central directory (" + num(end.cd_size) + " bytes) would start before the file";
  }
  const std::uint64_t expected = directory_end - end.cd_size;
  if (!fits(end.cd_offset, end.cd_size, directory_end))
    return "the central directory's offset " + num(end.cd_offset) + " and size " +
           num(end.cd_size) + " run past its end record at " + num(directory_end) +
           ": wrong offset or truncated file";
  *problem = DirectoryProblem::damaged;
  if (end.cd_offset == expected || end.entries == 0) {
    archive->cd_offset = end.cd_offset;
    archive->offset_shift = 0;
    if (end.entries == 0 && end.cd_offset != expected) {
      archive->cd_offset = expected;
      archive->offset_shift = expected - end.cd_offset;
    }
    return {};
  }
  // Two readings remain: the stored offset is right and junk lies between
  // the directory and its end record, or a prefix shifted everything.
  std::uint8_t sig[4];
  std::string error;
  if (expected > end.cd_offset) {
    if (!file.read_at(expected, sig, &error)) return error;
  }
  if (expected > end.cd_offset && get32(sig) == kCentralHeaderSignature) {
    archive->cd_offset = expected;
    archive->offset_shift = expected - end.cd_offset;
    return {};
  }
  if (!file.read_at(end.cd_offset, sig, &error)) return error;
  if (get32(sig) == kCentralHeaderSignature) {
    archive->cd_offset = end.cd_offset;
    archive->offset_shift = 0;
    return {};
  }
  return "no central directory at offset " + num(end.cd_offset) + " (nor at " + num(expected) +
         "): wrong offset or damaged archive";
}

// In a spanned set the central directory lies where its disk number and
// offset put it, and runs up to the (Zip64) end record, over as many
// segments as it takes: nothing can have been put in front of a set.
std::string locate_spanned_directory(const Disks& disks, const EndRecord& end,
                                     std::uint64_t directory_end, ZipArchive* archive) {
  if (end.cd_disk > end.disk || end.cd_offset > disks.size_of(end.cd_disk))
    return "the central directory's disk " + num(end.cd_disk) + " and offset " +
           num(end.cd_offset) + " lie outside the set's segments";
  const std::uint64_t start = disks.starts[end.cd_disk] + end.cd_offset;
  if (start > directory_end || directory_end - start != end.cd_size)
    return "the central directory (disk " + num(end.cd_disk) + ", offset " + num(end.cd_offset) +
           ", " + num(end.cd_size) + " bytes) does not end where its end record begins: " +
           "damaged, or segments of another set";
  archive->cd_offset = start;
  archive->offset_shift = 0;
  return {};
}

// Every member occupies at least its 30-byte local header, its name and its
// compressed data, all before the central directory, and no two members may share
// bytes (overlapping members are how "zip bombs" multiply their output).
std::string check_member_placement(const ZipArchive& archive) {
  const std::vector<ZipEntry>& entries = archive.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    if (!fits(e.local_header_offset, kLocalHeaderSize, archive.cd_offset))
      return describe(i, e) + ": its local header offset " + num(e.local_header_offset) +
             " lies outside the member data (which ends at " + num(archive.cd_offset) + ")";
    if (!fits(e.local_header_offset + kLocalHeaderSize, e.compressed_size, archive.cd_offset))
      return describe(i, e) + ": its compressed size " + num(e.compressed_size) +
             " does not fit between its local header at " + num(e.local_header_offset) +
             " and the central directory at " + num(archive.cd_offset);
  }
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].local_header_offset < entries[b].local_header_offset;
  });
  for (std::size_t k = 1; k < order.size(); ++k) {
    const ZipEntry& prev = entries[order[k - 1]];
    const ZipEntry& next = entries[order[k]];
    // The local header repeats the name, so it is counted too.
    if (prev.local_header_offset + kLocalHeaderSize + prev.name.size() + prev.compressed_size >
        next.local_header_offset)
      return describe(order[k], next) + " overlaps " + describe(order[k - 1], prev) +
             " (local headers at " + num(next.local_header_offset) + " and " +
             num(prev.local_header_offset) + ")";
  }
  return {};
}

// A directory found later than its end record says means one of two things:
// bytes were put in front of the whole archive (every stored offset is short
// by the same amount), or bytes lie between the member data and the
// directory (the member offsets are right as stored). The first member's
// local header tells which.
std::string check_shift(RandomAccess& file, ZipArchive* archive) {
  archive->cd_displacement = archive->offset_shift;
  if (archive->offset_shift == 0 || archive->entries.empty()) return {};
  const ZipEntry* first = &archive->entries[0];
  for (const ZipEntry& e : archive->entries)
    if (e.local_header_offset < first->local_header_offset) first = &e;
  const std::uint64_t shifted = first->local_header_offset;
  const std::uint64_t stored = shifted - archive->offset_shift;
  std::uint8_t sig[4];
  std::string error;
  auto local_signature_at = [&](std::uint64_t offset) {
    return fits(offset, sizeof sig, archive->file_size) && file.read_at(offset, sig, &error) &&
           get32(sig) == kLocalHeaderSignature;
  };
  if (local_signature_at(shifted) || !local_signature_at(stored)) return {};
  for (ZipEntry& e : archive->entries) e.local_header_offset -= archive->offset_shift;
  archive->offset_shift = 0;
  return {};
}

}  // namespace

bool ZipEntry::is_directory() const {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

namespace {

// read_central_directory(), but for the kind of failure: set where it is
// known, left none where the failure is damage.
DirectoryResult read_directory(RandomAccess& raw_file, std::span<const std::uint64_t> disk_starts) {
  TailCache file(raw_file);
  DirectoryResult result;
  ZipArchive& archive = result.archive;
  archive.file_size = file.size();
  Disks disks{disk_starts, archive.file_size};
  if (disk_starts.size() == 1 || (!disk_starts.empty() && disk_starts[0] != 0) ||
      !std::is_sorted(disk_starts.begin(), disk_starts.end()) ||
      (!disk_starts.empty() && disk_starts.back() > archive.file_size))
    disks.starts = {};

  EndRecord end;
  result.error =
      find_end_record(file, &end, &archive.comment, &archive.comment_truncated, &result.problem);
  if (!result.ok()) return result;
  result.problem = DirectoryProblem::none;
  archive.eocd_offset = end.offset;

  // A saturated field says the real value is in the Zip64 end record. When
  // none is saturated, what looks like a locator may be the tail of the last
  // member's name, and a locator that leads nowhere is ignored.
  const bool needs_zip64 = end.disk == kSaturated16 || end.cd_disk == kSaturated16 ||
                           end.entries_on_disk == kSaturated16 || end.entries == kSaturated16 ||
                           end.cd_size == kSaturated32 || end.cd_offset == kSaturated32;
  bool zip64 = false;
  EndRecord merged = end;
  std::uint64_t zip64_disks = 0;
  std::string zip64_error =
      read_zip64_records(file, disks, &merged, &archive, &zip64, &zip64_disks);
  if (!zip64_error.empty() && needs_zip64) {
    result.error = zip64_error;
    result.disks_wanted = zip64_disks;
    result.archive = {};
    return result;
  }
  if (zip64_error.empty()) {
    end = merged;
  } else {
    zip64 = false;
    archive.zip64 = false;
    archive.zip64_eocd_offset = archive.zip64_locator_offset = 0;
  }

  // The end record lies in the last segment of a set, so a file that holds
  // one for disk N-1 is the last of N segments (NAME.z01 ... NAME.zip).
  if (!disks.spanned() && (end.disk != 0 || end.cd_disk != 0)) {
    result.error = "the last segment (disk " + num(end.disk + std::uint64_t{1}) +
                   ") of a split archive, read without the others";
    if (end.disk > 0) result.disks_wanted = end.disk + std::uint64_t{1};
    result.archive = {};
    result.problem = DirectoryProblem::unsupported;
    return result;
  }
  if (disks.spanned() && end.disk + std::uint64_t{1} != disks.count())
    return {"the end record is that of disk " + num(end.disk + std::uint64_t{1}) +
                ", but the set has " + num(disks.count()) + " segments",
            {}};
  if (end.directory_transformed)
    return {transformed_directory_message(end), {}, 0, DirectoryProblem::unsupported};
  if (disks.spanned() ? end.entries_on_disk > end.entries : end.entries_on_disk != end.entries)
    return {"the end record counts " + num(end.entries_on_disk) + " entries on this disk but " +
                num(end.entries) + " in all: a multi-disk archive or damage",
            {}};

  const std::uint64_t directory_end = zip64 ? archive.zip64_eocd_offset : archive.eocd_offset;
  result.error = disks.spanned()
                     ? locate_spanned_directory(disks, end, directory_end, &archive)
                     : locate_directory(file, end, directory_end, &archive, &result.problem);
  if (!result.ok()) return result;
  result.problem = DirectoryProblem::none;
  archive.cd_size = end.cd_size;

  // Each central header takes at least 46 bytes, which bounds the count by
  // the directory's size before anything is allocated for it.
  if (end.entries > end.cd_size / kCentralHeaderSize)
    return {"the end record counts " + num(end.entries) + " entries, more than a " +
                num(end.cd_size) + "-byte central directory can hold",
            {}};

  // The whole directory in one read.
  std::vector<std::uint8_t> directory(end.cd_size);
  if (!file.read_at(archive.cd_offset, directory, &result.error)) return result;

  archive.entries.resize(end.entries);
  std::uint64_t pos = 0;
  for (std::size_t i = 0; i < archive.entries.size(); ++i) {
    ZipEntry& entry = archive.entries[i];
    std::uint64_t stored_offset = 0, length = 0;
    result.error = parse_central_header(directory.data() + pos, end.cd_size - pos, i, &entry,
                                        &stored_offset, &length);
    if (!result.ok()) return result;
    result.error = apply_zip64_extra(&entry, &stored_offset, i);
    if (!result.ok()) return result;
    resolve_aes_field(&entry);
    if (disks.spanned()) {
      // An offset on the member's own disk.
      if (entry.disk_number >= disks.count())
        return {describe(i, entry) + ": it begins on disk " +
                    num(entry.disk_number + std::uint64_t{1}) + ", but the set has " +
                    num(disks.count()) + " segments",
                {}};
      if (stored_offset >= disks.size_of(entry.disk_number))
        return {describe(i, entry) + ": its local header offset " + num(stored_offset) +
                    " lies past the end of " + disks.describe(entry.disk_number),
                {}};
      stored_offset += disks.starts[entry.disk_number];
    }
    if (!fits(stored_offset, archive.offset_shift, archive.file_size))
      return {describe(i, entry) + ": its local header offset " + num(stored_offset) +
                  " lies past the end of the file",
              {}};
    entry.local_header_offset = stored_offset + archive.offset_shift;
    entry.central_header_offset = archive.cd_offset + pos;
    pos += length;
  }
  // What may follow the last entry inside the directory: normally nothing or
  // a digital signature record; other bytes are tolerated as some writers
  // pad the directory. Another central header means the count is off.
  if (end.cd_size - pos >= 4) {
    std::uint32_t sig = get32(directory.data() + pos);
    if (sig == kCentralHeaderSignature)
      return {"the central directory holds more entries than the " + num(end.entries) +
                  " its end record counts",
              {}};
  }

  result.error = check_shift(file, &archive);
  if (!result.ok()) return result;

  result.error = check_member_placement(archive);
  if (!result.ok()) return result;

  archive.prefix_size = archive.cd_offset;
  for (const ZipEntry& e : archive.entries)
    archive.prefix_size = std::min(archive.prefix_size, e.local_header_offset);
  return result;
}

}  // namespace

DirectoryResult read_central_directory(RandomAccess& file,
                                       std::span<const std::uint64_t> disk_starts) {
  DirectoryResult result = read_directory(file, disk_starts);
  if (result.ok()) {
    result.problem = DirectoryProblem::none;
  } else if (result.problem == DirectoryProblem::none) {
    result.problem = DirectoryProblem::damaged;
  }
  return result;
}

OpenedArchive open_archive(const std::string& path) {
  OpenedArchive opened;
  const SegmentName name = segment_name(path);
  DirectoryResult directory;
  if (name.form == SegmentName::Form::raw) {
    // One archive cut in pieces: its offsets are those of the whole.
    opened.split = true;
    opened.file = SegmentedFile::open_raw(path, &opened.error);
    if (!opened.file) {
      opened.problem = DirectoryProblem::unreadable;
      return opened;
    }
    directory = read_central_directory(*opened.file);
    const std::size_t count = opened.file->segment_count();
    if (!directory.ok())
      directory.error += count == 1
                             ? " (in its only segment " + opened.file->segment_path(0) + ")"
                             : " (in the " + std::to_string(count) + " segments from " +
                                   opened.file->segment_path(0) + " to " +
                                   opened.file->segment_path(count - 1) + ", read as one file)";
  } else {
    // A spanned set is read from its last segment, which holds the end
    // record that counts the others.
    const std::string& first = name.form == SegmentName::Form::spanned ? name.set_path : path;
    opened.file = SegmentedFile::open(first, &opened.error);
    if (!opened.file) {
      if (name.form == SegmentName::Form::spanned)
        opened.error = "segment " + std::to_string(name.number) +
                       " of a split archive whose last segment " + first +
                       (file_missing(first) ? " is missing" : ": " + opened.error);
      opened.problem = DirectoryProblem::unreadable;
      return opened;
    }
    directory = read_central_directory(*opened.file);
    if (directory.disks_wanted > 1) {
      opened.split = true;
      if (!opened.file->span(directory.disks_wanted, &opened.error)) {
        opened.file.reset();
        opened.problem = DirectoryProblem::unreadable;  // a segment missing or not a file
        return opened;
      }
      directory = read_central_directory(*opened.file, opened.file->segment_starts());
    }
  }
  opened.error = std::move(directory.error);
  opened.problem = directory.problem;
  opened.archive = std::move(directory.archive);
  return opened;
}

DirectoryResult parse_central_directory(std::span<const std::uint8_t> archive_bytes,
                                        std::span<const std::uint64_t> disk_starts) {
  MemoryRandomAccess memory(archive_bytes);
  return read_central_directory(memory, disk_starts);
}

}  // namespace ziplib
