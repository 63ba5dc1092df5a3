#include "ziplib/recompress/recompress.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "ziplib/common/memory_budget.h"
#include "ziplib/common/parallel.h"
#include "ziplib/container/archive_writer.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/container/local_header.h"
#include "ziplib/container/member_name.h"
#include "ziplib/container/zip_methods.h"
#include "ziplib/io/atomic_file.h"
#include "ziplib/recompress/container_kind.h"
#include "ziplib/recompress/member_plan.h"
#include "ziplib/recompress/new_archive.h"
#include "ziplib/recompress/progress_ticker.h"
#include "ziplib/recompress/verify.h"

namespace ziplib {

namespace {

// Members are handled in batches of about this much uncompressed data (or a
// quarter of the memory budget when that is less), so that memory stays
// bounded however large the archive is: the new data of a batch waits in
// memory until the batch is written, and this part of the budget is kept
// for it, the rest shared by the members being worked on.
constexpr std::uint64_t kBatchBytes = 32ull << 20;

// Counts what became of a member, and why, now that it is written as `w`.
void report_member(const MemberPlan& plan, const WriterEntry& w, RecompressResult& result,
                   MemberReport& report) {
  const ZipEntry& e = *plan.entry;
  report.name = member_name(e).text;
  report.old_method = e.method;
  if (e.aes) report.aes_inner_method = e.aes->method;
  report.old_size = e.compressed_size;
  report.new_method = w.method;
  report.new_size = w.compressed_size;
  if (plan.choice != Choice::keep) {
    ++(w.method == kMethodImplode   ? result.imploded
       : w.method == kMethodDeflate ? result.deflated
       : w.method == kMethodShrunk  ? result.shrunk
                                    : result.stored);
    result.member_reports.push_back(std::move(report));
    return;
  }
  ++result.copied;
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
    case Untried::leading_mimetype:
      report.kept_because = "kept stored and first";
      break;
  }
  result.member_reports.push_back(std::move(report));
}

// One run of recompress_archive(), step by step. Each step returns false
// when the run ends there; result() then says how.
class Recompression {
 public:
  Recompression(const std::string& path, const RecompressOptions& options)
      : path_(path),
        options_(options),
        threads_(options.threads ? options.threads
                                 : std::max(1u, std::thread::hardware_concurrency())),
        methods_(options.methods),
        budget_bytes_(options.memory_budget ? options.memory_budget : kDefaultMemoryBudget),
        batch_limit_(std::min(kBatchBytes, budget_bytes_ / 4)),
        work_budget_(budget_bytes_ - batch_limit_) {}

  bool open_archive();
  bool leave_containers();
  bool read_local_headers();
  bool begin_new_archive();
  bool write_new_archive();
  bool worth_replacing();
  bool verify_new_archive();
  void commit();
  const RecompressResult& result() const { return result_; }

 private:
  bool failed(std::string message) {
    result_.outcome = RecompressOutcome::failed;
    result_.message = std::move(message);
    return false;
  }
  std::size_t batch_end(std::size_t first, std::uint64_t* batch_bytes) const;
  void plan_batch(std::size_t first, std::size_t last, std::uint64_t batch_bytes);
  bool write_batch(std::size_t first, std::size_t last);

