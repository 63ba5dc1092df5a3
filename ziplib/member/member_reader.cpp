#include "ziplib/member/member_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>

#include "ziplib/codecs/bzip2.h"
#include "ziplib/codecs/deflate.h"
#include "ziplib/codecs/deflate64.h"
#include "ziplib/codecs/implode.h"
#include "ziplib/codecs/lzma.h"
#include "ziplib/codecs/ppmd.h"
#include "ziplib/codecs/reduce.h"
#include "ziplib/codecs/shrink.h"
#include "ziplib/codecs/winzip_aes.h"
#include "ziplib/codecs/xz.h"
#include "ziplib/codecs/zipcrypto.h"
#include "ziplib/codecs/zstd.h"
#include "ziplib/common/check.h"
#include "ziplib/container/local_header.h"
#include "ziplib/container/zip_format.h"
#include "ziplib/container/zip_methods.h"
#include "ziplib/io/range_source.h"

namespace ziplib {
namespace {

// Passes bytes on while it computes their CRC-32 (unless told there is
// none to compare with) and counts them.
class CheckingSink : public Sink {
 public:
  CheckingSink(Sink& inner, bool crc) : inner_(inner), compute_crc_(crc) {}
  bool write(const std::uint8_t* data, std::size_t size) override {
    if (compute_crc_) crc_ = crc32_z(crc_, data, size);
    size_ += size;
    if (!inner_.write(data, size)) {
      failed_ = true;
      return false;
    }
    return true;
  }
  std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }
  std::uint64_t size() const { return size_; }
  bool failed() const { return failed_; }

