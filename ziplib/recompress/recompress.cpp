#include "ziplib/recompress/recompress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "ziplib/codecs/deflate_encoder.h"
#include "ziplib/codecs/implode_encoder.h"
#include "ziplib/codecs/memory_budget.h"
#include "ziplib/codecs/parallel.h"
#include "ziplib/container/archive_writer.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/container/zip_methods.h"
#include "ziplib/io/atomic_file.h"
#include "ziplib/io/memory_stream.h"
#include "ziplib/io/random_access_file.h"
#include "ziplib/io/range_source.h"
#include "ziplib/io/scratch_file.h"
#include "ziplib/member/member_reader.h"

namespace ziplib {

namespace {

// Members are handled in batches of about this much uncompressed data (or a
// quarter of the memory budget when that is less), so that memory stays
// bounded however large the archive is: the new data of a batch waits in
// memory until the batch is written, and this part of the budget is kept
// for it, the rest shared by the members being worked on.
constexpr std::uint64_t kBatchBytes = 32ull << 20;
// The version of the format needed to extract Stored and Imploded members,
// and Deflated ones.
constexpr std::uint16_t kVersionForImplode = 10;
constexpr std::uint16_t kVersionForDeflate = 20;
std::uint16_t version_needed(std::uint16_t method) {
  return method == kMethodDeflate ? kVersionForDeflate : kVersionForImplode;
}

// keep: the data as it is; encoded: new data in memory (Implode, Deflate
// or Stored: new_method); stream: too large for memory, decoded straight
// into the new archive as Stored; encoded_file: made by a streaming encoder
// into a temporary file.
enum class Choice { keep, encoded, stream, encoded_file };

// Why a member's data was kept without being tried.
enum class Untried { no, encrypted, unsupported, too_large, no_memory };

// What happens to one member, decided by a worker thread.
struct MemberPlan {
  const ZipEntry* entry = nullptr;
  LocalHeader local;
  Choice choice = Choice::keep;
  std::vector<std::uint8_t> data;     // the new data, for implode and store
  std::unique_ptr<ScratchFile> file;  // the new data, for implode_file
  std::uint16_t new_method = 0;
  std::uint16_t new_flags = 0;
  std::uint32_t raw_crc = 0;  // CRC of the data as copied, to compare after writing
  Untried untried = Untried::no;
  bool undecoded = false;  // kept without being decoded (no memory for its decoder)
  std::string error;
  std::string note;  // why it was kept undecoded
};

// The extra field's blocks (2-byte id, 2-byte length, that many bytes) up to
// the first that runs past the end: a damaged tail is not written again.
std::vector<std::uint8_t> well_formed_blocks(const std::vector<std::uint8_t>& extra,
                                             bool* trimmed) {
  std::size_t pos = 0;
  while (extra.size() - pos >= 4) {
    std::size_t length = extra[pos + 2] | (extra[pos + 3] << 8);
    if (length > extra.size() - pos - 4) break;
    pos += 4 + length;
  }
  if (pos != extra.size()) *trimmed = true;
  return {extra.begin(), extra.begin() + static_cast<std::ptrdiff_t>(pos)};
}

WriterEntry writer_entry(const ZipEntry& e, const LocalHeader& local, bool* extra_trimmed) {
  WriterEntry w;
  w.version_made_by = e.version_made_by;
  w.version_needed = e.version_needed;
  w.flags = e.flags;
  w.method = e.method;
  w.dos_time = e.dos_time;
  w.dos_date = e.dos_date;
  w.crc32 = e.crc32;
  w.compressed_size = e.compressed_size;
  w.uncompressed_size = e.uncompressed_size;
  w.internal_attributes = e.internal_attributes;
  w.external_attributes = e.external_attributes;
  w.name = e.name;
  w.central_extra = well_formed_blocks(e.extra, extra_trimmed);
  w.local_extra = well_formed_blocks(local.extra, extra_trimmed);
  w.comment = e.comment;
  return w;
}

std::string member_label(const ZipEntry& e) { return "member " + e.name; }

// Decodes the member (checking CRC-32 and size) and, when its work fits the
// memory budget, finds its best encoding. Runs on a worker thread; waits in
// `budget` for the memory it needs first.
// count_only: no archive is written (a dry run, or no temporary file beside
// it), so the streaming encoders' output is only counted.
void plan_member(const std::string& path, RandomAccess& file, const ZipArchive& archive,
                 MemberPlan& plan, unsigned threads, unsigned methods, bool count_only,
                 MemoryBudget& budget, std::atomic<std::uint64_t>& done_bytes) {
  const ZipEntry& e = *plan.entry;
  struct Done {
    std::atomic<std::uint64_t>& counter;
    std::uint64_t size;
    ~Done() { counter += size; }
  } done{done_bytes, e.uncompressed_size};
  // A member whose decoder cannot have what it needs keeps its data as it
  // is, unread (the new archive is checked against the copied bytes).
  auto keep_undecoded = [&](const std::string& why) {
    plan.choice = Choice::keep;
    plan.undecoded = true;
    plan.untried = Untried::no_memory;
    plan.note = member_label(e) + ": kept as it is: " + why;
    std::vector<std::uint8_t>().swap(plan.data);
  };

  DecodeCheck check = check_decodable(e);
  if (!check.ok()) {  // copied as it is
    plan.untried = check.status == MemberStatus::unsupported_method ? Untried::unsupported
                                                                    : Untried::encrypted;
    return;
  }
  DecoderMemory decoder = member_decoder_memory(file, archive, e);
  if (!decoder.refusal.empty()) return keep_undecoded(decoder.refusal);
  const bool implode = methods & kRecompressImplode, deflate = methods & kRecompressDeflate;
  const std::uint64_t n = e.uncompressed_size;
  // Each new encoding must beat the data as it is and Stored; on a tie the
  // data stays as it is, so that nothing changes without a gain.
  std::uint64_t best = e.compressed_size;
  if (e.method != kMethodStored) best = std::min(best, n);
  const std::uint64_t room = budget.total() > decoder.bytes ? budget.total() - decoder.bytes : 0;
  // Deflate's segments at once: as many as the threads and the budget allow.
  unsigned deflate_jobs = 1;
  while (deflate_jobs < threads && deflate_streaming_memory(deflate_jobs + 1) <= room / 2)
    ++deflate_jobs;
  // In memory: the decoder, the member's bytes and the encoders' tables and
  // output. The Implode encoder takes at most kImplodeMaxInput bytes.
  const std::uint64_t in_memory = decoder.bytes + n + (implode ? implode_memory(n) : 0) +
                                  (deflate ? deflate_streaming_memory(deflate_jobs) + n : 0);
  auto take_file = [&](std::unique_ptr<ScratchFile> f, std::uint16_t method, std::uint16_t flags) {
    best = f->size();
    plan.choice = Choice::encoded_file;
    plan.new_method = method;
    plan.new_flags = static_cast<std::uint16_t>((e.flags & kFlagUtf8) | flags);
    plan.file = std::move(f);
  };
  try {
    // (A declared size past the budget could make the sum wrap: it is
    // judged first.)
    if (n > budget.total() || in_memory > budget.total() || (implode && n > kImplodeMaxInput)) {
      // Too large for memory: the streaming encoders, each decoding the
      // member again into a temporary file. Implode reads it twice, with
      // as many segments at once as the budget allows (at least one),
      // unless it cannot beat `best` whatever it finds.
      bool checked = false;
      MemberResult decoded;
      auto read = [&](Sink& sink) {
        decoded = read_member(file, archive, e, sink);
        checked = true;
        return decoded.ok();
      };
      auto temp_file = [&]() {
        if (count_only) return ScratchFile::counter();
        std::string error;
        std::unique_ptr<ScratchFile> temp = ScratchFile::create_beside(path, &error);
        if (!temp) plan.error = error;
        return temp;
      };
      if (implode && implode_least_bytes(n) < best) {
        const std::uint64_t per_job = implode_streaming_memory(2) - implode_streaming_memory(1);
        unsigned jobs = 1;
        while (jobs < threads && implode_streaming_memory(jobs) + per_job <= room) ++jobs;
        MemoryGrant grant = budget.acquire(decoder.bytes + implode_streaming_memory(jobs));
        std::unique_ptr<ScratchFile> temp = temp_file();
        if (!temp) return;
        StreamImplodeResult s = implode_streaming(read, *temp, best, jobs, threads);
        if (decoded.status == MemberStatus::no_memory) return keep_undecoded(decoded.message);
        if (!decoded.ok()) {
          plan.error = member_label(e) + ": " + decoded.message;
          return;
        }
        if (!s.ok) {
          plan.error = temp->error().empty() ? member_label(e) + ": the streaming encoder failed"
                                             : temp->error();
          return;
        }
        if (s.worth_it && s.bytes < best) take_file(std::move(temp), kMethodImplode, s.flags);
      }
      if (deflate) {
        MemoryGrant grant = budget.acquire(decoder.bytes + deflate_streaming_memory(deflate_jobs));
        std::unique_ptr<ScratchFile> temp = temp_file();
        if (!temp) return;
        DeflateStreamEncoder encoder(*temp, deflate_jobs, threads);
        bool ok = read(encoder) && encoder.finish();
        if (decoded.status == MemberStatus::no_memory) return keep_undecoded(decoded.message);
        if (!decoded.ok()) {
          plan.error = member_label(e) + ": " + decoded.message;
          return;
        }
        if (!ok) {
          plan.error = temp->error().empty() ? member_label(e) + ": the Deflate encoder failed"
                                             : temp->error();
          return;
        }
        if (temp->size() < best) take_file(std::move(temp), kMethodDeflate, 0);
      }
      if (plan.choice == Choice::keep && e.method != kMethodStored && n < e.compressed_size) {
        // Decoding it into the new archive checks it (again).
        plan.choice = Choice::stream;
        plan.new_flags = e.flags & kFlagUtf8;
      } else if (!checked) {
        MemoryGrant grant = budget.acquire(decoder.bytes);
        DiscardSink discard;
        MemberResult r = read_member(file, archive, e, discard);
        if (r.status == MemberStatus::no_memory) return keep_undecoded(r.message);
        if (!r.ok()) plan.error = member_label(e) + ": " + r.message;
      }
      return;
    }
    MemoryGrant grant = budget.acquire(in_memory);
    VectorSink plain;
    plain.bytes.reserve(static_cast<std::size_t>(n));
    MemberResult r = read_member(file, archive, e, plain);
    if (r.status == MemberStatus::no_memory) return keep_undecoded(r.message);
    if (!r.ok()) {
      plan.error = member_label(e) + ": " + r.message;
      return;
    }
    if (plain.bytes.size() != n) {
      plan.error = member_label(e) + ": decoded size differs from the directory's";
      return;
    }
    auto take = [&](std::vector<std::uint8_t> data, std::uint16_t method, std::uint16_t flags) {
      best = data.size();
      plan.choice = Choice::encoded;
      plan.new_method = method;
      plan.new_flags = static_cast<std::uint16_t>((e.flags & kFlagUtf8) | flags);
      plan.data = std::move(data);
    };
    // An imploded member is tried too: our encoder may beat the one that
    // made it, and on its own output it gives the same bytes again.
    if (implode) {
      ImplodeStream s = implode_best(plain.bytes, threads);
      if (s.data.size() < best) take(std::move(s.data), kMethodImplode, s.flags);
    }
    if (deflate) {
      VectorSink packed;
      DeflateStreamEncoder encoder(packed, deflate_jobs, threads);
      if (!encoder.write(plain.bytes.data(), plain.bytes.size()) || !encoder.finish())
        throw std::bad_alloc();  // a VectorSink fails only for want of memory
      if (packed.bytes.size() < best) take(std::move(packed.bytes), kMethodDeflate, 0);
    }
    if (plan.choice == Choice::keep && e.method != kMethodStored && n < e.compressed_size)
      take(std::move(plain.bytes), kMethodStored, 0);
  } catch (const std::bad_alloc&) {
    keep_undecoded("not enough memory to recompress it");
  }
}

// Reads the new archive back: the same members in the same order, each with
// the original's CRC-32 and size, each decoding to them (or, for members
// copied without decoding, holding the very bytes that were copied).
std::string verify(const std::string& path, const std::vector<MemberPlan>& plans, unsigned threads,
                   MemoryBudget& budget, std::atomic<std::uint64_t>& done_bytes) {
  std::string error;
  auto file = RandomAccessFile::open(path, &error);
  if (!file) return "cannot read the new archive back: " + error;
  DirectoryResult dir = read_central_directory(*file);
  if (!dir.ok()) return "the new archive does not read back: " + dir.error;
  const std::vector<ZipEntry>& entries = dir.archive.entries;
  if (entries.size() != plans.size()) return "the new archive does not have the same members";
  std::vector<std::string> errors(entries.size());
  run_parallel(entries.size(), threads, [&](std::size_t i) {
    const ZipEntry& now = entries[i];
    const ZipEntry& was = *plans[i].entry;
    struct Done {
      std::atomic<std::uint64_t>& counter;
      std::uint64_t size;
      ~Done() { counter += size; }
    } done{done_bytes, was.uncompressed_size};
    if (now.name != was.name || now.crc32 != was.crc32 ||
        now.uncompressed_size != was.uncompressed_size || now.dos_time != was.dos_time ||
        now.dos_date != was.dos_date || now.external_attributes != was.external_attributes ||
        now.comment != was.comment) {
      errors[i] = member_label(was) + " reads back differently";
      return;
    }
    LocalHeaderResult local = read_local_header(*file, dir.archive, now);
    if (!local.ok()) {
      errors[i] = member_label(was) + " in the new archive: " + local.error;
      return;
    }
    if (plans[i].choice == Choice::keep && (plans[i].undecoded || !can_decode(was))) {
      RangeSource raw(*file, local.header.data_offset, now.compressed_size, true);
      DiscardSink discard;
      std::uint8_t buf[1 << 16];
      while (std::size_t n = raw.read(buf, sizeof buf)) discard.write(buf, n);
      if (raw.failed() || raw.crc() != plans[i].raw_crc ||
          now.compressed_size != was.compressed_size)
        errors[i] = member_label(was) + ": copied data reads back differently";
      return;
    }
    DiscardSink discard;
    MemberOptions decode;
    decode.budget = &budget;
    MemberResult r = read_member(*file, dir.archive, now, discard, decode);
    if (!r.ok()) errors[i] = member_label(was) + " in the new archive: " + r.message;
  });
  for (const std::string& e : errors)
    if (!e.empty()) return e;
  return "";
}

// Calls the progress function at once and then every 200 ms until stopped,
// so that even a short run reports at least once.
class ProgressTicker {
 public:
  ProgressTicker(const std::function<void(const RecompressProgress&)>& report,
                 RecompressProgress base, std::atomic<std::uint64_t>& done_bytes)
      : report_(report), base_(base), done_(done_bytes) {
    if (report_) thread_ = std::thread([this] { loop(); });
  }
  ~ProgressTicker() { stop(); }
  void set_verifying() { verifying_ = true; }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    do {
      RecompressProgress p = base_;
      p.done_bytes = std::min(done_.load(), p.total_bytes);
      p.verifying = verifying_;
      report_(p);
    } while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; }));
  }
  const std::function<void(const RecompressProgress&)>& report_;
  RecompressProgress base_;
  std::atomic<std::uint64_t>& done_;
  std::atomic<bool> verifying_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// Counts what became of a member, and why, now that it is written as `w`.
