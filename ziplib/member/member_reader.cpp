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
#include "ziplib/codecs/reduce.h"
#include "ziplib/codecs/shrink.h"
#include "ziplib/codecs/xz.h"
#include "ziplib/codecs/zipcrypto.h"
#include "ziplib/codecs/zstd.h"
#include "ziplib/container/local_header.h"
#include "ziplib/container/zip_format.h"
#include "ziplib/container/zip_methods.h"
#include "ziplib/io/range_source.h"

namespace ziplib {
namespace {

// Passes bytes on while it computes their CRC-32 and counts them.
class CheckingSink : public Sink {
 public:
  explicit CheckingSink(Sink& inner) : inner_(inner) {}
  bool write(const std::uint8_t* data, std::size_t size) override {
    crc_ = crc32_z(crc_, data, size);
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

// The methods this library decodes, each with its decoder. Every decoder
// gets the method number (Reduce takes its factor from it), the general
// purpose flags (Implode and LZMA read their variant there) and liblzma's
// memlimit for an XZ member (xz_decoder_memory()).
struct MethodDecoder {
  std::uint16_t method;
  CodecResult (*decode)(std::uint16_t method, std::uint16_t flags, Source& in, Sink& out,
                        std::uint64_t size, std::uint64_t xz_limit);
};

CodecResult reduce_method(std::uint16_t method, std::uint16_t, Source& in, Sink& out,
                          std::uint64_t size, std::uint64_t) {
  return reduce_decode(in, out, size, method - kMethodReduce1 + 1);
}

constexpr MethodDecoder kMethodDecoders[] = {
    {kMethodStored, [](std::uint16_t, std::uint16_t, Source& in, Sink& out, std::uint64_t size,
                       std::uint64_t) { return stored_copy(in, out, size); }},
    {kMethodShrunk, [](std::uint16_t, std::uint16_t, Source& in, Sink& out, std::uint64_t size,
                       std::uint64_t) { return shrink_decode(in, out, size); }},
    {kMethodReduce1, reduce_method},
    {kMethodReduce1 + 1, reduce_method},
    {kMethodReduce1 + 2, reduce_method},
    {kMethodReduce4, reduce_method},
    {kMethodImplode,
     [](std::uint16_t, std::uint16_t flags, Source& in, Sink& out, std::uint64_t size,
        std::uint64_t) { return implode_decode(in, out, size, flags); }},
    {kMethodDeflate, [](std::uint16_t, std::uint16_t, Source& in, Sink& out, std::uint64_t size,
                        std::uint64_t) { return deflate_decode(in, out, size); }},
    {kMethodDeflate64, [](std::uint16_t, std::uint16_t, Source& in, Sink& out, std::uint64_t size,
                          std::uint64_t) { return deflate64_decode(in, out, size); }},
    {kMethodBzip2, [](std::uint16_t, std::uint16_t, Source& in, Sink& out, std::uint64_t size,
                      std::uint64_t) { return bzip2_decode(in, out, size); }},
    {kMethodLzma, [](std::uint16_t, std::uint16_t flags, Source& in, Sink& out, std::uint64_t size,
                     std::uint64_t) { return lzma_decode(in, out, size, flags); }},
    {kMethodZstdOld, [](std::uint16_t, std::uint16_t, Source& in, Sink& out, std::uint64_t size,
                        std::uint64_t) { return zstd_decode(in, out, size); }},
    {kMethodZstd, [](std::uint16_t, std::uint16_t, Source& in, Sink& out, std::uint64_t size,
                     std::uint64_t) { return zstd_decode(in, out, size); }},
    {kMethodXz, [](std::uint16_t, std::uint16_t, Source& in, Sink& out, std::uint64_t size,
                   std::uint64_t xz_limit) { return xz_decode_within(in, out, size, xz_limit); }},
};

const MethodDecoder* find_decoder(std::uint16_t method) {
  for (const MethodDecoder& d : kMethodDecoders)
    if (d.method == method) return &d;
  return nullptr;
}

CodecResult decode_method(std::uint16_t method, std::uint16_t flags, Source& in, Sink& out,
                          std::uint64_t size, std::uint64_t xz_limit) {
  if (const MethodDecoder* d = find_decoder(method))
    return d->decode(method, flags, in, out, size, xz_limit);
  return CodecResult::failure(CodecStatus::unsupported,
                              "unsupported method " + std::to_string(method));
}

bool has_extra(std::span<const std::uint8_t> extra, std::uint16_t id) {
  bool found = false;
  find_extra_block(extra, id, &found);
  return found;
}

MemberResult fail(MemberStatus status, std::string message) {
  MemberResult r;
  r.status = status;
  r.message = std::move(message);
  return r;
}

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
  std::uint64_t limit = data_end <= archive.cd_offset ? archive.cd_offset : file.size();
  std::array<std::uint8_t, 24> d{};
  std::size_t avail = data_end >= limit
                          ? 0
                          : static_cast<std::size_t>(std::min<std::uint64_t>(24, limit - data_end));
  std::string error;
  if (avail < 12 || !file.read_at(data_end, {d.data(), avail}, &error))
    return "no data descriptor after the data";
  bool signature = get32(d.data()) == kDataDescriptorSignature;
  for (std::size_t base : {std::size_t{4}, std::size_t{0}}) {
    if (base == 4 && !signature) continue;
    for (std::size_t width : {std::size_t{4}, std::size_t{8}}) {
      if (base + 4 + 2 * width > avail) continue;
      std::uint32_t crc = get32(d.data() + base);
      std::uint64_t csize = width == 4 ? get32(d.data() + base + 4) : get64(d.data() + base + 4);
      std::uint64_t usize = width == 4 ? get32(d.data() + base + 8) : get64(d.data() + base + 12);
      if (crc == entry.crc32 && csize == entry.compressed_size && usize == entry.uncompressed_size)
        return {};
    }
  }
  if (signature || get32(d.data()) == entry.crc32) {
    *fatal = true;
    return "the data descriptor disagrees with the central directory";
  }
  return "no data descriptor after the data";
}

// The memory the member's decoder takes, from its first bytes (`head`,
// decrypted; empty when they cannot be read), and liblzma's memlimit for an
// XZ member.
DecoderMemory decoder_memory(std::uint16_t method, std::span<const std::uint8_t> head,
                             std::uint64_t size, std::uint64_t* xz_limit) {
  *xz_limit = kLiblzmaMemoryLimit;
  switch (method) {
    case kMethodBzip2:
      return {kBzip2DecoderMemory, {}};
    case kMethodLzma:
      return lzma_decoder_memory(head, size);
    case kMethodZstdOld:
    case kMethodZstd:
      return zstd_decoder_memory(size);
    case kMethodXz:
      return xz_decoder_memory(head, size, xz_limit);
    default:
      return {kSmallDecoderMemory, {}};
  }
}

// Bytes of a member's data read ahead to judge its decoder's memory.
constexpr std::size_t kHeadBytes = std::max(kLzmaHeadBytes, kXzHeadBytes);

bool needs_head(std::uint16_t method) { return method == kMethodLzma || method == kMethodXz; }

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
  std::size_t size_ = 0, pos_ = 0;
};

}  // namespace

DecoderMemory member_decoder_memory(RandomAccess& file, const ZipArchive& archive,
                                    const ZipEntry& entry) {
  std::vector<std::uint8_t> head;
  if (needs_head(entry.method) && !entry.encrypted()) {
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
  std::uint64_t xz_limit = 0;
  return decoder_memory(entry.method, head, entry.uncompressed_size, &xz_limit);
}

bool method_supported(std::uint16_t method) { return find_decoder(method) != nullptr; }

DecodeCheck check_decodable(const ZipEntry& entry, const MemberOptions& options) {
  if (entry.flags & (kFlagStrongEncryption | kFlagMaskedHeaders))
    return {MemberStatus::strong_encrypted, "encrypted with PKWARE strong encryption"};
  if (entry.method == kMethodAes || has_extra(entry.extra, kExtraAes))
    return {MemberStatus::aes_encrypted, "encrypted with AES"};
  if (!method_supported(entry.method)) {
    std::string name = method_name(entry.method);
    std::string message = "unsupported method " + std::to_string(entry.method);
    if (name != std::to_string(entry.method)) message += " (" + name + ")";
    return {MemberStatus::unsupported_method, message};
  }
  if (entry.encrypted() && !options.password)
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
  if (!local.ok()) return fail(MemberStatus::bad_header, local.error);
  const LocalHeader& lh = local.header;
  if (lh.method != entry.method)
    return fail(MemberStatus::bad_header,
                "the local header says method " + std::to_string(lh.method) +
                    ", the central directory " + std::to_string(entry.method));
  if ((lh.flags & kFlagEncrypted) != (entry.flags & kFlagEncrypted))
    return fail(MemberStatus::bad_header,
                "the local header and the central directory disagree on encryption");
  if (has_extra(lh.extra, kExtraAes))
    return fail(MemberStatus::aes_encrypted, "encrypted with AES");
  if (lh.flags & kFlagStrongEncryption)
    return fail(MemberStatus::strong_encrypted, "encrypted with PKWARE strong encryption");

  MemberResult result;
  bool descriptor = (lh.flags & kFlagDataDescriptor) || entry.has_data_descriptor();
  if (!(lh.flags & kFlagDataDescriptor)) {
    if (lh.crc32 != entry.crc32)
      return fail(MemberStatus::bad_header,
                  "the local header's CRC-32 differs from the central directory's");
    if (lh.compressed_size != entry.compressed_size ||
        lh.uncompressed_size != entry.uncompressed_size)
      return fail(MemberStatus::bad_header,
                  "the local header's sizes differ from the central directory's");
  }
  if (lh.name != entry.name) result.warnings.push_back("the local header gives another name");
  // Readers that trust a block's length read past the field; the data is
  // still decoded, and what the broken block was meant to say is lost.
  for (const auto& [extra, where] : {std::pair{&entry.extra, "the central directory"},
                                     std::pair{&lh.extra, "the local header"}}) {
    std::string problem = extra_field_problem(*extra);
    if (!problem.empty())
      result.warnings.push_back("malformed extra field in " + std::string(where) + ": " + problem);
  }

  RangeSource raw(file, lh.data_offset, entry.compressed_size);
  Source* in = &raw;
  std::unique_ptr<ZipCryptoSource> decrypting;
  if (entry.encrypted()) {
    decrypting = std::make_unique<ZipCryptoSource>(raw, *options.password);
    switch (decrypting->start(zipcrypto_check(descriptor, entry.crc32, entry.dos_time))) {
      case ZipCryptoStart::ok:
        break;
      case ZipCryptoStart::wrong_password:
        return fail(MemberStatus::wrong_password, "wrong password");
      case ZipCryptoStart::truncated:
        return fail(MemberStatus::truncated, "the data ends inside the encryption header");
      case ZipCryptoStart::source_failed:
        return fail(MemberStatus::read_failed, raw.error());
    }
    in = decrypting.get();
  }

  // The decoder's memory, judged from the first bytes it will read.
  std::optional<PeekSource> peek;
  if (needs_head(entry.method)) in = &peek.emplace(*in);
  std::uint64_t xz_limit = 0;
  DecoderMemory memory =
      decoder_memory(entry.method, peek ? peek->head() : std::span<const std::uint8_t>{},
                     entry.uncompressed_size, &xz_limit);
  if (!memory.refusal.empty()) return fail(MemberStatus::no_memory, memory.refusal);
  MemoryGrant grant;
  if (options.budget) grant = options.budget->acquire(memory.bytes);

  CheckingSink sink(out);
  CodecResult decoded =
      decode_method(entry.method, lh.flags, *in, sink, entry.uncompressed_size, xz_limit);
  result.size = sink.size();
  result.crc32 = sink.crc();
  if (!decoded.ok()) {
    result.status = status_of(decoded.status);
    if (decoded.status == CodecStatus::source_failed && !raw.error().empty())
      result.message = raw.error();
    else
      result.message = decoded.message;
    if (entry.encrypted() &&
        (result.status == MemberStatus::corrupt || result.status == MemberStatus::size_mismatch))
      result.message += " (wrong password?)";
    return result;
  }
  if (sink.size() != entry.uncompressed_size) {
    result.status = MemberStatus::size_mismatch;
    result.message = "decoded to " + std::to_string(sink.size()) + " bytes, expected " +
                     std::to_string(entry.uncompressed_size);
    return result;
  }
  if (sink.crc() != entry.crc32) {
    result.status = MemberStatus::crc_mismatch;
    char text[64];
    std::snprintf(text, sizeof text, "CRC error: %08x, expected %08x",
                  static_cast<unsigned>(sink.crc()), static_cast<unsigned>(entry.crc32));
    result.message = text;
    if (entry.encrypted()) result.message += " (wrong password?)";
    return result;
  }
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