  const std::string& path_;
  const RecompressOptions& options_;
  const unsigned threads_;
  unsigned methods_;  // the encodings tried: the options', or fewer for a container
  const std::uint64_t budget_bytes_;
  const std::uint64_t batch_limit_;
  MemoryBudget work_budget_;
  RecompressResult result_;
  OpenedArchive opened_;
  std::vector<MemberPlan> plans_;
  std::uint64_t total_bytes_ = 0;
  NewArchive new_archive_;
  std::optional<ProgressTicker> ticker_;  // last: it stops before what it reports on goes
};

// Opens the archive and reads its directory. The archive's identity is the
// descriptor's, taken at the open, and the replacement later is checked
// against it again. A refusal comes before any work, and before what a
// damaged directory would say; a split set read whole is left before
// either.
bool Recompression::open_archive() {
  opened_ = ziplib::open_archive(path_);
  if (opened_.split && opened_.ok()) {
    // Its segments are left as they are: the new archive would be one
    // file, and the set's readers expect a set. (A set that cannot be read
    // whole, a segment missing, fails below with the reason.)
    result_.outcome = RecompressOutcome::unchanged;
    result_.size_before = result_.size_after = opened_.file ? opened_.file->size() : 0;
    result_.container = "split archive: kept as it is";
    return false;
  }
  if (!opened_.file) return failed(opened_.error);
  result_.size_before = opened_.file->size();
  if (options_.test_hook) options_.test_hook(RecompressMoment::opened);
  std::string refused = AtomicFile::refusal(path_, opened_.file->identity());
  if (!refused.empty()) return failed(refused);
  if (!opened_.ok()) return failed(opened_.error);
  result_.members = opened_.archive.entries.size();
  return true;
}

// An archive of a format built on ZIP is tried only with the encodings its
// readers read, and left as it is when none is left, unless the options
// ask for it anyway.
bool Recompression::leave_containers() {
  if (options_.recompress_containers) return true;
  ContainerKind kind = container_kind(path_, opened_.archive);
  methods_ = container_methods(kind, options_.methods);
  if (methods_ != 0) return true;
  result_.outcome = RecompressOutcome::unchanged;
  result_.size_after = result_.size_before;
  result_.container = container_refusal(kind, options_.methods);
  return false;
}

// Reads every member's local header, where its data begins.
bool Recompression::read_local_headers() {
  const ZipArchive& archive = opened_.archive;
  plans_.resize(archive.entries.size());
  for (std::size_t i = 0; i < plans_.size(); ++i) {
    const ZipEntry& e = archive.entries[i];
    if (e.disk_number != 0) return failed("the archive spans several disks");
    plans_[i].entry = &e;
    LocalHeaderResult local = read_local_header(*opened_.file, archive, e);
    if (!local.ok()) return failed(member_label(e) + ": " + local.error);
    plans_[i].local = std::move(local.header);
    total_bytes_ += e.uncompressed_size;
  }
  return true;
}

// Starts the new archive beside the old one, and the progress reports.
bool Recompression::begin_new_archive() {
  const LostAttributes lost =
      options_.drop_attributes ? LostAttributes::drop : LostAttributes::refuse;
  if (!new_archive_.begin(path_, opened_.file->identity(), options_.dry_run, lost))
    return failed(new_archive_.error());
  RecompressProgress base;
  base.total_bytes = total_bytes_;
  base.total_members = plans_.size();
  ticker_.emplace(options_.progress, base, options_.progress_interval);
  return true;
}

// The members from `first` up to about kBatchBytes (at least one): the end
// of the batch, and its uncompressed bytes.
std::size_t Recompression::batch_end(std::size_t first, std::uint64_t* batch_bytes) const {
  std::size_t last = first;
  *batch_bytes = 0;
  while (last < plans_.size() &&
         (last == first || *batch_bytes + plans_[last].entry->uncompressed_size <= batch_limit_)) {
    *batch_bytes += plans_[last].entry->uncompressed_size;
    ++last;
  }
  return last;
}

// Plans the members [first, last) on all threads. Largest members first,
// each with threads in proportion to its size, so that one big member does
// not finish long after all the others. Only the order of the work changes:
// every member's result is its own.
void Recompression::plan_batch(std::size_t first, std::size_t last, std::uint64_t batch_bytes) {
  std::size_t count = last - first;
  std::vector<std::size_t> order(count);
  for (std::size_t k = 0; k < count; ++k) order[k] = first + k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return plans_[a].entry->uncompressed_size > plans_[b].entry->uncompressed_size;
  });
  // Scratch files go where the new archive goes: beside the file that is
  // really replaced (a link's target), not beside the name given.
  const AtomicFile* temp = new_archive_.temp();
  const std::string& scratch_beside = temp ? temp->temp_path() : path_;
  const PlanContext context{scratch_beside, *opened_.file,         opened_.archive,
                            methods_,       temp == nullptr,       work_budget_,
                            *ticker_,       options_.implode_level};
  // The shares are upper bounds, not extra threads: run_parallel keeps one
  // pool of `threads - 1` helpers, and the encoder's own calls to it inside
  // a job get only the helpers idle at that moment, so members and encoders
  // together never run on more than `threads` threads. How many a member
  // gets depends on timing, never its bytes: the encoder's output is the
  // same for any thread count.
  const unsigned threads = threads_;
  run_parallel(count, threads, [&](std::size_t k) {
    std::uint64_t size = plans_[order[k]].entry->uncompressed_size;
    std::uint64_t share = batch_bytes ? (threads * size + batch_bytes - 1) / batch_bytes : 1;
    unsigned want = static_cast<unsigned>(std::clamp<std::uint64_t>(share, 1, threads));
    plan_member(context, plans_[order[k]], want);
  });
}

