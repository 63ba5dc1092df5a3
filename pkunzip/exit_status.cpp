#include "pkunzip/exit_status.h"

#include <algorithm>

namespace pkunzip {

void ArchiveStatus::member(ziplib::MemberStatus status) {
  // Every status has its row: a new one does not compile until it has a
  // number (when in doubt, kExitSevere).
  switch (status) {
    case ziplib::MemberStatus::ok:
      ++decoded_;
      return;
    case ziplib::MemberStatus::crc_mismatch:
    case ziplib::MemberStatus::size_mismatch:
    case ziplib::MemberStatus::corrupt:
    case ziplib::MemberStatus::truncated:  // the member's data, not the file, ends early
    case ziplib::MemberStatus::bad_header:
    case ziplib::MemberStatus::aes_auth_failed:  // the data is not what was encrypted
      error(kExitDamaged);
      return;
    case ziplib::MemberStatus::wrong_password:
    case ziplib::MemberStatus::password_needed:
      ++password_;
      return;
    case ziplib::MemberStatus::unsupported_method:
    case ziplib::MemberStatus::aes_encrypted:
    case ziplib::MemberStatus::strong_encrypted:
      ++unsupported_;
      return;
    case ziplib::MemberStatus::read_failed:
    case ziplib::MemberStatus::write_failed:
    case ziplib::MemberStatus::no_memory:
      error(kExitSevere);
      return;
  }
  error(kExitSevere);  // not a status at all
}

void ArchiveStatus::error(int status) { worst_ = std::max(worst_, status); }

int ArchiveStatus::status() const {
  if (worst_ > kExitWarning) return worst_;
  if (password_ > 0 && decoded_ == 0) return kExitWrongPassword;
  if (unsupported_ > 0) return kExitUnsupported;
  if (password_ > 0) return kExitWarning;
  return worst_;
}

int archive_problem_status(ziplib::DirectoryProblem problem) {
  switch (problem) {
    case ziplib::DirectoryProblem::none:
      return kExitOk;
    case ziplib::DirectoryProblem::unreadable:
    case ziplib::DirectoryProblem::not_an_archive:
      return kExitNoArchive;
    case ziplib::DirectoryProblem::truncated:
      return kExitEndOfArchive;
    case ziplib::DirectoryProblem::unsupported:
      return kExitUnsupported;
    case ziplib::DirectoryProblem::damaged:
      return kExitSevere;
  }
  return kExitSevere;
}

}  // namespace pkunzip
