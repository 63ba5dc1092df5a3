// Feeds arbitrary bytes to the archive reader as a spanned set: the first
// byte gives the number of segments N (2 to 17), the next N-1 four-byte
// little-endian numbers the sizes of all but the last, and the rest is the
// set's segments one after the other, read as one file. Whatever the bytes,
// the reader must return (an archive or a message) without a crash, and
// what it accepts must lie inside the set: every member on a segment the set
// has, its local header at its offset on that segment, inside the member
// data, and the local header reader must keep to the same bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "ziplib/container/central_directory.h"
#include "ziplib/container/local_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t segments = 2 + data[0] % 16;
  const std::size_t head = 1 + 4 * (segments - 1);
  if (size < head) return 0;
  std::span<const std::uint8_t> bytes(data + head, size - head);
  std::vector<std::uint64_t> starts = {0};
  for (std::size_t i = 0; i + 1 < segments; ++i) {
    const std::uint8_t* p = data + 1 + 4 * i;
    const std::uint64_t length = p[0] | p[1] << 8 | p[2] << 16 | std::uint64_t{p[3]} << 24;
    starts.push_back(starts.back() + length);
  }
  ziplib::DirectoryResult result = ziplib::parse_central_directory(bytes, starts);
  if (!result.ok()) {
    if (result.error.empty()) std::abort();
    return 0;
  }
  const ziplib::ZipArchive& archive = result.archive;
  if (archive.cd_offset + archive.cd_size > bytes.size() || archive.prefix_size > archive.cd_offset)
    std::abort();
  // A layout that is no set's is read as one file.
  const bool spanned = starts.back() <= bytes.size();
  ziplib::MemoryRandomAccess memory(bytes);
  for (const ziplib::ZipEntry& entry : archive.entries) {
    if (entry.local_header_offset + 30 + entry.compressed_size > archive.cd_offset) std::abort();
    if (spanned) {
      if (entry.disk_number >= segments) std::abort();
      const std::uint64_t end =
          entry.disk_number + 1 < segments ? starts[entry.disk_number + 1] : bytes.size();
      if (entry.local_header_offset < starts[entry.disk_number] || entry.local_header_offset >= end)
        std::abort();
    }
    ziplib::LocalHeaderResult local = ziplib::read_local_header(memory, archive, entry);
    if (local.ok() && local.header.data_offset + entry.compressed_size > archive.cd_offset)
      std::abort();
  }
  return 0;
}
