// Extracting one member into a folder.
//
// The caller supplies what the central directory says about the member and a
// function that decodes it into a Sink (the member pipeline, with its CRC and
// size checks). This file decides where the bytes may go and how they land:
// the name becomes a safe relative path or the member is refused; folders
// are walked one component at a time without following links; names the
// system would read more into (output_name_problem: on Windows a device
// name, a stream, a final dot) and names that the system takes for one
// written earlier in the run (ExtractedNames: on Windows "README" after
// "readme") are refused before anything is created; the file is
// created exclusively (replaced only when asked, and never through a link:
// the new file is written beside the old one and takes its name only once
// its data checked out); no more than the declared size is written; a
// failure removes the partial file and leaves a file it was to replace as
// it was; the permission bits (never set-user, set-group or sticky) and the
// modification time are kept. Symbolic-link members are not created as links.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "ziplib/codecs/codec.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/extract/extracted_names.h"
#include "ziplib/io/output_file.h"

namespace ziplib {

// What extraction needs to know about a member, from its central directory
// entry.
struct ExtractEntry {
  std::string raw_name;    // the name's bytes as stored
  bool utf8_name = false;  // general-purpose flag bit 11
  std::uint16_t version_made_by = 0;
  std::uint32_t external_attributes = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::string extra;  // the central directory's extra field
  std::uint64_t uncompressed_size = 0;
};

// The fields above, from a central directory entry.
ExtractEntry make_extract_entry(const ZipEntry& entry);

// Decodes the member's data into the sink; the result is the pipeline's
// verdict (CRC, sizes, password, corrupt stream).
using MemberDecoder = std::function<CodecResult(Sink& sink)>;

struct ExtractOptions {
  bool overwrite = false;  // replace existing files (-o)
  // Put every file into the root itself, under the last component of its
  // name (-j). The whole name is still checked first, so a name refused
  // with its folders ("a/../../x") is refused without them too; folder
  // entries then create nothing.
  bool junk_folders = false;
};

enum class ExtractStatus {
  file_written,
  folder_created,
  folder_dropped,  // a folder entry while extracting without folders
  skipped,         // deliberately not written: a link member, an existing file
  refused,         // the name is unsafe
  failed,          // decoding or writing went wrong; nothing is left behind
};

struct ExtractOutcome {
  ExtractStatus status = ExtractStatus::failed;
  std::string path;      // the relative path as UTF-8 (or the raw name if none)
  std::string message;   // why, when not written
  bool exists = false;   // skipped because `path` exists and overwriting was not asked for
  int error_number = 0;  // failed: the file system's errno (ENOSPC: the disk is full), or 0
};

// Extracts one member below `root`. `names` holds what this run wrote so
// far, into the same root; the member's folders and file are added to it.
ExtractOutcome extract_entry(const OutputDirectory& root, const ExtractEntry& entry,
                             const MemberDecoder& decode, const ExtractOptions& options,
                             ExtractedNames& names);

// --- What the entry's fields mean; public for the tests and the tester. ---

enum class MemberKind { file, folder, symlink };

// A member is a folder when its name ends with a separator or its
// attributes say so (DOS attribute 0x10, or a Unix directory mode), and a
// symbolic link when it was made on Unix with a link mode (0120000).
MemberKind member_kind(const ExtractEntry& entry);

// The permission bits to give an extracted file: the Unix mode's 0777 part
// when the entry was made on a Unix-like system and carries one, otherwise
// -1 (keep the default, 0644 less the umask).
int member_permissions(const ExtractEntry& entry);

// DOS date and time fields, which are local time, as seconds since 1970.
std::time_t dos_to_unix_time(std::uint16_t dos_date, std::uint16_t dos_time);

// The modification time of the "extended timestamp" extra field (0x5455),
// which is UTC, when the extra field holds one.
std::optional<std::time_t> extended_timestamp_mtime(std::span<const std::uint8_t> extra);

// The modification time of a Unix extra block, when the extra field holds
// one: Info-ZIP's first form (0x5855) or PKWARE's (0x000d). Both start with
// the access time and then the modification time, 4 bytes each, unsigned
// seconds since 1970 UTC; what follows (user and group, a link target)
// varies and is not needed here.
std::optional<std::time_t> unix_extra_mtime(std::span<const std::uint8_t> extra);

// The modification time to give the file: the extended timestamp when
// present, else a Unix extra block's (0x5855, then 0x000d), otherwise the
// DOS fields, which are local time and have two-second steps.
std::time_t member_mtime(const ExtractEntry& entry);

}  // namespace ziplib