 private:
  Sink& inner_;
  const bool compute_crc_;
  // With a null buffer crc32_z() returns the starting value for a new CRC, which is also the right
  // result for an empty member.
  uLong crc_ = crc32_z(0, nullptr, 0);
  std::uint64_t size_ = 0;
  bool failed_ = false;
};

// Method 0: the data is the file. More bytes than declared is an error, and
// only the declared number of bytes reaches the Sink.
CodecResult stored_copy(Source& in, Sink& out, std::uint64_t uncompressed_size) {
  constexpr std::size_t kChunk = 1 << 16;
  auto buffer = std::make_unique<std::uint8_t[]>(kChunk);
  std::uint64_t written = 0;
  for (;;) {
    TOOLS_CHECK(written <= uncompressed_size);
    std::size_t n = in.read(buffer.get(), kChunk);
    if (n == 0) {
      if (in.failed()) return CodecResult::failure(CodecStatus::source_failed, "read failed");
      return CodecResult::success();
    }
    if (n > uncompressed_size - written) {
      std::size_t fits = static_cast<std::size_t>(uncompressed_size - written);
      if (fits != 0 && !out.write(buffer.get(), fits))
        return CodecResult::failure(CodecStatus::sink_failed, "write failed");
      return CodecResult::failure(CodecStatus::too_long,
                                  "stored data is longer than the declared size");
    }
    if (!out.write(buffer.get(), n))
      return CodecResult::failure(CodecStatus::sink_failed, "write failed");
    written += n;
  }
}

// What a decoder learns of its member besides the data: the method number
// (Reduce takes its factor from it), the local header's general purpose
// flags (Implode and LZMA read their variant there), the size to decode to,
// and liblzma's memlimit for an XZ member (from xz_decoder_memory()).
struct DecodeJob {
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t xz_limit = 0;
};

using Decoder = CodecResult (*)(Source& in, Sink& out, const DecodeJob& job);

// The memory a decoder takes, judged from the first bytes of its data
// (`head`, decrypted; empty when the method does not need them or they
// cannot be read) and the size it decodes to. XZ's also sets *xz_limit, the
// memlimit its decoder then gives liblzma; the others leave it.
using MemoryNeed = DecoderMemory (*)(std::span<const std::uint8_t> head,
                                     std::uint64_t uncompressed_size, std::uint64_t* xz_limit);

CodecResult decode_stored(Source& in, Sink& out, const DecodeJob& job) {
  return stored_copy(in, out, job.uncompressed_size);
}
CodecResult decode_shrunk(Source& in, Sink& out, const DecodeJob& job) {
  return shrink_decode(in, out, job.uncompressed_size);
}
CodecResult decode_reduced(Source& in, Sink& out, const DecodeJob& job) {
  return reduce_decode(in, out, job.uncompressed_size, job.method - kMethodReduce1 + 1);
}
CodecResult decode_imploded(Source& in, Sink& out, const DecodeJob& job) {
  return implode_decode(in, out, job.uncompressed_size, job.flags);
}
CodecResult decode_deflated(Source& in, Sink& out, const DecodeJob& job) {
  return deflate_decode(in, out, job.uncompressed_size);
}
CodecResult decode_deflated64(Source& in, Sink& out, const DecodeJob& job) {
  return deflate64_decode(in, out, job.uncompressed_size);
}
CodecResult decode_bzip2(Source& in, Sink& out, const DecodeJob& job) {
  return bzip2_decode(in, out, job.uncompressed_size);
}
CodecResult decode_lzma(Source& in, Sink& out, const DecodeJob& job) {
  return lzma_decode(in, out, job.uncompressed_size, job.flags);
}
CodecResult decode_zstd(Source& in, Sink& out, const DecodeJob& job) {
  return zstd_decode(in, out, job.uncompressed_size);
}
CodecResult decode_ppmd(Source& in, Sink& out, const DecodeJob& job) {
  return ppmd_decode(in, out, job.uncompressed_size);
}
CodecResult decode_xz(Source& in, Sink& out, const DecodeJob& job) {
  return xz_decode_within(in, out, job.uncompressed_size, job.xz_limit);
}

template <std::uint64_t kBytes>
DecoderMemory fixed_memory(std::span<const std::uint8_t>, std::uint64_t, std::uint64_t*) {
  return {kBytes, {}};
}
DecoderMemory lzma_memory(std::span<const std::uint8_t> head, std::uint64_t size, std::uint64_t*) {
  return lzma_decoder_memory(head, size);
}
DecoderMemory ppmd_memory(std::span<const std::uint8_t> head, std::uint64_t, std::uint64_t*) {
  return ppmd_decoder_memory(head);
}
DecoderMemory zstd_memory(std::span<const std::uint8_t>, std::uint64_t size, std::uint64_t*) {
  return zstd_decoder_memory(size);
}

// Bytes of a member's data read ahead for the methods that judge their
// decoder's memory from them.
constexpr std::size_t kHeadBytes = std::max({kLzmaHeadBytes, kXzHeadBytes, kPpmdHeadBytes});

// One row per method this library decodes: its decoder, the memory that
// decoder takes, and whether that memory is read from the head of the data
// (kHeadBytes of it, decrypted). A method is decoded once it has a row here;
// its name for messages is in zip_methods.cpp.
struct MethodRow {
  std::uint16_t method;
  Decoder decode;
  MemoryNeed memory;
  bool needs_head;
};

constexpr MethodRow kMethods[] = {
    {kMethodStored, decode_stored, fixed_memory<kSmallDecoderMemory>, false},
    {kMethodShrunk, decode_shrunk, fixed_memory<kSmallDecoderMemory>, false},
    {kMethodReduce1, decode_reduced, fixed_memory<kSmallDecoderMemory>, false},
    {kMethodReduce1 + 1, decode_reduced, fixed_memory<kSmallDecoderMemory>, false},
    {kMethodReduce1 + 2, decode_reduced, fixed_memory<kSmallDecoderMemory>, false},
    {kMethodReduce4, decode_reduced, fixed_memory<kSmallDecoderMemory>, false},
    {kMethodImplode, decode_imploded, fixed_memory<kSmallDecoderMemory>, false},
    {kMethodDeflate, decode_deflated, fixed_memory<kSmallDecoderMemory>, false},
    {kMethodDeflate64, decode_deflated64, fixed_memory<kSmallDecoderMemory>, false},
    {kMethodBzip2, decode_bzip2, fixed_memory<kBzip2DecoderMemory>, false},
    {kMethodLzma, decode_lzma, lzma_memory, true},
    {kMethodZstdOld, decode_zstd, zstd_memory, false},
    {kMethodZstd, decode_zstd, zstd_memory, false},
    {kMethodXz, decode_xz, xz_decoder_memory, true},
    {kMethodPpmd, decode_ppmd, ppmd_memory, true},
};

constexpr bool one_row_per_method() {
  for (const MethodRow& row : kMethods) {
    int rows = 0;
    for (const MethodRow& other : kMethods) rows += other.method == row.method;
    if (rows != 1) return false;
  }
  return true;
}
static_assert(one_row_per_method());

const MethodRow* find_method(std::uint16_t method) {
  for (const MethodRow& row : kMethods)
    if (row.method == method) return &row;
  return nullptr;
}

// Only the presence of the block counts; its contents are ignored.
bool has_extra(std::span<const std::uint8_t> extra, std::uint16_t id) {
  bool found = false;
  find_extra_block(extra, id, &found);
  return found;
}

// Builds a result with size and CRC zero and no warnings. read_member() uses it only before
// decoding starts, while the Sink has received nothing; later failures fill in the running result
// instead, to keep its counts and warnings.
MemberResult fail(MemberStatus status, std::string message) {
  MemberResult r;
  r.status = status;
  r.message = std::move(message);
  return r;
}

// Output that overruns the declared size becomes size_mismatch, the same status read_member()
// gives to output that falls short. There is no default case, so a compiler can warn when a new
// CodecStatus has no mapping.
MemberStatus status_of(CodecStatus s) {
  switch (s) {
    case CodecStatus::ok:
      return MemberStatus::ok;
    case CodecStatus::corrupt:
      return MemberStatus::corrupt;
    case CodecStatus::truncated:
      return MemberStatus::truncated;
    case CodecStatus::too_long:
      return MemberStatus::size_mismatch;
    case CodecStatus::sink_failed:
      return MemberStatus::write_failed;
    case CodecStatus::source_failed:
      return MemberStatus::read_failed;
    case CodecStatus::unsupported:
      return MemberStatus::unsupported_method;
    case CodecStatus::no_memory:
      return MemberStatus::no_memory;
  }
  return MemberStatus::corrupt;
}

// The data descriptor after the member's data: an optional signature, the
// CRC-32, then both sizes in 4 bytes each, or 8 in a Zip64 archive. Nothing
// says which form a writer used, so each is tried against the central values.
// Returns an empty string when a descriptor agrees; otherwise a message, and
// *fatal tells a descriptor that disagrees from one that is not there.
std::string check_data_descriptor(RandomAccess& file, const ZipArchive& archive,
                                  const ZipEntry& entry, std::uint64_t data_end, bool* fatal) {
  *fatal = false;
  // A descriptor has to end before the central directory starts. When the data itself ends beyond
  // that point, the end of the file is the bound instead.
  std::uint64_t limit = data_end <= archive.cd_offset ? archive.cd_offset : file.size();
  // The longest form takes 24 bytes: 4 for the signature, 4 for the CRC-32 and two sizes of 8.
  std::array<std::uint8_t, 24> d{};
  // Data that ends at or past the limit leaves no room; testing for it first keeps limit -
  // data_end from wrapping.
  std::size_t avail = data_end >= limit
                          ? 0
                          : static_cast<std::size_t>(std::min<std::uint64_t>(24, limit - data_end));
  std::string error;
  // The shortest form, without a signature and with 4-byte sizes, takes 12 bytes. A failed read
  // counts as a missing descriptor, not as a read error.
  if (avail < 12 || !file.read_at(data_end, {d.data(), avail}, &error))
    return "no data descriptor after the data";
  bool signature = get32(d.data()) == kDataDescriptorSignature;
  // The fields start at offset 4 after a signature. Offset 0 is tried even when the signature is
  // there, because an unsigned descriptor's CRC could happen to equal the signature value.
  for (std::size_t base : {std::size_t{4}, std::size_t{0}}) {
    if (base == 4 && !signature) continue;
    // Matching all three fields tells the widths apart. If both sizes are 777 in 8 bytes each,
    // reading them as 4 bytes gives 777 and then 0, the upper half of the first size, so that
    // reading fails and the 8-byte one matches.
    for (std::size_t width : {std::size_t{4}, std::size_t{8}}) {
      // Skips a form that would run past the bytes read. With 16 available, a signed descriptor
      // with 4-byte sizes just fits, while 8-byte sizes would need 20 or 24.
      if (base + 4 + 2 * width > avail) continue;
      std::uint32_t crc = get32(d.data() + base);
      std::uint64_t csize = width == 4 ? get32(d.data() + base + 4) : get64(d.data() + base + 4);
      std::uint64_t usize = width == 4 ? get32(d.data() + base + 8) : get64(d.data() + base + 12);
      if (crc == entry.crc32 && csize == entry.compressed_size && usize == entry.uncompressed_size)
        return {};
    }
  }
  // A signature or a matching CRC shows that a descriptor is there, so other differences are a
  // real conflict. Without either, the bytes are taken for whatever follows the member.
  if (signature || get32(d.data()) == entry.crc32) {
    *fatal = true;
    return "the data descriptor disagrees with the central directory";
  }
  return "no data descriptor after the data";
}

// Reads up to kHeadBytes from `in` and hands them out again before the rest.
class PeekSource : public Source {
 public:
  explicit PeekSource(Source& inner) : inner_(inner) {
    while (size_ < kHeadBytes) {
      std::size_t n = inner_.read(head_.data() + size_, kHeadBytes - size_);
      if (n == 0) break;
      size_ += n;
    }
  }
  std::span<const std::uint8_t> head() const { return {head_.data(), size_}; }
  std::size_t read(std::uint8_t* buf, std::size_t capacity) override {
    TOOLS_CHECK(pos_ <= size_ && size_ <= kHeadBytes);
    if (pos_ < size_) {
      std::size_t n = std::min(capacity, size_ - pos_);
      std::copy_n(head_.data() + pos_, n, buf);
      pos_ += n;
      return n;
    }
    return inner_.read(buf, capacity);
  }
  bool failed() const override { return inner_.failed(); }

