/*
 * Turns planned members into the bytes of a new archive, all through one ArchiveWriter. begin()
 * comes first, because until it sets the output's file, writes are accepted and dropped; the
 * prefix, the members and finish() follow in that order. write_member() completes `w` from the
 * plan's choice, then copies the raw data, adds a buffer from memory, or hands over to
 * write_stored() or write_scratch_file().
 */
#include "ziplib/recompress/new_archive.h"

#include <span>
#include <vector>

#include "ziplib/container/zip_methods.h"
#include "ziplib/io/range_source.h"
#include "ziplib/io/scratch_file.h"
#include "ziplib/member/member_reader.h"

namespace ziplib {

// Keeps the first message and drops later ones, so the root cause survives; the constant false
// lets callers return the call itself.
bool NewArchive::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  return false;
}

bool NewArchive::begin(const std::string& path, const FileIdentity& original, bool dry_run,
                       LostAttributes lost) {
  if (dry_run) return true;
  temp_ = AtomicFile::begin(path, original, &error_, lost);
  output_.file = temp_.get();
  return temp_ != nullptr;
}

bool NewArchive::write_prefix(RandomAccess& file, const ZipArchive& archive) {
  RangeSource prefix(file, 0, archive.prefix_size);
  if (writer_.write_prefix(prefix, archive.prefix_size)) return true;
  return fail(prefix.failed() ? prefix.error() : writer_.error());
}

bool NewArchive::write_member(RandomAccess& file, const ZipArchive& archive, MemberPlan& plan,
                              WriterEntry& w) {
  if (plan.choice == Choice::keep) {
    RangeSource raw(file, plan.local.data_offset, plan.entry->compressed_size, true);
    bool ok = writer_.copy_member(w, raw);
    plan.raw_crc = raw.crc();
    // Checked ahead of `ok`, so that a failed read is reported with the member's name and not as a
    // writer error.
    if (raw.failed()) return fail(member_label(*plan.entry) + ": " + raw.error());
    return ok || fail(writer_.error());
  }
  w.flags = plan.new_flags;
  if (plan.choice == Choice::stream) {
    w.method = kMethodStored;
    w.version_needed = version_needed(kMethodStored);
    // Stored data is as long as the decoded data, so the size is known before any byte is decoded.
    w.compressed_size = plan.entry->uncompressed_size;
    return write_stored(file, archive, plan, w);
  }
  w.method = plan.new_method;
  w.version_needed = version_needed(plan.new_method);
  if (plan.choice == Choice::encoded_file) {
    w.compressed_size = plan.file->size();
    bool ok = write_scratch_file(plan, w);
    plan.file.reset();
    return ok;
  }
  w.compressed_size = plan.data.size();
  bool ok = writer_.add_member(w, plan.data);
  // Swapping with an empty vector gives the capacity back, which clear() would not, so a batch's
  // memory shrinks as its members are written.
  std::vector<std::uint8_t>().swap(plan.data);
  return ok || fail(writer_.error());
}

// A member too large for memory whose Stored form is smaller: decoded
// straight into the new archive, which checks it once more.
bool NewArchive::write_stored(RandomAccess& file, const ZipArchive& archive, const MemberPlan& plan,
                              const WriterEntry& w) {
  if (!writer_.begin_member(w)) return fail(writer_.error());
  MemberResult r = read_member(file, archive, *plan.entry, writer_.member_data());
  // Decoding also stops when the writer refuses the data; the writer's own error then takes
  // precedence over the decoder's message.
  if (!r.ok() && writer_.error().empty()) return fail(member_label(*plan.entry) + ": " + r.message);
  return (r.ok() && writer_.end_member()) || fail(writer_.error());
}

// A member a streaming encoder made: copied from its scratch file.
bool NewArchive::write_scratch_file(const MemberPlan& plan, const WriterEntry& w) {
  if (!writer_.begin_member(w)) return fail(writer_.error());
  ScratchFile::Reader data(*plan.file);
  std::vector<std::uint8_t> buf(1 << 16);
  bool ok = true;
  while (ok) {
    std::size_t n = data.read(buf.data(), buf.size());
    if (n == 0) break;
    ok = writer_.member_data().write(buf.data(), n);
  }
  // A read of 0 bytes means the end or a failure, so this must be settled before end_member().
  if (data.failed())
    return fail(member_label(*plan.entry) + ": cannot read the temporary file back");
  return (ok && writer_.end_member()) || fail(writer_.error());
}

bool NewArchive::finish(const ZipArchive& archive) {
  std::span<const std::uint8_t> comment(
      reinterpret_cast<const std::uint8_t*>(archive.comment.data()), archive.comment.size());
  return writer_.finish(comment) || fail(writer_.error());
}

}  // namespace ziplib
