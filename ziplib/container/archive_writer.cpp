#include "ziplib/container/archive_writer.h"

#include <algorithm>
#include <array>
#include <utility>

#include "ziplib/container/member_name.h"

namespace ziplib {

namespace {

// A member's name in messages.
std::string shown(const WriterEntry& entry) {
  return printable_member_name(entry, entry.central_extra);
}

// Little-endian field writer over a byte vector.
class Fields {
 public:
  void u16(std::uint64_t v) { put16(bytes, v); }
  void u32(std::uint64_t v) { put32(bytes, v); }
  void u64(std::uint64_t v) { put64(bytes, v); }
  template <typename Bytes>
  void raw(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  std::vector<std::uint8_t> bytes;
};

// The three values a member's Zip64 field can carry, in the order the field
// lists them; each is present only when its 32-bit field overflows.
struct Zip64Values {
  bool uncompressed = false;
  bool compressed = false;
  bool offset = false;
  bool any() const { return uncompressed || compressed || offset; }
};

std::uint32_t field32(std::uint64_t v, bool in_zip64) {
  return in_zip64 ? static_cast<std::uint32_t>(kSaturated32) : static_cast<std::uint32_t>(v);
}

}  // namespace

std::vector<std::uint8_t> without_zip64(std::span<const std::uint8_t> extra) {
  std::vector<std::uint8_t> kept;
  const std::size_t end = walk_extra_blocks(extra, [&](const ExtraBlock& block) {
    if (block.id != kExtraZip64) {
      auto head = extra.begin() + static_cast<std::ptrdiff_t>(block.offset);
      kept.insert(kept.end(), head, head + 4 + static_cast<std::ptrdiff_t>(block.data.size()));
    }
    return true;
  });
  // A damaged tail is kept as it is.
  kept.insert(kept.end(), extra.begin() + static_cast<std::ptrdiff_t>(end), extra.end());
  return kept;
}

WriterEntry rewritten_entry(const ZipEntry& entry, const LocalHeader& local) {
  WriterEntry w;
  static_cast<MemberFields&>(w) = entry;
  w.central_extra = entry.extra;
  w.local_extra = local.extra;
  return w;
}

bool ArchiveWriter::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  return false;
}

bool ArchiveWriter::emit(const std::uint8_t* data, std::size_t size) {
  if (!error_.empty()) return false;
  if (size > 0 && !out_.write(data, size)) {
    std::string why = out_.failure();
    return fail(why.empty() ? "cannot write the new archive" : why);
  }
  position_ += size;
  return true;
}

bool ArchiveWriter::copy_bytes(Source& source, std::uint64_t size, const char* what) {
  std::array<std::uint8_t, 1 << 16> buffer;
  while (size > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    std::size_t got = source.read(buffer.data(), want);
    if (got == 0)
      return fail(source.failed() ? std::string("cannot read ") + what
                                  : std::string("unexpected end of ") + what);
    if (!emit(buffer.data(), got)) return false;
    size -= got;
  }
  return true;
}

bool ArchiveWriter::write_prefix(Source& source, std::uint64_t size) {
  if (!central_.empty() || position_ != 0) return fail("the prefix must come first");
  return copy_bytes(source, size, "the prefix");
}

bool ArchiveWriter::check_entry(const WriterEntry& entry) {
  if (finished_) return fail("member added after the end of the archive");
  if (in_member_) return fail("member added before the last one ended");
  if (entry.name.size() > kSaturated16) return fail("member name longer than 65535 bytes");
  if (entry.comment.size() > kSaturated16) return fail("member comment longer than 65535 bytes");
  return error_.empty();
}

// Local header: signature, version needed, flags, method, time, date, CRC-32,
// compressed size, uncompressed size, name length, extra length, then the
// name and the extra fields.
bool ArchiveWriter::write_local_header(const WriterEntry& entry, bool descriptor) {
  Zip64Values z;
  z.uncompressed = entry.uncompressed_size >= kSaturated32;
  z.compressed = entry.compressed_size >= kSaturated32;
  // A local Zip64 field, when present, holds both sizes; it also tells a
  // reader that the data descriptor has 8-byte sizes.
  bool zip64 = z.uncompressed || z.compressed;
  std::vector<std::uint8_t> extra = without_zip64(entry.local_extra);
  if (zip64) {
    Fields f;
    f.u16(kExtraZip64);
    f.u16(16);
    f.u64(descriptor ? 0 : entry.uncompressed_size);
    f.u64(descriptor ? 0 : entry.compressed_size);
    extra.insert(extra.begin(), f.bytes.begin(), f.bytes.end());
  }
  if (extra.size() > kSaturated16)
    return fail("extra fields of " + shown(entry) + " longer than 65535 bytes");

  Fields h;
  h.u32(kLocalHeaderSignature);
  h.u16(zip64 ? std::max(entry.version_needed, kZip64Version) : entry.version_needed);
  h.u16(entry.flags);
  h.u16(entry.method);
  h.u16(entry.dos_time);
  h.u16(entry.dos_date);
  if (descriptor) {
    // The real values follow the data; a Zip64 member still says so here.
    h.u32(0);
    h.u32(zip64 ? kSaturated32 : 0);
    h.u32(zip64 ? kSaturated32 : 0);
  } else {
    h.u32(entry.crc32);
    h.u32(field32(entry.compressed_size, zip64));
    h.u32(field32(entry.uncompressed_size, zip64));
  }
  h.u16(entry.name.size());
  h.u16(extra.size());
  h.raw(entry.name);
  h.raw(extra);
  return emit(h.bytes);
}

bool ArchiveWriter::copy_member(const WriterEntry& entry, Source& raw) {
  if (!check_entry(entry)) return false;
  std::uint64_t offset = position_;
  bool descriptor = (entry.flags & kFlagDataDescriptor) != 0;
  if (!write_local_header(entry, descriptor)) return false;
  if (!copy_bytes(raw, entry.compressed_size, ("the data of " + shown(entry)).c_str()))
    return false;
  if (descriptor) {
    // Data descriptor: signature, CRC-32, compressed and uncompressed size,
    // 8 bytes each when the local header has a Zip64 field.
    bool zip64 = entry.uncompressed_size >= kSaturated32 || entry.compressed_size >= kSaturated32;
    Fields d;
    d.u32(kDataDescriptorSignature);
    d.u32(entry.crc32);
    if (zip64) {
      d.u64(entry.compressed_size);
      d.u64(entry.uncompressed_size);
    } else {
      d.u32(entry.compressed_size);
      d.u32(entry.uncompressed_size);
    }
    if (!emit(d.bytes)) return false;
  }
  central_.push_back({entry, offset});
  return true;
}

bool ArchiveWriter::add_member(const WriterEntry& entry, std::span<const std::uint8_t> data) {
  if (!check_entry(entry)) return false;
  if (data.size() != entry.compressed_size)
    return fail("data of " + shown(entry) + " differs from its size");
  WriterEntry e = entry;
  e.flags &= static_cast<std::uint16_t>(~kFlagDataDescriptor);
  std::uint64_t offset = position_;
  if (!write_local_header(e, false)) return false;
  if (!emit(data.data(), data.size())) return false;
  central_.push_back({std::move(e), offset});
  return true;
}

bool ArchiveWriter::begin_member(const WriterEntry& entry) {
  if (in_member_) return fail("member started inside another");
  if (!check_entry(entry)) return false;
  open_entry_ = entry;
  open_entry_.flags &= static_cast<std::uint16_t>(~kFlagDataDescriptor);
  open_offset_ = position_;
  if (!write_local_header(open_entry_, false)) return false;
  in_member_ = true;
  member_sink_.count = 0;
  return true;
}

bool ArchiveWriter::MemberSink::write(const std::uint8_t* data, std::size_t size) {
  if (!writer_.in_member_) return writer_.fail("member data outside a member");
  if (size > writer_.open_entry_.compressed_size - count)
    return writer_.fail("data of " + writer_.open_entry_.name + " longer than its size");
  count += size;
  return writer_.emit(data, size);
}

bool ArchiveWriter::end_member() {
  if (!in_member_) return fail("no member to end");
  in_member_ = false;
  if (member_sink_.count != open_entry_.compressed_size)
    return fail("data of " + open_entry_.name + " differs from its size");
  if (!error_.empty()) return false;
  central_.push_back({std::move(open_entry_), open_offset_});
  return true;
}

// Central directory header: signature, version made by, version needed,
// flags, method, time, date, CRC-32, compressed size, uncompressed size,
// name, extra and comment lengths, disk number, internal and external
// attributes, local header offset, then name, extra fields and comment.
bool ArchiveWriter::finish(std::span<const std::uint8_t> comment) {
  if (finished_) return fail("archive finished twice");
  if (in_member_) return fail("archive finished inside a member");
  if (comment.size() > kSaturated16) return fail("archive comment longer than 65535 bytes");
  if (!error_.empty()) return false;
  finished_ = true;
  std::uint64_t directory_offset = position_;
  for (const Written& w : central_) {
    const WriterEntry& e = w.entry;
    Zip64Values z;
    z.uncompressed = e.uncompressed_size >= kSaturated32;
    z.compressed = e.compressed_size >= kSaturated32;
    z.offset = w.local_offset >= kSaturated32;
    std::vector<std::uint8_t> extra = without_zip64(e.central_extra);
    if (z.any()) {
      Fields f;
      f.u16(kExtraZip64);
      f.u16(8 * (z.uncompressed + z.compressed + z.offset));
      if (z.uncompressed) f.u64(e.uncompressed_size);
      if (z.compressed) f.u64(e.compressed_size);
      if (z.offset) f.u64(w.local_offset);
      extra.insert(extra.begin(), f.bytes.begin(), f.bytes.end());
    }
    if (extra.size() > kSaturated16)
      return fail("extra fields of " + shown(e) + " longer than 65535 bytes");
    Fields h;
    h.u32(kCentralHeaderSignature);
    h.u16(e.version_made_by);
    h.u16(z.any() ? std::max(e.version_needed, kZip64Version) : e.version_needed);
    h.u16(e.flags);
    h.u16(e.method);
    h.u16(e.dos_time);
    h.u16(e.dos_date);
    h.u32(e.crc32);
    h.u32(field32(e.compressed_size, z.compressed));
    h.u32(field32(e.uncompressed_size, z.uncompressed));
    h.u16(e.name.size());
    h.u16(extra.size());
    h.u16(e.comment.size());
    h.u16(0);  // disk number start
    h.u16(e.internal_attributes);
    h.u32(e.external_attributes);
    h.u32(field32(w.local_offset, z.offset));
    h.raw(e.name);
    h.raw(extra);
    h.raw(e.comment);
    if (!emit(h.bytes)) return false;
  }
  std::uint64_t directory_size = position_ - directory_offset;
  std::uint64_t count = central_.size();
  bool zip64 =
      count >= kSaturated16 || directory_size >= kSaturated32 || directory_offset >= kSaturated32;

  Fields t;
  if (zip64) {
    // Zip64 end record: its size after the first 12 bytes, versions, disk
    // numbers, entry counts, directory size and offset. Then the locator
    // that points a reader at it.
    std::uint64_t record_offset = position_;
    t.u32(kZip64EndRecordSignature);
    t.u64(44);
    t.u16(kZip64Version);
    t.u16(kZip64Version);
    t.u32(0);
    t.u32(0);
    t.u64(count);
    t.u64(count);
    t.u64(directory_size);
    t.u64(directory_offset);
    t.u32(kZip64LocatorSignature);
    t.u32(0);
    t.u64(record_offset);
    t.u32(1);  // total number of disks
  }
  // End of central directory: disk numbers, entry counts, directory size and
  // offset (0xFFFF.. where the Zip64 record holds the value), comment.
  t.u32(kEndRecordSignature);
  t.u16(0);
  t.u16(0);
  t.u16(count >= kSaturated16 ? kSaturated16 : count);
  t.u16(count >= kSaturated16 ? kSaturated16 : count);
  t.u32(field32(directory_size, directory_size >= kSaturated32));
  t.u32(field32(directory_offset, directory_offset >= kSaturated32));
  t.u16(comment.size());
  t.raw(comment);
  return emit(t.bytes);
}

}  // namespace ziplib
