// Reading a ZIP archive's table of contents: the end records and the central
// directory (the local header in front of each member's data is read in
// local_header.h).
//
// How to use it:
//
//   ziplib::OpenedArchive opened = ziplib::open_archive(path);
//   if (!opened.ok()) { report(path, opened.error); return; }
//   for (const ziplib::ZipEntry& entry : opened.archive.entries)
//     list(entry.name, entry.method, entry.uncompressed_size);
//
// Layout of an archive, as the reader finds it from the end of the file:
//
//   [prefix]  bytes before the first local header (a self-extractor's code)
//   local header + data (+ data descriptor), once per member
//   central directory: one header per member, pointing back at its local header
//   [Zip64 end record] [Zip64 locator]   only when a value outgrew its field
//   end-of-central-directory record + archive comment (0 to 65535 bytes)
//
// read_central_directory() finds the end record by searching backwards from
// the end of the file, follows the Zip64 locator when there is one, and reads
// the whole central directory in one read. All sizes and offsets come out
// resolved: Zip64 values replace the saturated 32-bit fields, and offsets are
// absolute positions in the file, corrected when bytes were put in front of
// an archive whose offsets did not account for them.
//
// Errors are returned, never thrown: each result carries a message for the
// user that does not name the archive (callers put the archive's name in
// front). Every length and offset is checked against the file's size before
// it is used, so memory stays bounded by the size of the file and arbitrary
// bytes cannot make the reader crash.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ziplib/container/aes_field.h"
#include "ziplib/container/extra_field.h"
#include "ziplib/container/member_fields.h"
#include "ziplib/container/zip_format.h"
#include "ziplib/io/random_access_file.h"
#include "ziplib/io/segmented_file.h"

namespace ziplib {

// One member as the central directory describes it: its fields, and where
// it lies.
struct ZipEntry : MemberFields {
  std::uint32_t disk_number = 0;  // disk where the member starts (Zip64-resolved)
  // Absolute position of the member's local header in the file (the stored
  // value, Zip64-resolved, plus ZipArchive::offset_shift).
  std::uint64_t local_header_offset = 0;
  std::uint64_t central_header_offset = 0;  // absolute position of this entry's central header
  std::vector<std::uint8_t> extra;          // raw extra fields of the central header
  bool zip64_extra = false;                 // a Zip64 extra field supplied some value
  // WinZip AES (method 99): its 0x9901 field when that is well formed; else
  // aes_problem says what is wrong with it (also for a 0x9901 field on a
  // member of another method). Both empty for other members.
  std::optional<AesField> aes;
  std::string aes_problem;

  // The method the data is compressed with: the 0x9901 field's for a WinZip
  // AES member, else `method`. What listings show and the reader decodes.
  std::uint16_t compression_method() const { return aes ? aes->method : method; }
  // Encrypted with WinZip AES, or marked so (method 99, a 0x9901 field).
  bool aes_encrypted() const { return aes.has_value() || !aes_problem.empty(); }

  // A folder entry: its name ends with '/' (or '\', as some DOS zippers wrote).
  bool is_directory() const;
};

// The whole table of contents.
struct ZipArchive {
  std::uint64_t file_size = 0;
  std::vector<ZipEntry> entries;  // in central directory order
  std::string comment;            // archive comment, raw bytes
  // The end record gives a longer comment than the file holds (the file lost
  // its last bytes); `comment` is the part that is there.
  bool comment_truncated = false;

  // Where things are, as absolute positions in the file.
  std::uint64_t eocd_offset = 0;           // end-of-central-directory record
  std::uint64_t cd_offset = 0;             // first central header (after correction)
  std::uint64_t cd_size = 0;               // bytes of the central directory
  bool zip64 = false;                      // the Zip64 locator and end record were present
  std::uint64_t zip64_eocd_offset = 0;     // Zip64 end record (valid when zip64)
  std::uint64_t zip64_locator_offset = 0;  // Zip64 locator (valid when zip64)

