#include "ziplib/recompress/member_plan.h"

#include <algorithm>
#include <new>

#include "ziplib/codecs/deflate_encoder.h"
#include "ziplib/codecs/implode_encoder.h"
#include "ziplib/container/zip_methods.h"
#include "ziplib/io/memory_stream.h"
#include "ziplib/member/member_reader.h"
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
// again into a temporary file. Implode reads it twice, with as many
// segments at once as the budget allows (at least one), unless it cannot
// beat `best` whatever it finds.
void plan_streaming(MemberWork& w) {
  const PlanContext& c = w.context;
  MemberPlan& plan = w.plan;
  const ZipEntry& e = w.e;
  const std::uint64_t n = e.uncompressed_size;
  bool checked = false;
  MemberResult decoded;
  auto read = [&](Sink& sink) {
    decoded = read_member(c.file, c.archive, e, sink);
    checked = true;
    return decoded.ok();
  };
  auto temp_file = [&]() {
    if (c.count_only) return ScratchFile::counter();
    std::string error;
    std::unique_ptr<ScratchFile> temp = ScratchFile::create_beside(c.path, &error);
    if (!temp) plan.error = error;
    return temp;
  };
  auto take_file = [&](std::unique_ptr<ScratchFile> f, std::uint16_t method, std::uint16_t flags) {
    w.best = f->size();
    plan.choice = Choice::encoded_file;
    plan.new_method = method;
    plan.new_flags = static_cast<std::uint16_t>((e.flags & kFlagUtf8) | flags);
    plan.file = std::move(f);
  };
  // After an encoder's pass: false when the plan is settled (kept, or failed).
  auto decoded_well = [&]() {
    if (decoded.status == MemberStatus::no_memory) {
      keep_undecoded(plan, decoded.message);
      return false;
    }
    if (!decoded.ok()) {
      plan.error = member_label(e) + ": " + decoded.message;
      return false;
    }
    return true;
  };
  if (w.implode && implode_least_bytes(n) < w.best) {
    const std::uint64_t per_job = implode_streaming_memory(2) - implode_streaming_memory(1);
    unsigned jobs = 1;
    while (jobs < w.threads && implode_streaming_memory(jobs) + per_job <= w.room) ++jobs;
    MemoryGrant grant = c.budget.acquire(w.decoder.bytes + implode_streaming_memory(jobs));
    std::unique_ptr<ScratchFile> temp = temp_file();
    if (!temp) return;
    StreamImplodeResult s = implode_streaming(read, *temp, w.best, jobs, w.threads);
    if (!decoded_well()) return;
    if (!s.ok) {
      plan.error = temp->error().empty() ? member_label(e) + ": the streaming encoder failed"
                                         : temp->error();
      return;
    }
    if (s.worth_it && s.bytes < w.best) take_file(std::move(temp), kMethodImplode, s.flags);
  }
  if (w.deflate) {
    MemoryGrant grant =
        c.budget.acquire(w.decoder.bytes + deflate_streaming_memory(w.deflate_jobs));
    std::unique_ptr<ScratchFile> temp = temp_file();
    if (!temp) return;
    DeflateStreamEncoder encoder(*temp, w.deflate_jobs, w.threads);
    bool ok = read(encoder) && encoder.finish();
    if (!decoded_well()) return;
    if (!ok) {
      plan.error =
          temp->error().empty() ? member_label(e) + ": the Deflate encoder failed" : temp->error();
      return;
    }
    if (temp->size() < w.best) take_file(std::move(temp), kMethodDeflate, 0);
  }
  if (plan.choice == Choice::keep && e.method != kMethodStored && n < e.compressed_size) {
    // Decoding it into the new archive checks it (again).
    plan.choice = Choice::stream;
    plan.new_flags = e.flags & kFlagUtf8;
  } else if (!checked) {
    MemoryGrant grant = c.budget.acquire(w.decoder.bytes);
    DiscardSink discard;
    MemberResult r = read_member(c.file, c.archive, e, discard);
    if (r.status == MemberStatus::no_memory) return keep_undecoded(plan, r.message);
    if (!r.ok()) plan.error = member_label(e) + ": " + r.message;
  }
}

// In memory: the member decoded once, then each encoder over its bytes.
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
    ImplodeStream s = implode_best(plain.bytes, w.threads);
    if (s.data.size() < w.best) take(std::move(s.data), kMethodImplode, s.flags);
  }
  if (w.deflate) {
    VectorSink packed;
    DeflateStreamEncoder encoder(packed, w.deflate_jobs, w.threads);
    if (!encoder.write(plain.bytes.data(), plain.bytes.size()) || !encoder.finish())
      throw std::bad_alloc();  // a VectorSink fails only for want of memory
    if (packed.bytes.size() < w.best) take(std::move(packed.bytes), kMethodDeflate, 0);
  }
  if (plan.choice == Choice::keep && e.method != kMethodStored && n < e.compressed_size)
    take(std::move(plain.bytes), kMethodStored, 0);
}

}  // namespace

std::string member_label(const ZipEntry& e) { return "member " + e.name; }

std::uint16_t version_needed(std::uint16_t method) {
  return method == kMethodDeflate ? kVersionDeflate : kVersionBase;
}

void plan_member(const PlanContext& context, MemberPlan& plan, unsigned threads) {
  const ZipEntry& e = *plan.entry;
  struct Done {
    std::atomic<std::uint64_t>& counter;
    std::uint64_t size;
    ~Done() { counter += size; }
  } done{context.done_bytes, e.uncompressed_size};

  DecodeCheck check = check_decodable(e);
  if (!check.ok()) {  // copied as it is
    plan.untried = check.status == MemberStatus::unsupported_method ? Untried::unsupported
                                                                    : Untried::encrypted;
    return;
  }
  MemberWork w{context, plan, e, threads};
  w.decoder = member_decoder_memory(context.file, context.archive, e);
  if (!w.decoder.refusal.empty()) return keep_undecoded(plan, w.decoder.refusal);
  w.implode = context.methods & kRecompressImplode;
  w.deflate = context.methods & kRecompressDeflate;
  const std::uint64_t n = e.uncompressed_size;
  const MemoryBudget& budget = context.budget;
  w.best = e.compressed_size;
  if (e.method != kMethodStored) w.best = std::min(w.best, n);
  w.room = budget.total() > w.decoder.bytes ? budget.total() - w.decoder.bytes : 0;
  // Deflate's segments at once: as many as the threads and the budget allow.
  while (w.deflate_jobs < threads && deflate_streaming_memory(w.deflate_jobs + 1) <= w.room / 2)
    ++w.deflate_jobs;
  // In memory: the decoder, the member's bytes and the encoders' tables and
  // output. The Implode encoder takes at most kImplodeMaxInput bytes.
  const std::uint64_t in_memory = w.decoder.bytes + n + (w.implode ? implode_memory(n) : 0) +
                                  (w.deflate ? deflate_streaming_memory(w.deflate_jobs) + n : 0);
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
