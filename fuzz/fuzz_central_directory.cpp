// Feeds arbitrary bytes to the archive reader as a whole file: the end
// record search, the Zip64 records, the central directory, and the local
// header of every entry it accepts. Whatever the bytes, the reader must
// return (an archive or a message) without a crash, and what it accepts must
// respect its own bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ziplib/container/central_directory.h"
#include "ziplib/container/zip_methods.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  ziplib::DirectoryResult result = ziplib::parse_central_directory(bytes);
  if (!result.ok()) {
    if (result.error.empty()) std::abort();
    return 0;
  }
  const ziplib::ZipArchive& archive = result.archive;
  if (archive.cd_offset + archive.cd_size > size || archive.prefix_size > archive.cd_offset)
    std::abort();
  ziplib::MemoryRandomAccess memory(bytes);
  for (const ziplib::ZipEntry& entry : archive.entries) {
    if (entry.local_header_offset + 30 + entry.compressed_size > archive.cd_offset) std::abort();
    (void)ziplib::method_name(entry.method);
    ziplib::LocalHeaderResult local = ziplib::read_local_header(memory, archive, entry);
    if (local.ok() && local.header.data_offset + entry.compressed_size > archive.cd_offset)
      std::abort();
  }
  return 0;
}
