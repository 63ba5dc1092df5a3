// Decoding one member of an archive: from its local header to checked bytes.
//
// How to use it:
//
//   ziplib::OpenedArchive opened = ziplib::open_archive(path);
//   if (!opened.ok()) { report(path, opened.error); return; }
//   ziplib::MemberOptions options;
//   options.password = "secret";                 // only for encrypted members
//   for (const ziplib::ZipEntry& entry : opened.archive.entries) {
//     if (!ziplib::can_decode(entry, options)) { ... copy it as it is ... }
//     MySink sink;                               // any ziplib::Sink
//     ziplib::MemberResult r =
//         ziplib::read_member(*opened.file, opened.archive, entry, sink, options);
//     if (!r.ok()) report(entry.name, r.message);  // "CRC error", "unsupported method 98"...
//   }
//
// read_member() reads the local header and checks it against the central
// entry, decrypts (traditional PKWARE encryption, WinZip AES) when the member
// is encrypted, decodes by method, and streams the bytes to the Sink while it
// computes their CRC-32 and counts them. It never writes more than the
// entry's uncompressed size. When it fails, the bytes already written are
// not to be trusted: the caller throws them away (a partial file is removed).
// On success they match the central directory's CRC-32 and size; a WinZip
// AES member's MAC, over all of its data, is checked before read_member()
// returns (for AE-2, which stores no CRC-32, the MAC alone vouches for them).
//
// Sizes and CRC come from the central directory, which is written after the
// data and so is right even when the local header left them at zero (flag
// bit 3); a data descriptor after the data, when there is one, must agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ziplib/codecs/codec.h"
#include "ziplib/common/memory_budget.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/io/random_access_file.h"

namespace ziplib {

enum class MemberStatus {
  ok,
  crc_mismatch,        // decoded fine, but the CRC-32 differs
  size_mismatch,       // decoded fine, but to a different size (or longer than declared)
  corrupt,             // the compressed stream breaks its format's rules
  truncated,           // the compressed data ends too early
  bad_header,          // the local header is missing or disagrees with the central directory
  wrong_password,      // the encryption header's check byte (AES: the verifier) refuses it
  password_needed,     // encrypted, and no password was given
  unsupported_method,  // "unsupported method 98 (PPMd)"
  aes_encrypted,       // WinZip AES that cannot be read: its 0x9901 field is missing or bad
  aes_auth_failed,     // WinZip AES: the MAC differs (damaged, or a wrong password let by)
  strong_encrypted,    // PKWARE strong encryption (flag bit 6)
  read_failed,         // I/O error on the archive
  write_failed,        // the Sink refused bytes
  no_memory,           // the decoder needs more memory than it may have or can get
};

struct MemberOptions {
  // Password for encrypted members (the bytes as typed).
  std::optional<std::string> password;
  // When set, read_member() waits there for the decoder's memory
  // (member_decoder_memory()) and holds it while it decodes. Callers that
  // decode several members at once share one budget this way; a caller
  // that already holds the member's share leaves it unset.
  MemoryBudget* budget = nullptr;
};

struct MemberResult {
  MemberStatus status = MemberStatus::ok;
  std::string message;                // for the user, empty when ok
  std::vector<std::string> warnings;  // oddities that did not stop decoding
  std::uint64_t size = 0;             // bytes handed to the Sink
  std::uint32_t crc32 = 0;            // CRC-32 of those bytes (AE-2 members: 0, none is kept)

  bool ok() const { return status == MemberStatus::ok; }
};

// Decodes `entry` (one of archive.entries) from `file` into `out`.
MemberResult read_member(RandomAccess& file, const ZipArchive& archive, const ZipEntry& entry,
                         Sink& out, const MemberOptions& options = {});

// Why a member cannot be decoded, judged from its central entry alone:
// status ok when read_member() will try to decode it. Cheap: reads nothing.
struct DecodeCheck {
  MemberStatus status = MemberStatus::ok;
  std::string message;
  bool ok() const { return status == MemberStatus::ok; }
};
DecodeCheck check_decodable(const ZipEntry& entry, const MemberOptions& options = {});

// True when read_member() will try to decode the member (supported method,
// and either not encrypted or encrypted, traditionally or with WinZip AES,
// with a password given). rezip copies the other members unchanged.
inline bool can_decode(const ZipEntry& entry, const MemberOptions& options = {}) {
  return check_decodable(entry, options).ok();
}

// The most memory read_member() takes to decode the member, its buffers
// included, read from the member's method and the first bytes of its data
// (LZMA properties, the XZ block's filters); refusal set when the member asks
// for more than any decoder may take. Reads the local header and a few bytes.
DecoderMemory member_decoder_memory(RandomAccess& file, const ZipArchive& archive,
                                    const ZipEntry& entry);

// True when this library has a decoder for the method number.
bool method_supported(std::uint16_t method);

// A short English name of a status ("CRC error", "wrong password", ...).
const char* member_status_text(MemberStatus status);

}  // namespace ziplib