  // Bytes added to every member offset stored in the archive to get its
  // position in the file: nonzero when data was put in front of an archive
  // (a self-extractor stub) without adjusting its offsets. When instead
  // bytes lie between the member data and the central directory, the member
  // offsets stay as stored and only cd_offset differs from the end record's.
  std::uint64_t offset_shift = 0;

  // How far the central directory lies from where the end record puts it (0
  // for a well-formed archive). Equal to offset_shift for a prefix; nonzero
  // with offset_shift 0 when bytes the writer did not count lie between the
  // member data and the directory (the first member is where its offset
  // says, so the stored offsets are taken as they are).
  std::uint64_t cd_displacement = 0;

  // Bytes before the first local header, [0, prefix_size): a self-extractor
  // stub, a spanning marker, or nothing. Equal to cd_offset for an archive
  // without members.
  std::uint64_t prefix_size = 0;
};

// What kind of failure kept a directory from being read, for a caller that
// tells them apart (pkunzip's exit status).
enum class DirectoryProblem {
  none,
  unreadable,      // the file could not be opened or read
  not_an_archive,  // no end record: not a ZIP archive at all
  truncated,       // the file ends before the archive does
  unsupported,     // a form not read here: an encrypted or compressed directory
  damaged,         // anything else
};

struct DirectoryResult {
  std::string error;   // empty on success
  ZipArchive archive;  // complete only on success
  // The file read alone is the last segment of a spanned set of this many
  // segments (0 otherwise): the end records say so, and `error` too.
  std::uint64_t disks_wanted = 0;
  DirectoryProblem problem = DirectoryProblem::none;  // set when error is
  bool ok() const { return error.empty(); }
};

// Reads and checks the end records and the whole central directory. Fails
// with a clear message for: a file that is not a ZIP archive, a truncated
// file, the last segment of a split archive read alone, wrong offsets, entry
// counts that do not match the directory, names or fields running past the
// directory, sizes and offsets that do not fit in the file, members whose
// data would overlap, and a directory larger than the file.
//
// `disk_starts` reads `file` as a spanned set (SegmentedFile): where each of
// its disks begins, at least two, the first at 0. Every disk number and
// offset in the end records and the directory is then one on that disk,
// turned into a position in `file`; one outside the set is an error. Empty
// (or not such a list): one file, every disk number 0.
DirectoryResult read_central_directory(RandomAccess& file,
                                       std::span<const std::uint64_t> disk_starts = {});

// Sets entry.aes and entry.aes_problem from its method and extra field, as
// read_central_directory() does for every entry: a member of method 99
// needs a well-formed 0x9901 field; a member of another method with one is
// not decoded (which of the two is right cannot be told).
void resolve_aes_field(ZipEntry* entry);

// An archive file opened and its central directory read: where every reader
// of an archive starts. `file` stays open for the members' data: one file,
// or all the segments of a split set as one (positions in it are those of
// ZipArchive).
struct OpenedArchive {
  std::unique_ptr<SegmentedFile> file;
  ZipArchive archive;
  std::string error;   // why the file could not be opened or read; empty on success
  bool split = false;  // read from a split set (spanned, or a raw split even of one piece)
  DirectoryProblem problem = DirectoryProblem::none;
  bool ok() const { return error.empty(); }
};
// Opens the archive at `path`, also when it is a segment of a split set
// (segmented_file.h): a raw split's segment NAME.NNN opens the whole split;
// a spanned set's segment NAME.zNN opens the set through its last segment
// NAME.zip, and a file whose end record is that of the last of N disks
// (NAME.zip) opens NAME.z01 ... beside it. A segment missing is named.
OpenedArchive open_archive(const std::string& path);

// Parsing over bytes already in memory, for fuzzing and tests: the same
// checks as read_central_directory() on a MemoryRandomAccess.
DirectoryResult parse_central_directory(std::span<const std::uint8_t> archive_bytes,
                                        std::span<const std::uint64_t> disk_starts = {});

}  // namespace ziplib
