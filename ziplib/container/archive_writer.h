// Writing a ZIP archive member by member.
//
// A ZIP file is, in order: optional prefix bytes (a self-extractor's code),
// one local header plus data (plus, with flag bit 3, a data descriptor) per
// member, the central directory (one header per member, pointing back at its
// local header), optionally the Zip64 end record and its locator, and the
// end-of-central-directory record with the archive comment.
//
// The writer streams: each member's data goes out as soon as it is given, and
// only the central directory entries, which are small, stay in memory until
// finish(). Offsets are counted from the start of the output, so that a
// prefix is accounted for whatever the source archive did.
//
// Zip64 is used only where a value does not fit its 32-bit field (or the
// member count its 16-bit field); Zip64 fields that came with an entry are
// dropped and rebuilt from the entry's real sizes and offset.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ziplib/container/central_directory.h"
#include "ziplib/container/local_header.h"
#include "ziplib/container/member_fields.h"
#include "ziplib/container/zip_format.h"
#include "ziplib/io/stream.h"

namespace ziplib {

// One member to be written: its fields (version made by 2.0 and needed 1.0
// unless set) and the raw extra fields of both headers.
struct WriterEntry : MemberFields {
  WriterEntry() {
    version_made_by = 20;  // MS-DOS, 2.0
    version_needed = kVersionBase;
  }
  std::vector<std::uint8_t> central_extra;  // extra fields of the central header
  std::vector<std::uint8_t> local_extra;    // extra fields of the local header
};

// A member read from an archive, to be written again as it is: every field,
// the central header's extra fields and those of its local header.
WriterEntry rewritten_entry(const ZipEntry& entry, const LocalHeader& local);

// The extra field data without any Zip64 block. Blocks are kept byte for byte
// in their order; a damaged tail (a block running past the end) is kept too.
std::vector<std::uint8_t> without_zip64(std::span<const std::uint8_t> extra);

class ArchiveWriter {
 public:
  explicit ArchiveWriter(Sink& out) : out_(out) {}

  // Copies `size` bytes from `source` before the first member.
  bool write_prefix(Source& source, std::uint64_t size);

  // A member whose data is copied as it is, compressed and possibly
  // encrypted: exactly entry.compressed_size bytes are read from `raw`. The
  // flags stay; with flag bit 3 the local header gets zero CRC and sizes and
  // a data descriptor follows the data, as decoders of such members expect
  // (an encrypted member's password check depends on that bit).
  bool copy_member(const WriterEntry& entry, Source& raw);

  // A member with new data: entry's method, flags, CRC-32 and sizes describe
  // `data` (data.size() must equal entry.compressed_size). Flag bit 3 is
  // cleared, since the local header gets the real CRC and sizes.
  bool add_member(const WriterEntry& entry, std::span<const std::uint8_t> data);

  // The same for data too large to hold in memory: begin_member() writes the
  // local header, the data then goes to member_data() (a decoder can write
  // into it directly), and end_member() checks that exactly
  // entry.compressed_size bytes came.
  bool begin_member(const WriterEntry& entry);
  Sink& member_data() { return member_sink_; }
  bool end_member();

  // Writes the central directory and its end records with `comment`.
  bool finish(std::span<const std::uint8_t> comment);

  // Bytes written so far.
  std::uint64_t position() const { return position_; }
  std::size_t member_count() const { return central_.size(); }
  // Why a call failed (the first failure: every call after it fails too).
  // When the output refused bytes, its own reason (Sink::failure()), so that
  // a caller asks here alone.
  const std::string& error() const { return error_; }

 private:
  struct Written {
    WriterEntry entry;
    std::uint64_t local_offset;
  };

  bool emit(const std::uint8_t* data, std::size_t size);
  bool emit(const std::vector<std::uint8_t>& bytes) { return emit(bytes.data(), bytes.size()); }
  bool fail(std::string message);
  bool check_entry(const WriterEntry& entry);
  bool write_local_header(const WriterEntry& entry, bool descriptor);
  bool copy_bytes(Source& source, std::uint64_t size, const char* what);

  class MemberSink : public Sink {
   public:
    explicit MemberSink(ArchiveWriter& writer) : writer_(writer) {}
    bool write(const std::uint8_t* data, std::size_t size) override;
    std::uint64_t count = 0;

   private:
    ArchiveWriter& writer_;
  };

  Sink& out_;
  MemberSink member_sink_{*this};
  bool in_member_ = false;
  WriterEntry open_entry_;
  std::uint64_t open_offset_ = 0;
  std::uint64_t position_ = 0;
  std::vector<Written> central_;
  bool finished_ = false;
  std::string error_;
};

}  // namespace ziplib