 private:
  Source& inner_;
  std::array<std::uint8_t, kHeadBytes> head_{};
  // pos_ <= size_ <= kHeadBytes holds throughout. head() covers all size_ bytes however many have
  // been handed out.
  std::size_t size_ = 0, pos_ = 0;
};

// The member's data as its decoder reads it, built up in layers: the bytes
// in the archive, then their decryption when the member is encrypted, then
// the head held back when the method judges its memory from it. Each layer
// reads from the one below it; source() is the top one.
class MemberData {
 public:
  MemberData(RandomAccess& file, std::uint64_t offset, std::uint64_t size)
      : raw_(file, offset, size), size_(size) {}
  MemberData(const MemberData&) = delete;
  MemberData& operator=(const MemberData&) = delete;

  Source& source() { return *top_; }
  // Why the archive could not be read; empty when it could.
  const std::string& read_error() const { return raw_.error(); }

  // Traditional PKWARE decryption on top: reads and checks its header.
  ZipCryptoStart decrypt_zipcrypto(std::string_view password, const ZipCryptoCheck& check) {
    TOOLS_CHECK(!zipcrypto_ && !aes_ && !peek_);
    top_ = &zipcrypto_.emplace(*top_, password);
    return zipcrypto_->start(check);
  }

  // WinZip AES decryption on top: reads the salt and checks the verifier.
  WinZipAesStatus decrypt_aes(std::string_view password, int strength) {
    TOOLS_CHECK(!zipcrypto_ && !aes_ && !peek_);
    top_ = &aes_.emplace(*top_, size_, strength);
    return aes_->start(password);
  }
  // Once the decoder is done: the MAC over all of the data, checked. Ok
  // without WinZip AES.
  WinZipAesStatus finish_aes() { return aes_ ? aes_->finish() : WinZipAesStatus::ok; }

