// Choosing what becomes of one member of an archive being recompressed: its
// data as it is, or a new encoding (Implode, Deflate, Stored) that is smaller.
// Part of recompress_archive() (recompress.h); the planning of each member
// runs on a worker thread, within the memory budget it shares with the
// others.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ziplib/common/memory_budget.h"
#include "ziplib/common/progress_count.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/container/local_header.h"
#include "ziplib/io/random_access_file.h"
#include "ziplib/io/scratch_file.h"

namespace ziplib {

// keep: the data as it is; encoded: new data in memory (Implode, Deflate
// or Stored: new_method); stream: too large for memory, decoded straight
// into the new archive as Stored; encoded_file: made by a streaming encoder
// into a temporary file.
enum class Choice { keep, encoded, stream, encoded_file };

// Why a member's data was kept without being tried. leading_mimetype: a
// package's first member `mimetype`, which its readers want stored and
// first (container_kind.h): it is decoded and checked, but no encoder is
// tried on it.
enum class Untried { no, encrypted, unsupported, too_large, no_memory, leading_mimetype };

// What happens to one member, decided by a worker thread.
struct MemberPlan {
  const ZipEntry* entry = nullptr;
  LocalHeader local;
  Choice choice = Choice::keep;
  std::vector<std::uint8_t> data;     // the new data, for encoded
  std::unique_ptr<ScratchFile> file;  // the new data, for encoded_file
  std::uint16_t new_method = 0;
  std::uint16_t new_flags = 0;
  std::uint32_t raw_crc = 0;  // CRC of the data as copied, to compare after writing
  Untried untried = Untried::no;
  bool undecoded = false;  // kept without being decoded (no memory for its decoder)
  std::string error;
  std::string note;  // why it was kept undecoded
};

// What every member's planning shares.
struct PlanContext {
  // The streaming encoders' scratch files go beside it: the new archive's
  // temporary file, in the folder of the file really replaced.
  const std::string& scratch_beside;
  RandomAccess& file;
  const ZipArchive& archive;
  unsigned methods;  // kRecompressImplode, kRecompressDeflate
  // No archive is written (a dry run, or no temporary file beside it), so
  // the streaming encoders' output is only counted.
  bool count_only;
  MemoryBudget& budget;  // waited in for the memory each member needs
  // Each member's uncompressed bytes are added here as they are worked
  // through (member_progress.h), all of them once it is planned.
  ProgressCount& progress;
  unsigned implode_level = 0;  // RecompressOptions::implode_level
};

// Decodes the member (checking CRC-32 and size) and, when its work fits the
// memory budget, finds its best encoding with up to `threads` threads. On
// failure plan.error says why; a member whose decoder cannot have the
// memory it needs is kept as it is, with plan.note.
void plan_member(const PlanContext& context, MemberPlan& plan, unsigned threads);

// "member NAME" for messages: the member's one name (member_name.h), control
// characters masked.
std::string member_label(const ZipEntry& e);

// The version of the format needed to extract a member of this method.
std::uint16_t version_needed(std::uint16_t method);

}  // namespace ziplib
