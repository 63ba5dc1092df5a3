// The local header in front of each member's data: where the data starts,
// and the fields a reader checks against the central directory.
//
// How to use it:
//
//   ziplib::OpenedArchive opened = ziplib::open_archive(path);
//   if (!opened.ok()) { report(path, opened.error); return; }
//   for (const ziplib::ZipEntry& entry : opened.archive.entries) {
//     ziplib::LocalHeaderResult local =
//         ziplib::read_local_header(*opened.file, opened.archive, entry);
//     if (!local.ok()) { report(path, local.error); continue; }
//     // entry.compressed_size bytes of member data start at local.header.data_offset
//   }
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ziplib/container/central_directory.h"
#include "ziplib/io/random_access_file.h"

namespace ziplib {

// The fields of a member's local header.
struct LocalHeader {
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc32 = 0;              // 0 when a data descriptor follows (flag bit 3)
  std::uint64_t compressed_size = 0;    // as stored, Zip64-resolved from the local extra field
  std::uint64_t uncompressed_size = 0;  // same
  std::string name;                     // raw bytes
  std::vector<std::uint8_t> extra;      // raw extra fields of the local header
  std::uint64_t header_offset = 0;      // absolute position of the local header
  std::uint64_t data_offset = 0;        // absolute position of the member's first data byte
};

struct LocalHeaderResult {
  std::string error;  // empty on success
  LocalHeader header;
  bool ok() const { return error.empty(); }
};

// Reads the local header of `entry` (one of archive.entries). Checks its
// signature and that the header, and entry.compressed_size bytes of data
// after it, lie before the central directory. Does not compare the local
// fields with the central ones: that is the caller's business (a data
// descriptor legitimately leaves the local CRC and sizes at zero).
LocalHeaderResult read_local_header(RandomAccess& file, const ZipArchive& archive,
                                    const ZipEntry& entry);

}  // namespace ziplib