  // The first kHeadBytes of the data (fewer when it is shorter), which
  // source() then hands out again before the rest.
  std::span<const std::uint8_t> peek_head() {
    TOOLS_CHECK(!peek_);
    top_ = &peek_.emplace(*top_);
    return peek_->head();
  }

 private:
  RangeSource raw_;
  std::uint64_t size_;
  std::optional<ZipCryptoSource> zipcrypto_;
  std::optional<WinZipAesSource> aes_;
  std::optional<PeekSource> peek_;
  Source* top_ = &raw_;
};

// The member's local header, where the central directory says it is.
LocalHeaderResult find_local_header(RandomAccess& file, const ZipArchive& archive,
                                    const ZipEntry& entry) {
  LocalHeaderResult local = read_local_header(file, archive, entry);
  if (!local.ok() && archive.offset_shift != 0 &&
      entry.local_header_offset >= archive.offset_shift) {
    // The directory's own offset was off (some writers get it wrong while
    // the member offsets are right): look where the member offset points
    // without the correction.
    ZipEntry unshifted = entry;
    unshifted.local_header_offset -= archive.offset_shift;
    LocalHeaderResult retry = read_local_header(file, archive, unshifted);
    if (retry.ok()) local = std::move(retry);
  }
  return local;
}

// The local header against the central entry: a result that is not ok says
// why the member is not decoded; an ok one carries the oddities to warn of.
MemberResult check_local_header(const LocalHeader& lh, const ZipEntry& entry) {
  if (lh.method != entry.method)
    return fail(MemberStatus::bad_header,
                "the local header says method " + std::to_string(lh.method) +
                    ", the central directory " + std::to_string(entry.method));
  if ((lh.flags & kFlagEncrypted) != (entry.flags & kFlagEncrypted))
    return fail(MemberStatus::bad_header,
                "the local header and the central directory disagree on encryption");
  if (entry.aes) {
    AesFieldResult local = read_aes_field(lh.extra);
    if (local.field != entry.aes)
      return fail(MemberStatus::bad_header,
                  local.field ? "the local header's WinZip AES field differs from the central "
                                "directory's"
                              : "the local header: " + local.problem);
  } else if (has_extra(lh.extra, kExtraAes)) {
    return fail(MemberStatus::aes_encrypted,
                "the local header has a WinZip AES field (0x9901), the central directory none");
  }
  if (lh.flags & kFlagStrongEncryption)
    return fail(MemberStatus::strong_encrypted, "encrypted with PKWARE strong encryption");
  if (!(lh.flags & kFlagDataDescriptor)) {
    if (lh.crc32 != entry.crc32)
      return fail(MemberStatus::bad_header,
                  "the local header's CRC-32 differs from the central directory's");
    if (lh.compressed_size != entry.compressed_size ||
        lh.uncompressed_size != entry.uncompressed_size)
      return fail(MemberStatus::bad_header,
                  "the local header's sizes differ from the central directory's");
  }

  MemberResult result;
  if (lh.name != entry.name) result.warnings.push_back("the local header gives another name");
  // Readers that trust a block's length read past the field; the data is
  // still decoded, and what the broken block was meant to say is lost.
  for (const auto& [extra, where] : {std::pair{&entry.extra, "the central directory"},
                                     std::pair{&lh.extra, "the local header"}}) {
    std::string problem = extra_field_problem(*extra);
    if (!problem.empty())
      result.warnings.push_back("malformed extra field in " + std::string(where) + ": " + problem);
  }
  return result;
}

// Puts the member's decryption on its data when it is encrypted: each kind
// of encryption is a layer of MemberData, started here. A result that is not
// ok says why the data cannot be decrypted.
MemberResult decrypt(MemberData& data, const ZipEntry& entry, const MemberOptions& options,
                     bool descriptor) {
  if (!entry.encrypted() && !entry.aes) return {};
  TOOLS_CHECK(options.password.has_value());  // check_decodable() asks for one
  if (entry.aes) {
    switch (data.decrypt_aes(*options.password, entry.aes->strength)) {
      case WinZipAesStatus::ok:
        return {};
      case WinZipAesStatus::wrong_password:
        return fail(MemberStatus::wrong_password, "wrong password");
      case WinZipAesStatus::truncated:
        return fail(MemberStatus::truncated,
                    "the data is too short for the AES salt, password verifier and MAC");
      case WinZipAesStatus::source_failed:
      case WinZipAesStatus::auth_failed:  // not from start()
        break;
    }
    return fail(MemberStatus::read_failed, data.read_error());
  }
  switch (data.decrypt_zipcrypto(*options.password,
                                 zipcrypto_check(descriptor, entry.crc32, entry.dos_time))) {
    case ZipCryptoStart::ok:
      return {};
    case ZipCryptoStart::wrong_password:
      return fail(MemberStatus::wrong_password, "wrong password");
    case ZipCryptoStart::truncated:
      return fail(MemberStatus::truncated, "the data ends inside the encryption header");
    case ZipCryptoStart::source_failed:
      return fail(MemberStatus::read_failed, data.read_error());
  }
  return fail(MemberStatus::read_failed, data.read_error());
}

// Whether the member has a CRC-32 to check. AE-2 leaves it at 0 (the MAC
// stands in for it: an AE-2 member's bytes are not summed, and its result's
// CRC is that 0); one that is there anyway is checked.
bool has_crc(const ZipEntry& entry) {
  return !(entry.aes && entry.aes->version == kAesVersion2 && entry.crc32 == 0);
}

// What the decoder made of the data, against the central entry: sets
// result's status and message when the decoder failed or its bytes are not
// the member's.
void check_decoded(const CodecResult& decoded, const CheckingSink& sink, const MemberData& data,
                   const ZipEntry& entry, MemberResult* result) {
  result->size = sink.size();
  result->crc32 = sink.crc();
  if (!decoded.ok()) {
    result->status = status_of(decoded.status);
    if (decoded.status == CodecStatus::source_failed && !data.read_error().empty())
      result->message = data.read_error();
    else
      result->message = decoded.message;
    // Under WinZip AES the MAC has vouched for the data already.
    if (entry.encrypted() && !entry.aes &&
        (result->status == MemberStatus::corrupt || result->status == MemberStatus::size_mismatch))
      result->message += " (wrong password?)";
    return;
  }
  if (sink.size() != entry.uncompressed_size) {
    result->status = MemberStatus::size_mismatch;
    result->message = "decoded to " + std::to_string(sink.size()) + " bytes, expected " +
                      std::to_string(entry.uncompressed_size);
    return;
  }
  if (sink.crc() != entry.crc32 && has_crc(entry)) {
    result->status = MemberStatus::crc_mismatch;
    char text[64];
    std::snprintf(text, sizeof text, "CRC error: %08x, expected %08x",
                  static_cast<unsigned>(sink.crc()), static_cast<unsigned>(entry.crc32));
    result->message = text;
    if (entry.encrypted() && !entry.aes) result->message += " (wrong password?)";
  }
}

// The MAC of a WinZip AES member, after its decoder: a MAC that differs
// outweighs whatever the decoder said, since the data it read was not the
// member's. Ok for other members.
MemberResult check_aes_mac(MemberData& data, const CodecResult& decoded) {
  switch (data.finish_aes()) {
    case WinZipAesStatus::ok:
      return {};
    case WinZipAesStatus::auth_failed:
      return fail(MemberStatus::aes_auth_failed,
                  "the AES authentication code does not match: the data is damaged, or the "
                  "password is wrong");
    case WinZipAesStatus::truncated:
      return fail(MemberStatus::truncated, "the data ends before the AES authentication code");
    case WinZipAesStatus::source_failed:
    case WinZipAesStatus::wrong_password:  // not from finish()
      break;
  }
  // The decoder may have met the read error first and said so.
  if (decoded.status == CodecStatus::source_failed && data.read_error().empty())
    return fail(MemberStatus::read_failed, decoded.message);
  return fail(MemberStatus::read_failed, data.read_error());
}

}  // namespace

