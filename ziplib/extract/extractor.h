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
// modification time are kept. What exists already is kept, replaced or
// asked about as ExtractOptions::existing says. Symbolic-link members and
// the attributes of folders wait for LinksAndFolders::finish().
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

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

// What extraction does with a file (or link) already at a member's name.
enum class ExistingFile {
  report,   // keep it and report the member as skipped, or ask (ExtractOptions::ask)
  keep,     // keep it: a deliberate choice, no failure (-n)
  replace,  // replace it (-o)
  update,   // replace it when the member is newer, and create what is missing (-u)
  freshen,  // replace it when the member is newer, and create nothing new (-f)
};

// The user's answer about one existing file.
struct ReplaceAnswer {
  enum Kind { replace, keep, rename };
  Kind kind = keep;
  std::string new_name;  // with rename: the name to extract to instead, below the root
};

// Asks about the existing file at `path` (the relative path, UTF-8); a new
// name is a possible answer only when `may_rename` (not for a link, which
// is made after the files).
using ReplaceQuestion = std::function<ReplaceAnswer(const std::string& path, bool may_rename)>;

struct ExtractOptions {
  ExistingFile existing = ExistingFile::report;
  // Put every file into the root itself, under the last component of its
  // name (-j). The whole name is still checked first, so a name refused
  // with its folders ("a/../../x") is refused without them too; folder
  // entries then create nothing, and link members are skipped.
  bool junk_folders = false;
  // With ExistingFile::report: asked about each existing file instead of
  // reporting it (a user at a terminal). A new name it gives is checked as
  // a member's name is, and asked about again when it exists too.
  ReplaceQuestion ask;
};

enum class ExtractStatus {
  file_written,
  folder_created,
  folder_dropped,  // a folder entry while extracting without folders
  link_pending,    // a link member, to be made by LinksAndFolders::finish()
  link_created,    // (from finish())
  kept,            // an existing file kept as asked (-n, -u, -f, an answer), or -f's missing one
  skipped,         // deliberately not written: a link member, an existing file
  refused,         // the name is unsafe
  failed,          // decoding or writing went wrong; nothing is left behind
};

struct ExtractOutcome {
  ExtractStatus status = ExtractStatus::failed;
  std::string path;      // the relative path as UTF-8 (or the raw name if none)
  std::string message;   // why, when not written; a link's target when pending or created
  bool exists = false;   // skipped because `path` exists and overwriting was not asked for
  int error_number = 0;  // failed: the file system's errno (ENOSPC: the disk is full), or 0
};

// What extraction leaves to the end of an archive: its symbolic links, made
// only after every file of it is written, so that no later member of the
// archive is written through one of them; and the modes and times of its
// folders, given once their contents are written (which changes a
// folder's time), deepest first.
class LinksAndFolders {
 public:
  // Makes the links, then gives the folders their modes and times; one
  // outcome for each link (link_created, kept, skipped, refused, failed).
  // A link is made only when its target, taken from the link's own
  // folder, stays below the root and no existing component on the way to
  // it is a link (which could lead anywhere). A folder gets its stored
  // permission bits (only 0777 of them, less the umask) and time only when
  // this run created it: a folder that was there is left as it was.
  std::vector<ExtractOutcome> finish(const OutputDirectory& root, const ExtractOptions& options);

  // What extract_entry() records.
  struct Link {
    std::vector<std::string> components;  // the link's own path
    std::vector<std::string> resolved;    // its target's path below the root
    std::string target;                   // as stored
    ExtractEntry entry;                   // the member, for its time
  };
  struct Folder {
    std::vector<std::string> components;
    int mode = -1;
    std::time_t mtime = 0;
  };
  void add_link(Link link) { links_.push_back(std::move(link)); }
  void add_folder(Folder folder) { folders_.push_back(std::move(folder)); }
  // A folder this run created (joined with '/').
  void created(const std::string& path) { created_.insert(path); }
  bool was_created(const std::string& path) const;

 private:
  std::vector<Link> links_;
  std::vector<Folder> folders_;
  std::set<std::string> created_;
};

// Extracts one member below `root`. `names` holds what this run wrote so
// far, into the same root; the member's folders and file are added to it.
// A link member's target is decoded and checked at once; the link is made
// by `later.finish()`, as are the modes and times of folder members.
ExtractOutcome extract_entry(const OutputDirectory& root, const ExtractEntry& entry,
                             const MemberDecoder& decode, const ExtractOptions& options,
                             ExtractedNames& names, LinksAndFolders& later);

// A file member's file, created (beside the file it is to replace) and
// waiting for its data: what extract_entry() does in two steps, so that
// everything that looks at the folder or asks the user happens in the
// archive's order and the decoding on another thread. Until write_entry()
// it is a partial file; destroying it removes it.
class PendingFile {
 public:
  bool pending() const { return file_.is_open(); }

 private:
  friend ExtractOutcome begin_entry(const OutputDirectory&, const ExtractEntry&,
                                    const MemberDecoder&, const ExtractOptions&, ExtractedNames&,
                                    LinksAndFolders&, PendingFile&);
  friend ExtractOutcome write_entry(PendingFile&, const MemberDecoder&, ExtractedNames&);
  OutputDirectory folder_;  // the file's folder, when not the root itself
  OutputFile file_;
  std::vector<std::string> components_;
  std::string shown_;
  std::uint64_t size_ = 0;
  int mode_ = -1;
  std::time_t mtime_ = 0;
};

// extract_entry() up to the decoding of a file member: the names checked,
// the folders made, the question asked, the file created. When `file` is
// then pending, write_entry() decodes into it and gives the outcome;
// otherwise the outcome is the member's (`decode` is called only for a link
// member's target). `names` is safe to share with write_entry() calls on
// other threads.
ExtractOutcome begin_entry(const OutputDirectory& root, const ExtractEntry& entry,
                           const MemberDecoder& decode, const ExtractOptions& options,
                           ExtractedNames& names, LinksAndFolders& later, PendingFile& file);

// Decodes into the pending file, checks the data, and gives the file its
// name, mode and time; on failure nothing of it is left (a file it was to
// replace stays). The written file's path is added to `names`.
ExtractOutcome write_entry(PendingFile& file, const MemberDecoder& decode, ExtractedNames& names);

// The paths a member's file may land on and the folders on its way to it,
// shortest first, each in a form that is the same for every spelling a
// file system may take for one name (ASCII case ignored, and the system's
// own comparison): two members of which one's last path is among the
// other's may write to one file. Empty for a name that will be refused.
std::vector<std::string> output_path_keys(const ExtractEntry& entry, bool junk_folders);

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

// Whether the member is newer than an existing file whose modification
// time is `existing`, compared as Info-ZIP unzip compares them for -u and
// -f: with the member's Unix time (extended timestamp, Unix extra field)
// when it has one, exactly; otherwise with its DOS time, which is local
// time in two-second steps, after rounding the file's time up to an even
// second (zip rounds odd seconds up, so an unchanged file is not "older").
bool member_is_newer(const ExtractEntry& entry, std::time_t existing);

// The path a link member's target leads to, taken from the link's folder
// `folder` (components below the root), as components below the root; or
// the reason it cannot be made: an absolute target, one that leads above
// the root, an empty one, control characters, ".." after a name ("a/../b":
// only leading ".." components). Only the text is looked at.
struct LinkTarget {
  bool ok = false;
  std::vector<std::string> resolved;
  std::string reason;
};
LinkTarget resolve_link_target(const std::vector<std::string>& folder, const std::string& target);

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
