/*
 * Parses the header in front of a member's data and works out where that data begins. Offsets are
 * held to one limit: the start of the central directory, or the end of the file if that comes
 * first. The first failure fills the error and returns at once, which can leave the header partly
 * filled, so callers must test ok() before using it.
 */
#include "ziplib/container/local_header.h"

#include <algorithm>
#include <span>

#include "ziplib/common/check.h"
#include "ziplib/container/extra_field.h"
#include "ziplib/container/zip_format.h"

namespace ziplib {

LocalHeaderResult read_local_header(RandomAccess& file, const ZipArchive& archive,
                                    const ZipEntry& entry) {
  LocalHeaderResult result;
  LocalHeader& h = result.header;
  const std::uint64_t limit = std::min(archive.cd_offset, file.size());
  if (!fits(entry.local_header_offset, kLocalHeaderSize, limit)) {
    result.error = "the local header offset " + std::to_string(entry.local_header_offset) +
                   " lies outside the member data";
    return result;
  }
  // One read for the fixed part, the name and a typical extra field; a
  // second only when they are longer.
  std::vector<std::uint8_t> buf;
  auto read_head = [&](std::uint64_t offset) {
    // The check on the header offset has left room for the fixed part below the limit, so the
    // subtraction cannot wrap and the buffer holds every fixed field.
    buf.resize(std::min<std::uint64_t>(kLocalHeaderSize + 512, limit - offset));
    return file.read_at(offset, buf, &result.error) && get32(buf.data()) == kLocalHeaderSignature;
  };
  h.header_offset = entry.local_header_offset;
  if (!read_head(h.header_offset)) {
    // An error set by read_at() is kept; one still empty means the bytes were read but the
    // signature differs.
    if (result.error.empty())
      result.error = "no local header signature at offset " +
                     std::to_string(entry.local_header_offset) +
                     ": wrong offset or damaged archive";
    return result;
  }
  const std::uint8_t* p = buf.data();
  h.version_needed = get16(p + 4);
  h.flags = get16(p + 6);
  h.method = get16(p + 8);
  h.dos_time = get16(p + 10);
  h.dos_date = get16(p + 12);
  h.crc32 = get32(p + 14);
  h.compressed_size = get32(p + 18);
  h.uncompressed_size = get32(p + 22);
  const std::uint16_t name_length = get16(p + 26);
  const std::uint16_t extra_length = get16(p + 28);
  const std::uint64_t header_length = kLocalHeaderSize + name_length + extra_length;
  if (!fits(h.header_offset, header_length, limit)) {
    result.error = "the local header's name and extra field run past the member data";
    return result;
  }
  // Only the missing tail is read: a header of 1034 bytes with 542 already held takes 492 more.
  if (header_length > buf.size()) {
    std::size_t had = buf.size();
    buf.resize(header_length);
    if (!file.read_at(h.header_offset + had, std::span<std::uint8_t>(buf).subspan(had),
                      &result.error))
      return result;
    // The resize may have moved the buffer, which would leave the old pointer dangling.
    p = buf.data();
  }
  h.name.assign(reinterpret_cast<const char*>(p + kLocalHeaderSize), name_length);
  h.extra.assign(p + kLocalHeaderSize + name_length, p + header_length);
  h.data_offset = h.header_offset + header_length;
  // The central size is used because the local one may be zero or saturated.
  if (!fits(h.data_offset, entry.compressed_size, limit)) {
    result.error = "the member's " + std::to_string(entry.compressed_size) +
                   " bytes of data at offset " + std::to_string(h.data_offset) +
                   " run into the central directory";
    return result;
  }
  // A local Zip64 field holds both sizes whenever either is saturated.
  if (h.uncompressed_size == kSaturated32 || h.compressed_size == kSaturated32) {
    bool found = false;
    std::span<const std::uint8_t> z = find_extra_block(h.extra, kExtraZip64, &found);
    // The uncompressed size comes first. A block under 16 bytes leaves the saturated values
    // standing, without an error.
    if (found && z.size() >= 16) {
      h.uncompressed_size = get64(z.data());
      h.compressed_size = get64(z.data() + 8);
    }
  }
  TOOLS_CHECK(fits(h.data_offset, entry.compressed_size, limit));
  return result;
}

}  // namespace ziplib