DecoderMemory member_decoder_memory(RandomAccess& file, const ZipArchive& archive,
                                    const ZipEntry& entry) {
  const MethodRow* row = find_method(entry.compression_method());
  if (!row) return {kSmallDecoderMemory, {}};
  std::vector<std::uint8_t> head;
  if (row->needs_head && !entry.encrypted() && !entry.aes_encrypted()) {
    LocalHeaderResult local = read_local_header(file, archive, entry);
    if (local.ok()) {
      RangeSource raw(file, local.header.data_offset, entry.compressed_size);
      head.resize(kHeadBytes);
      std::size_t got = 0;
      while (got < head.size()) {
        std::size_t n = raw.read(head.data() + got, head.size() - got);
        if (n == 0) break;
        got += n;
      }
      head.resize(got);
    }
  }
  std::uint64_t xz_limit = kLiblzmaMemoryLimit;
  return row->memory(head, entry.uncompressed_size, &xz_limit);
}

bool method_supported(std::uint16_t method) { return find_method(method) != nullptr; }

DecodeCheck check_decodable(const ZipEntry& entry, const MemberOptions& options) {
  if (entry.flags & (kFlagStrongEncryption | kFlagMaskedHeaders))
    return {MemberStatus::strong_encrypted, "encrypted with PKWARE strong encryption"};
  if (!entry.aes_problem.empty())
    return {MemberStatus::aes_encrypted, "encrypted with AES: " + entry.aes_problem};
  const std::uint16_t method = entry.compression_method();
  if (!method_supported(method)) {
    std::string name = method_name(method);
    std::string message = "unsupported method " + std::to_string(method);
    if (name != std::to_string(method)) message += " (" + name + ")";
    if (entry.aes) message += " under AES";
    return {MemberStatus::unsupported_method, message};
  }
  if ((entry.encrypted() || entry.aes) && !options.password)
    return {MemberStatus::password_needed, "encrypted: a password is needed"};
  return {};
}