// Writes the members [first, last), planned, in their order.
bool Recompression::write_batch(std::size_t first, std::size_t last) {
  for (std::size_t i = first; i < last; ++i) {
    MemberPlan& plan = plans_[i];
    if (!plan.error.empty()) return failed(plan.error);
    if (!plan.note.empty()) result_.notes.push_back(plan.note);
    MemberReport report;
    WriterEntry w = rewritten_entry(*plan.entry, plan.local);
    // Only the whole blocks of the extra fields are written again.
    for (std::vector<std::uint8_t>* extra : {&w.central_extra, &w.local_extra}) {
      std::size_t whole = well_formed_blocks(*extra).size();
      if (whole != extra->size()) report.extra_trimmed = true;
      extra->resize(whole);
    }
    if (!new_archive_.write_member(*opened_.file, opened_.archive, plan, w))
      return failed(new_archive_.error());
    report_member(plan, w, result_, report);
  }
  return true;
}

// The new archive, batch by batch: what becomes of each member of a batch
// is planned on all threads, then the batch is written; then the central
// directory.
bool Recompression::write_new_archive() {
  if (!new_archive_.write_prefix(*opened_.file, opened_.archive))
    return failed(new_archive_.error());
  try {
    for (std::size_t first = 0; first < plans_.size();) {
      std::uint64_t batch_bytes;
      std::size_t last = batch_end(first, &batch_bytes);
      plan_batch(first, last, batch_bytes);
      if (!write_batch(first, last)) return false;
      first = last;
    }
  } catch (const std::bad_alloc&) {
    return failed("out of memory");
  }
  if (!new_archive_.finish(opened_.archive)) return failed(new_archive_.error());
  result_.size_after = new_archive_.size();
  return true;
}

// Only a smaller archive with some member anew replaces the original; a dry
// run stops here too. (The temporary file goes with the run.)
bool Recompression::worth_replacing() {
  if (result_.imploded + result_.deflated + result_.stored + result_.shrunk == 0 ||
      result_.size_after >= result_.size_before) {
    result_.outcome = RecompressOutcome::unchanged;
    return false;
  }
  if (options_.dry_run) {
    result_.outcome = RecompressOutcome::would_replace;
    return false;
  }
  return true;
}

// Reads the new archive back with the whole budget: every member must
// decode to what the original held.
bool Recompression::verify_new_archive() {
  AtomicFile& temp = *new_archive_.temp();
  if (!temp.flush()) return failed(temp.error());
  ticker_->set_verifying();
  MemoryBudget verify_budget(budget_bytes_);
  std::string bad =
      ziplib::verify_new_archive(temp.temp_path(), plans_, threads_, verify_budget, *ticker_);
  if (!bad.empty()) return failed("the new archive failed its check: " + bad);
  return true;
}

// Renames the new archive over the original (the original closed first),
// unless it changed during the run.
void Recompression::commit() {
  ticker_->stop();
  opened_.file.reset();
  if (options_.test_hook) options_.test_hook(RecompressMoment::before_commit);
  std::string error;
  if (!new_archive_.temp()->commit(&error)) {
    failed(error);
    return;
  }
  result_.warning = error;
  result_.outcome = RecompressOutcome::replaced;
}

}  // namespace

RecompressResult recompress_archive(const std::string& path, const RecompressOptions& options) {
  Recompression run(path, options);
  if (run.open_archive() && run.leave_containers() && run.read_local_headers() &&
      run.begin_new_archive() && run.write_new_archive() && run.worth_replacing() &&
      run.verify_new_archive())
    run.commit();
  return run.result();
}

}  // namespace ziplib
