// Recompressing the members of one ZIP archive with Implode, so that the
// archive can never be lost.
//
// For every member the smallest of three is kept: its data as it is, its
// Implode encoding (the best of the four variants), and Stored. Members that
// are encrypted, or whose method this library cannot decode, are copied as
// they are. Every other member is decoded first and must match its CRC-32 and
// size; one that does not leaves the whole archive untouched.
//
// The new archive is written to a temporary file beside the original, keeping
// member order, names, dates and times, attributes, comments, flags and extra
// fields (only their well-formed blocks: a damaged tail is left out) and any
// self-extractor prefix. It replaces the original only when it
// is smaller and only after it has been read back and every member decoded to
// the original CRC-32 and size; the replacement is atomic (see
// ziplib/io/atomic_file.h) and keeps the original's owner, permissions,
// extended attributes and ACL (POSIX), access list (Windows) and time. An
// archive that may not be replaced without loss (one the user may
// not write, one with other hard links, one that changes during the run) is
// refused: the result is `failed`, with the reason.
//
// An archive of a format built on ZIP whose readers cannot read Implode (a
// Java archive, an Office document, ...: container_kind.h) is left as it
// is, with the reason, unless it is asked for; Deflate, which they read,
// may still recompress it. An EPUB's or OpenDocument file's first member
// `mimetype` is never imploded or deflated anew: it stays first and, when
// it is, stored.
//
// Members are encoded on all cores; the result does not depend on the number
// of threads or their timing, so a second run finds nothing smaller.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ziplib {

// done_bytes moves within a member too: each pass over its bytes (a
// decoding, an encoder's reading, the check) counts its share of them as it
// goes, one segment (a megabyte) or one buffer at a time.
struct RecompressProgress {
  std::uint64_t done_bytes = 0;   // uncompressed bytes of the members handled so far
  std::uint64_t total_bytes = 0;  // uncompressed bytes of all members to handle
  std::size_t done_members = 0;
  std::size_t total_members = 0;
  bool verifying = false;  // reading the new archive back
};

// Moments at which RecompressOptions::test_hook is called.
enum class RecompressMoment {
  opened,         // the archive has just been opened and its identity taken
  before_commit,  // the new archive is written and checked; the replacement is next
};

// The encodings rezip may try (a set of these bits): Implode is readable by
// every ZIP tool since 1989, Deflate by every one since 1993.
inline constexpr unsigned kRecompressImplode = 1;
inline constexpr unsigned kRecompressDeflate = 2;

struct RecompressOptions {
  bool dry_run = false;  // decide and report, write nothing
  // The new archive goes without an extended attribute or ACL of the old
  // one that it cannot be given, instead of the archive being refused
  // (see LostAttributes in ziplib/io/atomic_file.h).
  bool drop_attributes = false;
  // The new encodings tried for each member, beside its data as it is and
  // Stored: the smallest wins.
  unsigned methods = kRecompressImplode;
  // The Implode encoder's effort (implode_options_for_level()): 0 for its
  // defaults, kImplodeLevelMax (9) for smaller members at about 5 times
  // the time.
  unsigned implode_level = 0;
  // Recompress archives that are files of a format built on ZIP (a Java
  // archive, an Office document, an EPUB book, ...) with `methods` too,
  // although their own readers cannot read Implode; otherwise such an
  // archive is tried with Deflate alone, or left as it is.
  bool recompress_containers = false;
  unsigned threads = 0;  // 0: one per core
  // The memory all decoders and encoders running at once share, in bytes;
  // 0: kDefaultMemoryBudget (512 MiB). A member is
  // imploded in memory when its decoder, its bytes and the encoder's tables
  // (implode_memory()) fit in it and it is at most kImplodeMaxInput bytes;
  // otherwise by the streaming encoder (implode_streaming(): the member is
  // decoded twice, the stream waits in an unnamed temporary file beside the
  // archive), with as many segments at once as the budget allows. A member
  // whose decoder alone needs more than the budget runs alone. The budget
  // picks the path; the bytes never depend on the thread count.
  std::uint64_t memory_budget = 0;
  // Called from a helper thread once as the work begins and then every
  // progress_interval while the archive is worked on (never after
  // recompress_archive() returns). An interval of 0 calls it on every
  // change instead, from the thread that made it.
  std::function<void(const RecompressProgress&)> progress;
  std::chrono::milliseconds progress_interval{200};
  // For tests only: called on the calling thread at each moment, so that a
  // test can change the archive exactly then, as another program might.
  std::function<void(RecompressMoment)> test_hook;
};

// What became of one member, for a report line per member.
struct MemberReport {
  std::string name;  // its one name, as UTF-8 (ziplib/container/member_name.h)
  std::uint16_t old_method = 0;
  std::uint64_t old_size = 0;  // compressed
  std::uint16_t new_method = 0;
  std::uint64_t new_size = 0;
  // A WinZip AES member's method under its encryption (old_method is 99).
  std::optional<std::uint16_t> aes_inner_method;
  // Why its data was kept without being tried: "encrypted", "unsupported
  // method", "too large to implode", "not enough memory" (for its decoder),
  // "kept stored and first" (a package's leading mimetype member); "" when
  // it was tried.
  std::string kept_because;
  bool extra_trimmed = false;  // a damaged tail of its extra field was left out
};

enum class RecompressOutcome {
  replaced,       // the archive was replaced by the smaller one
  would_replace,  // dry run: it would have been
  unchanged,      // nothing smaller was found; the archive is as it was
  failed,         // an error; the archive is as it was
};

struct RecompressResult {
  RecompressOutcome outcome = RecompressOutcome::failed;
  std::uint64_t size_before = 0;
  std::uint64_t size_after = 0;  // the new archive's size (as it would be, for a dry run)
  std::size_t members = 0;
  std::size_t imploded = 0;  // members now imploded that were not before
  std::size_t deflated = 0;  // members deflated anew (their data replaced)
  std::size_t stored = 0;    // members now stored that were not before
  std::size_t shrunk = 0;    // members now shrunk (a few dozen bytes Implode cannot win on)
  std::size_t copied = 0;    // members whose data was kept as it was
  // Members whose data was kept without being tried, by reason. The others
  // were decoded and tried.
  std::size_t kept_encrypted = 0;
  std::size_t kept_unsupported = 0;
  std::vector<std::string> unsupported_methods;  // their methods' names, each once, in order
  std::size_t kept_too_large = 0;
  // unchanged: the archive is a split set, left as it is ("split archive:
  // kept as it is"), or a file of a format built on ZIP whose readers
  // cannot read what rezip would write, and why ("a Java archive: its
  // readers cannot read Implode"); no member was tried.
  std::string container;
  std::vector<MemberReport>
      member_reports;   // in archive order, when the archive was worked through
  std::string message;  // failed: why (without the archive's name)
  std::string warning;  // replaced, but something minor went wrong
  // Members kept as they are because their decoder could not have the
  // memory it needs: "member NAME: kept as it is: REASON", one each.
  std::vector<std::string> notes;
};

RecompressResult recompress_archive(const std::string& path, const RecompressOptions& options);

}  // namespace ziplib
