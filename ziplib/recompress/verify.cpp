/*
 * Reads a newly written archive back and checks it against the plans it was made from, returning
 * an empty string or the first error in member order. Entries and plans are paired by index, so
 * their counts must match before the parallel loop starts. Each member passes from directory
 * fields to local header to data, and stops at its first mismatch.
 */
#include "ziplib/recompress/verify.h"

#include "ziplib/common/parallel.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/container/local_header.h"
#include "ziplib/io/range_source.h"
#include "ziplib/member/member_reader.h"
#include "ziplib/recompress/member_progress.h"

namespace ziplib {

namespace {

// The fields a member keeps whatever its new data.
bool same_member(const ZipEntry& now, const ZipEntry& was) {
  // Compressed size is left out because recompression changes it; the raw-copy branch of
  // verify_member() compares it instead.
  return now.name == was.name && now.crc32 == was.crc32 &&
         now.uncompressed_size == was.uncompressed_size && now.dos_time == was.dos_time &&
         now.dos_date == was.dos_date && now.external_attributes == was.external_attributes &&
         now.comment == was.comment;
}

// One member of the new archive against its plan: "" or what is wrong.
std::string verify_member(RandomAccess& file, const ZipArchive& archive, const ZipEntry& now,
                          const MemberPlan& plan, MemoryBudget& budget, ProgressCount& progress) {
  const ZipEntry& was = *plan.entry;
  if (!same_member(now, was)) return member_label(was) + " reads back differently";
  LocalHeaderResult local = read_local_header(file, archive, now);
  if (!local.ok()) return member_label(was) + " in the new archive: " + local.error;
  // A kept member that can be decoded still takes the decoding path below; only the rest are
  // judged by the CRC of their stored bytes.
  if (plan.choice == Choice::keep && (plan.undecoded || !can_decode(was))) {
    RangeSource raw(file, local.header.data_offset, now.compressed_size, true);
    DiscardSink discard;
    std::uint8_t buf[1 << 16];
    while (std::size_t n = raw.read(buf, sizeof buf)) discard.write(buf, n);
    // The loop ends on a zero count whatever the cause, so a read failure has to be asked for
    // separately.
    if (raw.failed() || raw.crc() != plan.raw_crc || now.compressed_size != was.compressed_size)
      return member_label(was) + ": copied data reads back differently";
    return "";
  }
  DiscardSink discard;
  ProgressSink counted(discard, progress);
  MemberOptions decode;
  decode.budget = &budget;
  MemberResult r = read_member(file, archive, now, counted, decode);
  if (!r.ok()) return member_label(was) + " in the new archive: " + r.message;
  return "";
}

}  // namespace

std::string verify_new_archive(const std::string& path, const std::vector<MemberPlan>& plans,
                               unsigned threads, MemoryBudget& budget, ProgressCount& progress) {
  OpenedArchive opened = open_archive(path);
  if (!opened.file) return "cannot read the new archive back: " + opened.error;
  if (!opened.ok()) return "the new archive does not read back: " + opened.error;
  const std::vector<ZipEntry>& entries = opened.archive.entries;
  if (entries.size() != plans.size()) return "the new archive does not have the same members";
  // One slot per member lets the workers record errors without a lock.
  std::vector<std::string> errors(entries.size());
  run_parallel(entries.size(), threads, [&](std::size_t i) {
    MemberProgress member(progress, plans[i].entry->uncompressed_size);
    errors[i] = verify_member(*opened.file, opened.archive, entries[i], plans[i], budget, member);
  });
  // If members 2 and 5 both fail, 2 is reported even when 5 finished first.
  for (const std::string& e : errors)
    if (!e.empty()) return e;
  return "";
}

}  // namespace ziplib
