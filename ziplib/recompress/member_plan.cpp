#include "ziplib/recompress/member_plan.h"

#include <algorithm>
#include <new>

#include "ziplib/codecs/deflate_encoder.h"
#include "ziplib/codecs/implode_encoder.h"
#include "ziplib/codecs/shrink_encoder.h"
#include "ziplib/container/member_name.h"
#include "ziplib/container/zip_methods.h"
#include "ziplib/io/memory_stream.h"
#include "ziplib/member/member_reader.h"
#include "ziplib/recompress/container_kind.h"
#include "ziplib/recompress/member_progress.h"
#include "ziplib/recompress/recompress.h"

namespace ziplib {

namespace {

// One member's planning: what it needs, and the best found so far.
struct MemberWork {
  const PlanContext& context;
  MemberPlan& plan;
  const ZipEntry& e;
  unsigned threads;
  bool implode = false, deflate = false;
  DecoderMemory decoder{};
  // The size a new encoding must beat: the data as it is, and Stored. On a
  // tie the data stays as it is, so that nothing changes without a gain.
  std::uint64_t best = 0;
  std::uint64_t room = 0;     // the budget beside the decoder's share
  unsigned deflate_jobs = 1;  // Deflate's segments at once
  // The member's share of the progress: its passes are set once the path
  // (in memory or streaming) is chosen.
  MemberProgress* progress = nullptr;
};

// A member whose decoder cannot have what it needs keeps its data as it
// is, unread (the new archive is checked against the copied bytes).
void keep_undecoded(MemberPlan& plan, const std::string& why) {
  plan.choice = Choice::keep;
  plan.undecoded = true;
  plan.untried = Untried::no_memory;
  plan.note = member_label(*plan.entry) + ": kept as it is: " + why;
  std::vector<std::uint8_t>().swap(plan.data);
}

// Too large for memory: the streaming encoders, each decoding the member
// again into a scratch file. Implode reads it twice, with as many segments
// at once as the budget allows (at least one), unless it cannot beat `best`
// whatever it finds. Each step returns false when the plan is settled: the
// member kept undecoded, or failed.
class StreamingPass {
 public:
  explicit StreamingPass(MemberWork& w) : w_(w), c_(w.context), plan_(w.plan), e_(w.e) {}

  bool implode() {
    const std::uint64_t per_job = implode_streaming_memory(2) - implode_streaming_memory(1);
    unsigned jobs = 1;
    while (jobs < w_.threads && implode_streaming_memory(jobs) + per_job <= w_.room) ++jobs;
    MemoryGrant grant = c_.budget.acquire(w_.decoder.bytes + implode_streaming_memory(jobs));
    std::unique_ptr<ScratchFile> temp = scratch_file();
    if (!temp) return false;
    auto read = [this](Sink& sink) { return decode_into(sink); };
    ImplodeEncodeOptions options = implode_options_for_level(c_.implode_level);
    options.progress = w_.progress;
    StreamImplodeResult s = implode_streaming(read, *temp, w_.best, jobs, w_.threads, options);
    if (!decoded_well()) return false;
    if (!s.ok) return encoder_failed(*temp, "the streaming encoder failed");
    if (s.worth_it && s.bytes < w_.best) take(std::move(temp), kMethodImplode, s.flags);
    return true;
  }

  bool deflate() {
    MemoryGrant grant = c_.budget.acquire(
        w_.decoder.bytes + deflate_streaming_memory(w_.deflate_jobs, e_.uncompressed_size));
    std::unique_ptr<ScratchFile> temp = scratch_file();
    if (!temp) return false;
    DeflateStreamEncoder encoder(*temp, w_.deflate_jobs, w_.threads, {.progress = w_.progress});
    bool ok = decode_into(encoder) && encoder.finish();
    if (!decoded_well()) return false;
    if (!ok) return encoder_failed(*temp, "the Deflate encoder failed");
    if (temp->size() < w_.best) take(std::move(temp), kMethodDeflate, 0);
    return true;
  }

