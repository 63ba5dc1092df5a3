// Feeds arbitrary bytes to the archive reader as a whole file: the end
// record search, the Zip64 records, the central directory, and the local
// header of every entry it accepts, and the listing pkunzip -v writes for
// it. Whatever the bytes, the reader must return (an archive or a message)
// without a crash, what it accepts must respect its own bounds, and the
// listing must keep its line rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pkunzip/list_command.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/container/local_header.h"
#include "ziplib/container/zip_methods.h"

namespace {

// The rules a reader of the listing relies on, checked on every line of the
// section written for an accepted archive: CR LF line ends, no control
// characters or commas, and each member line beginning with a digit with no
// space as its 10th character after its leading blanks.
void check_listing(const ziplib::ZipArchive& archive) {
  std::string out;
  pkunzip::append_listing(&out, "FUZZ.ZIP", archive);
  std::size_t pos = 0, line_number = 0;
  while (pos < out.size()) {
    std::size_t end = out.find("\r\n", pos);
    if (end == std::string::npos) std::abort();
    std::string line = out.substr(pos, end - pos);
    for (unsigned char c : line)
      if (c < 0x20 || c == 0x7F || c == ',') std::abort();
    std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) std::abort();
    std::string item = line.substr(first);
    bool member = line_number >= 3 && line_number < 3 + archive.entries.size();
    if (member) {
      if (item[0] < '0' || item[0] > '9' || item.size() < 10 || item[9] == ' ') std::abort();
      bool implode = item.find("Implode") != std::string::npos;
      if (implode !=
              (archive.entries[line_number - 3].compression_method() == ziplib::kMethodImplode) &&
          archive.entries[line_number - 3].name.find("Implode") == std::string::npos)
        std::abort();
    } else if (line_number == 2 || line_number == 3 + archive.entries.size()) {
      if (item[0] != '-') std::abort();  // the two separators
    } else if (line_number != 0) {
      // column header and totals: never a member, separator or archive header
      if (item[0] == '-' || item[0] == 'S' || item[0] == '"') std::abort();
      if (item[0] >= '0' && item[0] <= '9' && (item.size() < 10 || item[9] != ' ')) std::abort();
    }
    pos = end + 2;
    ++line_number;
  }
  if (line_number != archive.entries.size() + 5) std::abort();
}

}  // namespace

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
  check_listing(archive);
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