const char* member_status_text(MemberStatus status) {
  switch (status) {
    case MemberStatus::ok:
      return "ok";
    case MemberStatus::crc_mismatch:
      return "CRC error";
    case MemberStatus::size_mismatch:
      return "size error";
    case MemberStatus::corrupt:
      return "corrupt data";
    case MemberStatus::truncated:
      return "unexpected end of data";
    case MemberStatus::bad_header:
      return "bad local header";
    case MemberStatus::wrong_password:
      return "wrong password";
    case MemberStatus::password_needed:
      return "password needed";
    case MemberStatus::unsupported_method:
      return "unsupported method";
    case MemberStatus::aes_encrypted:
      return "encrypted with AES";
    case MemberStatus::aes_auth_failed:
      return "AES authentication failed";
    case MemberStatus::strong_encrypted:
      return "encrypted with PKWARE strong encryption";
    case MemberStatus::read_failed:
      return "read error";
    case MemberStatus::write_failed:
      return "write error";
    case MemberStatus::no_memory:
      return "not enough memory";
  }
  return "error";
}

MemberResult read_member(RandomAccess& file, const ZipArchive& archive, const ZipEntry& entry,
                         Sink& out, const MemberOptions& options) {
  DecodeCheck check = check_decodable(entry, options);
  if (!check.ok()) return fail(check.status, check.message);

  LocalHeaderResult local = find_local_header(file, archive, entry);
  if (!local.ok()) return fail(MemberStatus::bad_header, local.error);
  const LocalHeader& lh = local.header;
  MemberResult result = check_local_header(lh, entry);
  if (!result.ok()) return result;
  const bool descriptor = (lh.flags & kFlagDataDescriptor) || entry.has_data_descriptor();

  MemberData data(file, lh.data_offset, entry.compressed_size);
  if (MemberResult refused = decrypt(data, entry, options, descriptor); !refused.ok())
    return refused;

  // The decoder's memory, judged from the first bytes it will read.
  const MethodRow* method = find_method(entry.compression_method());
  TOOLS_CHECK(method != nullptr);  // check_decodable() refuses the others
  DecodeJob job{.method = entry.compression_method(),
                .flags = lh.flags,
                .uncompressed_size = entry.uncompressed_size,
                .xz_limit = kLiblzmaMemoryLimit};
  DecoderMemory memory =
      method->memory(method->needs_head ? data.peek_head() : std::span<const std::uint8_t>{},
                     entry.uncompressed_size, &job.xz_limit);
  if (!memory.refusal.empty()) return fail(MemberStatus::no_memory, memory.refusal);
  MemoryGrant grant;
  if (options.budget) grant = options.budget->acquire(memory.bytes);

  CheckingSink sink(out, has_crc(entry));
  CodecResult decoded = method->decode(data.source(), sink, job);
  // Never more than the entry's uncompressed size reaches the Sink.
  TOOLS_CHECK(sink.size() <= entry.uncompressed_size);
  if (MemberResult mac = check_aes_mac(data, decoded); !mac.ok()) {
    mac.size = sink.size();
    mac.crc32 = sink.crc();
    return mac;
  }
  check_decoded(decoded, sink, data, entry, &result);
  if (!result.ok()) return result;
  if (descriptor) {
    bool fatal = false;
    std::string problem =
        check_data_descriptor(file, archive, entry, lh.data_offset + entry.compressed_size, &fatal);
    if (fatal) {
      result.status = MemberStatus::bad_header;
      result.message = problem;
      return result;
    }
    if (!problem.empty()) result.warnings.push_back(problem);
  }
  return result;
}

}  // namespace ziplib