  // Nothing new was smaller: Stored when that is, else the member is still
  // to be checked once, unless an encoder has decoded it already.
  void finish() {
    if (plan_.choice == Choice::keep && e_.method != kMethodStored &&
        e_.uncompressed_size < e_.compressed_size) {
      // Decoding it into the new archive checks it (again).
      plan_.choice = Choice::stream;
      plan_.new_flags = e_.flags & kFlagUtf8;
    } else if (!checked_) {
      MemoryGrant grant = c_.budget.acquire(w_.decoder.bytes);
      DiscardSink discard;
      ProgressSink counted(discard, *w_.progress);
      MemberResult r = read_member(c_.file, c_.archive, e_, counted);
      if (r.status == MemberStatus::no_memory) return keep_undecoded(plan_, r.message);
      if (!r.ok()) plan_.error = member_label(e_) + ": " + r.message;
    }
  }

 private:
  bool decode_into(Sink& sink) {
    decoded_ = read_member(c_.file, c_.archive, e_, sink);
    checked_ = true;
    return decoded_.ok();
  }

  // After an encoder's pass over the member.
  bool decoded_well() {
    if (decoded_.status == MemberStatus::no_memory) {
      keep_undecoded(plan_, decoded_.message);
      return false;
    }
    if (!decoded_.ok()) {
      plan_.error = member_label(e_) + ": " + decoded_.message;
      return false;
    }
    return true;
  }

  // Where an encoder's output waits: a scratch file beside the new archive,
  // or only a count when no archive is written.
  std::unique_ptr<ScratchFile> scratch_file() {
    if (c_.count_only) return ScratchFile::counter();
    std::string error;
    std::unique_ptr<ScratchFile> temp = ScratchFile::create_beside(c_.scratch_beside, &error);
    if (!temp) plan_.error = error;
    return temp;
  }

  bool encoder_failed(const ScratchFile& temp, const char* what) {
    plan_.error = temp.error().empty() ? member_label(e_) + ": " + what : temp.error();
    return false;
  }

  void take(std::unique_ptr<ScratchFile> f, std::uint16_t method, std::uint16_t flags) {
    w_.best = f->size();
    plan_.choice = Choice::encoded_file;
    plan_.new_method = method;
    plan_.new_flags = static_cast<std::uint16_t>((e_.flags & kFlagUtf8) | flags);
    plan_.file = std::move(f);
  }

