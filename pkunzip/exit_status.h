// pkunzip's exit statuses: Info-ZIP unzip's numbers for the same situations,
// so that a script written for one reads the other.
//
//   0  every archive and member listed, tested or extracted
//   1  warnings: a member skipped (an existing file kept, a name refused,
//      a link member, a link in its way), a member whose password was
//      refused while others decoded, standard output lost to a closed pipe
//   2  a damaged archive: a CRC error, bad compressed data, a bad local header
//   3  a severe error: the archive's directory is damaged, it cannot be read,
//      a file cannot be written
//   9  a named archive was not found, or is no ZIP archive
//  10  a usage error (nothing done)
//  11  an -i pattern matched no member (when nothing worse happened)
//  50  the disk is full
//  51  the archive ends before its end record says it does (a truncated file)
//  80  interrupted (SIGINT, SIGTERM; on Windows Ctrl-C, Ctrl-Break)
//  81  a member's method or encryption is not supported, or the archive's
//      form (an encrypted or compressed central directory)
//  82  a password was refused (or none given) and no member of that archive
//      decoded
//
// How the worst wins, as unzip does it. In an archive: the greatest of the
// errors 1, 2, 3, 50, 51; when that is at most 1, members passed over for a
// password make it 82 if no member decoded, else those passed over for an
// unsupported method make it 81, else a password refused beside members
// that decoded is 1. Over several archives the greatest number wins (a
// missing archive, 9, beats a CRC error, 2; 81 and 82 beat both). An -i
// pattern that matched nothing makes a run that had at most warnings 11.
#pragma once

#include <cstddef>

#include "ziplib/container/central_directory.h"
#include "ziplib/member/member_reader.h"

namespace pkunzip {

inline constexpr int kExitOk = 0;
inline constexpr int kExitWarning = 1;
inline constexpr int kExitDamaged = 2;
inline constexpr int kExitSevere = 3;
inline constexpr int kExitNoArchive = 9;
inline constexpr int kExitUsage = 10;
inline constexpr int kExitNoMatch = 11;
inline constexpr int kExitDiskFull = 50;
inline constexpr int kExitEndOfArchive = 51;
inline constexpr int kExitInterrupted = 80;
inline constexpr int kExitUnsupported = 81;
inline constexpr int kExitWrongPassword = 82;

// One archive's members, as they went.
class ArchiveStatus {
 public:
  // A member as the member reader left it: ok (it decoded, and was written
  // when extracting), or the reason it did not.
  void member(ziplib::MemberStatus status);
  // Anything else that went wrong with the archive or a member: one of the
  // numbers above.
  void error(int status);
  // The archive's status.
  int status() const;

 private:
  int worst_ = kExitOk;
  std::size_t decoded_ = 0, password_ = 0, unsupported_ = 0;
};

// An archive that could not be opened or whose directory could not be read.
int archive_problem_status(ziplib::DirectoryProblem problem);

// A whole run.
class RunStatus {
 public:
  void archive(const ArchiveStatus& archive) { add(archive.status()); }
  void add(int status) {
    if (status > worst_) worst_ = status;
  }
  // The run's status; `unmatched_pattern`: an -i pattern matched nothing.
  int status(bool unmatched_pattern) const {
    return unmatched_pattern && worst_ <= kExitWarning ? kExitNoMatch : worst_;
  }

 private:
  int worst_ = kExitOk;
};

}  // namespace pkunzip
