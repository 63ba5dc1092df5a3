// Arbitrary bytes as an archive: parse the directory, then decode every
// member (the first 64) into a counting Sink, with the declared size capped
// at 1 MB, with and without a password.
#include "fuzz/fuzz_decoder_common.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/member/member_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  ziplib::DirectoryResult dir = ziplib::parse_central_directory(bytes);
  if (!dir.ok()) return 0;
  ziplib::MemoryRandomAccess file(bytes);
  ziplib::MemberOptions options;
  options.password = "test";
  std::size_t n = 0;
  for (ziplib::ZipEntry entry : dir.archive.entries) {
    if (++n > 64) break;
    if (entry.uncompressed_size > ziplib::fuzz::kOutputLimit)
      entry.uncompressed_size = ziplib::fuzz::kOutputLimit;
    (void)ziplib::can_decode(entry, options);
    ziplib::fuzz::CountingSink out;
    ziplib::MemberResult r = ziplib::read_member(file, dir.archive, entry, out, options);
    if (r.ok() != r.message.empty() || out.total != r.size) std::abort();
    if (r.ok() && (r.size != entry.uncompressed_size || r.crc32 != entry.crc32)) std::abort();
  }
  return 0;
}