  MemberWork& w_;
  const PlanContext& c_;
  MemberPlan& plan_;
  const ZipEntry& e_;
  MemberResult decoded_;
  bool checked_ = false;
};

// Each encoder reads the member through the decoder as it encodes (Implode
// twice), and counts the segments it has done; without one, the check in
// finish() counts what it decodes.
void plan_streaming(MemberWork& w) {
  StreamingPass pass(w);
  const bool implode = w.implode && implode_least_bytes(w.e.uncompressed_size) < w.best;
  w.progress->set_passes((implode ? 2 : 0) + (w.deflate ? 1 : 0));
  if (implode && !pass.implode()) return;
  if (w.deflate && !pass.deflate()) return;
  pass.finish();
}

// In memory: the member decoded once, then each encoder over its bytes.
// The Deflate encoder counts its segments as the member's progress; the
// Implode encoder's (on members of at most a few megabytes unless the
// budget is raised) comes when the member is done.
void plan_in_memory(MemberWork& w, std::uint64_t in_memory) {
  const PlanContext& c = w.context;
  MemberPlan& plan = w.plan;
  const ZipEntry& e = w.e;
  const std::uint64_t n = e.uncompressed_size;
  MemoryGrant grant = c.budget.acquire(in_memory);
  VectorSink plain;
  plain.bytes.reserve(static_cast<std::size_t>(n));
  MemberResult r = read_member(c.file, c.archive, e, plain);
  if (r.status == MemberStatus::no_memory) return keep_undecoded(plan, r.message);
  if (!r.ok()) {
    plan.error = member_label(e) + ": " + r.message;
    return;
  }
  if (plain.bytes.size() != n) {
    plan.error = member_label(e) + ": decoded size differs from the directory's";
    return;
  }
  auto take = [&](std::vector<std::uint8_t> data, std::uint16_t method, std::uint16_t flags) {
    w.best = data.size();
    plan.choice = Choice::encoded;
    plan.new_method = method;
    plan.new_flags = static_cast<std::uint16_t>((e.flags & kFlagUtf8) | flags);
    plan.data = std::move(data);
  };
  // An imploded member is tried too: our encoder may beat the one that
  // made it, and on its own output it gives the same bytes again.
  if (w.implode) {
    ImplodeStream s =
        implode_best(plain.bytes, w.threads, implode_options_for_level(c.implode_level));
    if (s.data.size() < w.best) take(std::move(s.data), kMethodImplode, s.flags);
    // On a few dozen bytes Implode's trees can cost more than they save:
    // Shrink, which every reader of Implode reads too, is kept where it is
    // smaller than Implode, Stored and the data as it was (never on a tie).
    if (n <= kShrinkMaxInput) {
      std::vector<std::uint8_t> shrunk = shrink_encode(plain.bytes);
      if (!shrunk.empty() && shrunk.size() < w.best) take(std::move(shrunk), kMethodShrunk, 0);
    }
  }
  if (w.deflate) {
    VectorSink packed;
    DeflateStreamEncoder encoder(packed, w.deflate_jobs, w.threads, {.progress = w.progress});
    if (!encoder.write(plain.bytes.data(), plain.bytes.size()) || !encoder.finish())
      throw std::bad_alloc();  // a VectorSink fails only for want of memory
    if (packed.bytes.size() < w.best) take(std::move(packed.bytes), kMethodDeflate, 0);
  }
  if (plan.choice == Choice::keep && e.method != kMethodStored && n < e.compressed_size)
    take(std::move(plain.bytes), kMethodStored, 0);
}

}  // namespace

std::string member_label(const ZipEntry& e) { return "member " + printable_member_name(e); }

std::uint16_t version_needed(std::uint16_t method) {
  return method == kMethodDeflate ? kVersionDeflate : kVersionBase;
}

void plan_member(const PlanContext& context, MemberPlan& plan, unsigned threads) {
  const ZipEntry& e = *plan.entry;
  // Whatever way the planning ends, the member's bytes are done then.
  MemberProgress progress(context.progress, e.uncompressed_size);

  DecodeCheck check = check_decodable(e);
  if (!check.ok()) {  // copied as it is
    plan.untried = check.status == MemberStatus::unsupported_method ? Untried::unsupported
                                                                    : Untried::encrypted;
    return;
  }
  MemberWork w{context, plan, e, threads};
  w.progress = &progress;
  w.decoder = member_decoder_memory(context.file, context.archive, e);
  if (!w.decoder.refusal.empty()) return keep_undecoded(plan, w.decoder.refusal);
  // A package's leading mimetype member is only checked, and stored if it
  // is not (when that is smaller): its readers want it stored.
  const bool leading_mimetype = is_leading_mimetype(context.archive, e);
  if (leading_mimetype) plan.untried = Untried::leading_mimetype;
  w.implode = !leading_mimetype && (context.methods & kRecompressImplode);
  w.deflate = !leading_mimetype && (context.methods & kRecompressDeflate);
  const std::uint64_t n = e.uncompressed_size;
  const MemoryBudget& budget = context.budget;
  w.best = e.compressed_size;
  if (e.method != kMethodStored) w.best = std::min(w.best, n);
  w.room = budget.total() > w.decoder.bytes ? budget.total() - w.decoder.bytes : 0;
  // Deflate's segments at once: as many as the threads and the budget allow.
  while (w.deflate_jobs < threads && deflate_streaming_memory(w.deflate_jobs + 1, n) <= w.room / 2)
    ++w.deflate_jobs;
  // In memory: the decoder, the member's bytes and the encoders' tables and
  // output. The Implode encoder takes at most kImplodeMaxInput bytes.
  const std::uint64_t in_memory = w.decoder.bytes + n + (w.implode ? implode_memory(n) : 0) +
                                  (w.deflate ? deflate_streaming_memory(w.deflate_jobs, n) + n : 0);
  try {
    // (A declared size past the budget could make the sum wrap: it is
    // judged first.)
    if (n > budget.total() || in_memory > budget.total() || (w.implode && n > kImplodeMaxInput))
      plan_streaming(w);
    else
      plan_in_memory(w, in_memory);
  } catch (const std::bad_alloc&) {
    keep_undecoded(plan, "not enough memory to recompress it");
  }
}

}  // namespace ziplib
