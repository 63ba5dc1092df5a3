// How pkunzip's exit status combines what happened to the members of an
// archive and to the archives of a run, in unzip's way (exit_status.h). The
// expected numbers are those unzip 6.0 gives for archives holding the same
// mix of members (crafted with a CRC error, method 97 and zip -P).
#include <gtest/gtest.h>

#include <vector>

#include "pkunzip/exit_status.h"

namespace pkunzip {
namespace {

using ziplib::MemberStatus;

TEST(ExitStatusRule, MembersOfOneArchive) {
  struct Case {
    std::vector<MemberStatus> members;
    int status;
  } cases[] = {
      {{}, 0},
      {{MemberStatus::ok, MemberStatus::ok}, 0},
      {{MemberStatus::crc_mismatch, MemberStatus::ok}, 2},
      {{MemberStatus::unsupported_method, MemberStatus::ok}, 81},
      {{MemberStatus::aes_encrypted}, 81},
      {{MemberStatus::wrong_password, MemberStatus::wrong_password}, 82},
      {{MemberStatus::password_needed}, 82},
      {{MemberStatus::ok, MemberStatus::wrong_password}, 1},
      // Damage beats what was passed over.
      {{MemberStatus::crc_mismatch, MemberStatus::unsupported_method}, 2},
      {{MemberStatus::wrong_password, MemberStatus::corrupt}, 2},
      // Nothing decoded: the password wins over the unsupported method.
      {{MemberStatus::unsupported_method, MemberStatus::wrong_password}, 82},
      {{MemberStatus::unsupported_method, MemberStatus::wrong_password, MemberStatus::ok}, 81},
      {{MemberStatus::truncated}, 2},
      {{MemberStatus::aes_auth_failed, MemberStatus::ok}, 2},
      {{MemberStatus::read_failed, MemberStatus::crc_mismatch}, 3},
      {{MemberStatus::no_memory}, 3},
  };
  for (const Case& c : cases) {
    ArchiveStatus archive;
    for (MemberStatus m : c.members) archive.member(m);
    EXPECT_EQ(archive.status(), c.status) << ::testing::PrintToString(c.members);
  }
  // What is not a member's own: a file kept (1) counts as a warning, a full
  // disk (50) beats a damaged member.
  ArchiveStatus kept;
  kept.member(MemberStatus::unsupported_method);
  kept.error(kExitWarning);
  EXPECT_EQ(kept.status(), 81);
  kept.error(kExitDiskFull);
  kept.member(MemberStatus::crc_mismatch);
  EXPECT_EQ(kept.status(), 50);
}

TEST(ExitStatusRule, ArchivesOfARunAndUnmatchedPatterns) {
  struct Case {
    std::vector<int> archives;
    bool unmatched;
    int status;
  } cases[] = {
      {{}, false, 0},       {{0, 0}, true, 11},   {{1, 0}, true, 11},       {{2, 0}, true, 2},
      {{81}, true, 81},     {{2, 81}, false, 81}, {{82, 2, 81}, false, 82}, {{9, 2}, false, 9},
      {{51, 9}, false, 51}, {{1, 0}, false, 1},
  };
  for (const Case& c : cases) {
    RunStatus run;
    for (int a : c.archives) run.add(a);
    EXPECT_EQ(run.status(c.unmatched), c.status) << ::testing::PrintToString(c.archives);
  }
}

TEST(ExitStatusRule, ArchivesThatCannotBeRead) {
  EXPECT_EQ(archive_problem_status(ziplib::DirectoryProblem::none), 0);
  EXPECT_EQ(archive_problem_status(ziplib::DirectoryProblem::unreadable), 9);
  EXPECT_EQ(archive_problem_status(ziplib::DirectoryProblem::not_an_archive), 9);
  EXPECT_EQ(archive_problem_status(ziplib::DirectoryProblem::truncated), 51);
  EXPECT_EQ(archive_problem_status(ziplib::DirectoryProblem::unsupported), 81);
  EXPECT_EQ(archive_problem_status(ziplib::DirectoryProblem::damaged), 3);
}

}  // namespace
}  // namespace pkunzip