void report_member(const MemberPlan& plan, const WriterEntry& w, RecompressResult& result,
                   MemberReport& report) {
  const ZipEntry& e = *plan.entry;
  report.name = e.name;
  report.old_method = e.method;
  report.old_size = e.compressed_size;
  report.new_method = w.method;
  report.new_size = w.compressed_size;
  if (plan.choice != Choice::keep) {
    result.member_reports.push_back(std::move(report));
    return;
  }
  switch (plan.untried) {
    case Untried::no:
      break;
    case Untried::encrypted:
      ++result.kept_encrypted;
      report.kept_because = "encrypted";
      break;
    case Untried::unsupported: {
      ++result.kept_unsupported;
      report.kept_because = "unsupported method";
      std::string name = method_name(e.method);
      std::vector<std::string>& names = result.unsupported_methods;
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      break;
    }
    case Untried::too_large:
      ++result.kept_too_large;
      report.kept_because = "too large to implode";
      break;
    case Untried::no_memory:  // counted as a failure through result.notes
      report.kept_because = "not enough memory";
      break;
  }
  result.member_reports.push_back(std::move(report));
}

}  // namespace

bool parse_recompress_methods(const std::string& text, unsigned* methods, std::string* error) {
  unsigned set = 0;
  std::size_t at = 0;
  for (;;) {
    std::size_t comma = text.find(',', at);
    std::string word = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    unsigned bit = word == "implode"   ? kRecompressImplode
                   : word == "deflate" ? kRecompressDeflate
                                       : 0;
    if (bit == 0 || (set & bit)) {
      *error = word.empty() ? "an empty method in \"" + text + "\""
               : bit == 0   ? "unknown method \"" + word + "\" (implode, deflate)"
                            : "method \"" + word + "\" given twice";
      return false;
    }
    set |= bit;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  *methods = set;
  return true;
}

RecompressResult recompress_archive(const std::string& path, const RecompressOptions& options) {
  RecompressResult result;
  auto failed = [&](std::string message) {
    result.outcome = RecompressOutcome::failed;
    result.message = std::move(message);
    return result;
  };
  unsigned threads =
      options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());

  std::string error;
  auto file = RandomAccessFile::open(path, &error);
  if (!file) return failed(error);
  result.size_before = file->size();
  // Refusals come first, before any work: the archive's identity is the
  // descriptor's, taken at the open, and the replacement later is checked
  // against it again.
  if (options.test_hook) options.test_hook(RecompressMoment::opened);
  std::string refused = AtomicFile::refusal(path, file->identity());
  if (!refused.empty()) return failed(refused);
  DirectoryResult dir = read_central_directory(*file);
  if (!dir.ok()) return failed(dir.error);
  const ZipArchive& archive = dir.archive;
  result.members = archive.entries.size();

  std::vector<MemberPlan> plans(archive.entries.size());
  std::uint64_t total_bytes = 0;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const ZipEntry& e = archive.entries[i];
    if (e.disk_number != 0) return failed("the archive spans several disks");
    plans[i].entry = &e;
    LocalHeaderResult local = read_local_header(*file, archive, e);
    if (!local.ok()) return failed(member_label(e) + ": " + local.error);
    plans[i].local = std::move(local.header);
    total_bytes += e.uncompressed_size;
  }

  // Where the new archive goes; a dry run only counts.
  std::unique_ptr<AtomicFile> temp;
  DiscardSink counter;
  if (!options.dry_run) {
    std::string cannot_write;
    temp = AtomicFile::begin(path, file->identity(), &cannot_write);
    if (!temp) return failed(cannot_write);
  }
  Sink& out = temp ? static_cast<Sink&>(*temp) : static_cast<Sink&>(counter);
  ArchiveWriter writer(out);

  const std::uint64_t budget_bytes =
      options.memory_budget ? options.memory_budget : memory_budget_bytes();
  const std::uint64_t batch_limit = std::min(kBatchBytes, budget_bytes / 4);
  MemoryBudget work_budget(budget_bytes - batch_limit);

  std::atomic<std::uint64_t> done_bytes{0};
  RecompressProgress base;
  base.total_bytes = total_bytes;
  base.total_members = plans.size();
  ProgressTicker ticker(options.progress, base, done_bytes);

  RangeSource prefix(*file, 0, archive.prefix_size);
  if (!writer.write_prefix(prefix, archive.prefix_size))
    return failed(prefix.failed() ? prefix.error() : temp ? temp->error() : writer.error());

  auto count_new = [&](std::uint16_t method) {
    ++(method == kMethodImplode   ? result.imploded
       : method == kMethodDeflate ? result.deflated
                                  : result.stored);
  };
  try {
    for (std::size_t first = 0; first < plans.size();) {
      // The next batch: members up to about kBatchBytes, at least one.
      std::size_t last = first;
      std::uint64_t batch_bytes = 0;
      while (last < plans.size() &&
             (last == first || batch_bytes + plans[last].entry->uncompressed_size <= batch_limit)) {
        batch_bytes += plans[last].entry->uncompressed_size;
        ++last;
      }
      // Largest members first, each with threads in proportion to its size,
      // so that one big member does not finish long after all the others.
      // Only the order of the work changes: every member's result is its own.
      std::size_t count = last - first;
      std::vector<std::size_t> order(count);
      for (std::size_t k = 0; k < count; ++k) order[k] = first + k;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return plans[a].entry->uncompressed_size > plans[b].entry->uncompressed_size;
      });
      // The shares are upper bounds, not extra threads: run_parallel keeps
      // one pool of `threads - 1` helpers, and the encoder's own calls to it
      // inside a job get only the helpers idle at that moment, so members
      // and encoders together never run on more than `threads` threads.
      // How many a member gets depends on timing, never its bytes: the
      // encoder's output is the same for any thread count.
      run_parallel(count, threads, [&](std::size_t k) {
        std::uint64_t size = plans[order[k]].entry->uncompressed_size;
        std::uint64_t share = batch_bytes ? (threads * size + batch_bytes - 1) / batch_bytes : 1;
        unsigned want = static_cast<unsigned>(std::clamp<std::uint64_t>(share, 1, threads));
        plan_member(path, *file, archive, plans[order[k]], want, options.methods, !temp,
                    work_budget, done_bytes);
      });
      for (std::size_t i = first; i < last; ++i) {
        MemberPlan& plan = plans[i];
        if (!plan.error.empty()) return failed(plan.error);
        if (!plan.note.empty()) result.notes.push_back(plan.note);
        MemberReport report;
        WriterEntry w = writer_entry(*plan.entry, plan.local, &report.extra_trimmed);
        bool ok;
        if (plan.choice == Choice::keep) {
          RangeSource raw(*file, plan.local.data_offset, plan.entry->compressed_size, true);
          ok = writer.copy_member(w, raw);
          plan.raw_crc = raw.crc();
          if (raw.failed()) return failed(member_label(*plan.entry) + ": " + raw.error());
          ++result.copied;
        } else if (plan.choice == Choice::stream) {
          w.method = kMethodStored;
          w.flags = plan.new_flags;
          w.version_needed = kVersionForImplode;
          w.compressed_size = plan.entry->uncompressed_size;
          ok = writer.begin_member(w);
          if (ok) {
            MemberResult r = read_member(*file, archive, *plan.entry, writer.member_data());
            if (!r.ok() && writer.error().empty() && (!temp || temp->error().empty()))
              return failed(member_label(*plan.entry) + ": " + r.message);
            ok = r.ok() && writer.end_member();
          }
          ++result.stored;
        } else if (plan.choice == Choice::encoded_file) {
          w.method = plan.new_method;
          w.flags = plan.new_flags;
          w.version_needed = version_needed(plan.new_method);
          w.compressed_size = plan.file->size();
          ok = writer.begin_member(w);
          if (ok) {
            ScratchFile::Reader data(*plan.file);
            std::vector<std::uint8_t> buf(1 << 16);
            while (ok) {
              std::size_t n = data.read(buf.data(), buf.size());
              if (n == 0) break;
              ok = writer.member_data().write(buf.data(), n);
            }
            if (data.failed())
              return failed(member_label(*plan.entry) + ": cannot read the temporary file back");
            ok = ok && writer.end_member();
          }
          plan.file.reset();
          count_new(plan.new_method);
        } else {
          w.method = plan.new_method;
          w.flags = plan.new_flags;
          w.version_needed = version_needed(plan.new_method);
          w.compressed_size = plan.data.size();
          ok = writer.add_member(w, plan.data);
          count_new(plan.new_method);
          std::vector<std::uint8_t>().swap(plan.data);
        }
        if (!ok) return failed(temp && !temp->error().empty() ? temp->error() : writer.error());
        report_member(plan, w, result, report);
      }
      first = last;
    }
  } catch (const std::bad_alloc&) {
    return failed("out of memory");
  }
  std::span<const std::uint8_t> comment(
      reinterpret_cast<const std::uint8_t*>(archive.comment.data()), archive.comment.size());
  if (!writer.finish(comment))
    return failed(temp && !temp->error().empty() ? temp->error() : writer.error());
  result.size_after = writer.position();

  if (result.imploded + result.deflated + result.stored == 0 ||
      result.size_after >= result.size_before) {
    result.outcome = RecompressOutcome::unchanged;
    return result;  // the temporary file goes with `temp`
  }
  if (options.dry_run) {
    result.outcome = RecompressOutcome::would_replace;
    return result;
  }
  if (!temp->flush()) return failed(temp->error());
  done_bytes = 0;
  ticker.set_verifying();
  MemoryBudget verify_budget(budget_bytes);
  std::string bad = verify(temp->temp_path(), plans, threads, verify_budget, done_bytes);
  if (!bad.empty()) return failed("the new archive failed its check: " + bad);
  ticker.stop();
  file.reset();
  if (options.test_hook) options.test_hook(RecompressMoment::before_commit);
  if (!temp->commit(&error)) return failed(error);
  result.warning = error;
  result.outcome = RecompressOutcome::replaced;
  return result;
}

}  // namespace ziplib
