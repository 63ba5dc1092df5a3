// What a member's central directory header says about it, apart from where
// it lies and its extra fields: the fields the reader gives (ZipEntry, in
// central_directory.h) and the writer takes (WriterEntry, in
// archive_writer.h), spelled once so that a member copied from one archive
// into another keeps every one of them.
#pragma once

#include <cstdint>
#include <string>

#include "ziplib/container/zip_format.h"

namespace ziplib {

struct MemberFields {
  std::uint16_t version_made_by = 0;  // high byte: host system (0 MS-DOS, 3 Unix)
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;  // compression method number (see zip_methods.h)
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;    // Zip64-resolved
  std::uint64_t uncompressed_size = 0;  // Zip64-resolved
  std::uint16_t internal_attributes = 0;
  std::uint32_t external_attributes = 0;
  std::string name;     // raw bytes as stored (CP437, or UTF-8 with kFlagUtf8)
  std::string comment;  // raw bytes as stored

  bool encrypted() const { return (flags & kFlagEncrypted) != 0; }
  bool has_data_descriptor() const { return (flags & kFlagDataDescriptor) != 0; }
  bool utf8() const { return (flags & kFlagUtf8) != 0; }
};

}  // namespace ziplib
