// Implode (ZIP method 6) encoder.
//
// Implode is LZ77 over a 4K or 8K sliding dictionary whose output is coded
// with two or three Shannon-Fano (prefix) trees, sent at the start of the
// stream. The four variants are chosen by two bits of the ZIP general purpose
// flag word:
//   bit 1: 8K dictionary (distance = 7 raw low bits + coded high 6 bits),
//          else 4K (6 raw low bits);
//   bit 2: three trees, a literal tree among them and minimum match 3,
//          else two trees, literals sent as 8 raw bits and minimum match 2.
//
// The encoder parses optimally for the code lengths it will actually send:
// it finds every useful match once, then alternates a shortest-path parse
// priced with the current code lengths and a rebuild of the trees (lengths
// limited to 16 bits) from that parse's statistics, and keeps the smallest
// stream. Every tree is complete (each of its 64 or 256 symbols has a code),
// as the decoders of Info-ZIP, 7-Zip and this library require. No match
// reaches before the start of the data.
//
// Usage (rezip):
//   ImplodeStream s = implode_best(member_bytes, threads);
//   // local header: method 6, general purpose flags |= s.flags,
//   // compressed size s.data.size(), then s.data.
// The stream has no end marker: the decoder stops at the uncompressed size,
// so the member's uncompressed size must be stored exactly.
//
// To encode many members at once, run one implode_best(input, 1) per member
// with run_parallel() from "ziplib/common/parallel.h"; or give one member
// several threads: the match search runs in segments and the parses in
// blocks of all variants at once, 64K each, or as little as 16K for members
// under 512K so that these too spread over several threads. Their sizes
// depend on the member's size alone: the bytes are the same whatever the
// thread count.
//
// Cost: memory about 30 bytes per input byte (the match table, and a parse
// per variant); time grows linearly with the input, roughly 14-20 MB/s per
// thread (machine code, text). Everything is in memory, so inputs are limited to kImplodeMaxInput
// bytes (implode_streaming() below takes any size): larger ones throw
// ImplodeInputTooLarge, a std::bad_alloc, so that a
// caller handling a lack of memory handles it too (better: keep such a
// member as it is without calling). Throws std::bad_alloc when memory runs
// out; otherwise cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <span>
#include <vector>

#include "ziplib/codecs/codec.h"
#include "ziplib/codecs/implode.h"  // the flag bits of the variants
#include "ziplib/common/progress_count.h"

namespace ziplib {

// The largest input the encoder takes, and what it throws for more.
inline constexpr std::size_t kImplodeMaxInput = std::size_t{256} << 20;
class ImplodeInputTooLarge : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "input too large to implode"; }
};

struct ImplodeStream {
  std::vector<std::uint8_t> data;  // the compressed member data
  std::uint16_t flags = 0;         // kImplodeFlag8K / kImplodeFlagLiteralTree as used
};

struct ImplodeEncodeOptions {
  // Parse + tree rebuild rounds (>= 1): a quick lazy parse first, then
  // optimal parses. More = smaller (rarely by much), slower: a third round
  // gains about 0.1-0.2% and costs a quarter of the time.
  unsigned passes = 2;
  // When the rounds stop falling, start a new descent this many times from
  // the best round's counts, each scaled a little at random (the same
  // sequence on every run: the bytes stay the same), within the `passes`
  // above; the smallest round of all is kept. Each costs about two to four
  // rounds and gained 0.005-0.02% on the files measured.
  unsigned restarts = 0;
  // implode_best() refines every variant of an input smaller than this,
  // instead of only those close to the best first pass.
  std::size_t refine_all_below = 0;
  unsigned max_chain = 16;     // match-finder tree nodes visited per position
  unsigned nice_length = 128;  // a match this long is taken without further search
  // The streaming encoder's segment (at least 16K): smaller ones for tests.
  std::size_t stream_segment = std::size_t{1} << 20;
  // The optimal parse's vector form where the processor has one
  // (implode_vector_parse()); false for the portable one, for tests: the
  // bytes are the same.
  bool vector_parse = true;
  // implode_streaming() adds each segment's bytes here once it is done, on
  // each of its two readings (so twice the input in all); the in-memory
  // encoder adds nothing.
  ProgressCount* progress = nullptr;
};

// The encoder's effort by level: 9 (kImplodeLevelMax) searches deeper
// (256 tree nodes per position), follows long matches to their end (no
// match is taken unsearched before 320 bytes), refines until the rounds
// stop shrinking (up to 40), with 6 restarts, and every variant of inputs
// under 128K; on the originals of PKZIP 1.10's test archive and hamlet.txt
// that is 0.4% smaller (TEST.BMP 4.0%) for about 5 times the time on one
// thread (1.6 times without the restarts and the variants, which gain
// 0.02%). Any other level gives the defaults above.
inline constexpr unsigned kImplodeLevelMax = 9;
ImplodeEncodeOptions implode_options_for_level(unsigned level);

// True when the optimal parse has a vector form for this processor.
bool implode_vector_parse();

// The most memory implode_best() takes for an input of n bytes (the input
// itself not counted, its result counted): the match table and the parses
// of the variants it refines. Measured at up to 32 bytes per input byte on
// incompressible data, less on text.
constexpr std::uint64_t implode_memory(std::uint64_t n) {
  return 34 * n + (std::uint64_t{8} << 20);
}

// Encodes one variant.
ImplodeStream implode_encode(std::span<const std::uint8_t> input, bool dict8k, bool literal_tree,
                             const ImplodeEncodeOptions& options = {});

// Encodes all four variants on up to `threads` threads (0 or 1: the caller's
// thread only) and returns the smallest; on equal sizes the first in the
// order (4K, 2 trees), (4K, 3 trees), (8K, 2 trees), (8K, 3 trees). The
// quick first pass parses every fourth block only (with options.passes >= 2),
// and the variants are judged by what it gives scaled to the whole. The
// variants with a literal tree get the quick first pass (the 4K one only
// when the 8K one copies less than 1/12 of the input from beyond 4K), those
// without only when the literal tree saves less than 3% (judged on their
// siblings' first parse); only those within 0.3-1.5% of the best first result are refined
// with the optimal passes (the others do not catch up in practice; all of
// them under options.refine_all_below), and none
// when the first pass leaves the data 3% larger than it is (such a member is
// better stored).
ImplodeStream implode_best(std::span<const std::uint8_t> input, unsigned threads,
                           const ImplodeEncodeOptions& options = {});

// Fewer bytes than this no Implode stream of n bytes can take: a copy covers
// at most 321 bytes and costs at least 17 bits (flag, 6 low distance bits,
// a bit each of length and distance code, 8 extra length bits).
constexpr std::uint64_t implode_least_bytes(std::uint64_t n) { return n / 321 * 17 / 8; }

// Streaming Implode, for inputs of any size in bounded memory. The input is
// read twice, through read(sink), which must push the same bytes into the
// sink both times (decoding a member twice) and return false on failure:
//   1. the input is cut into segments (options.stream_segment, by default
//      kImplodeStreamSegment bytes), each
//      searched and parsed (the quick way) with the 8K before it as its
//      history, up to `jobs` segments at a time on up to `threads` threads;
//      the symbol counts of all segments, summed, give the trees, once, for
//      the 8K variants with and without a literal tree, and the smaller
//      variant is chosen;
//   2. unless its estimated size is worth_below bytes or more (then
//      worth_it is false and nothing is written), the stream goes to `out`:
//      the trees, then every segment parsed optimally for them and coded,
//      the pieces joined in order.
// Segments depend only on the input, so the bytes are the same for any
// `jobs` and `threads`. Memory: implode_streaming_memory(jobs), whatever
// the input's size. The in-memory encoder (implode_best) is smaller by a
// little: its trees come from its own optimal parse, and it tries the 4K
// variants too. Throws std::bad_alloc when memory runs out.
inline constexpr std::size_t kImplodeStreamSegment = ImplodeEncodeOptions{}.stream_segment;
constexpr std::uint64_t implode_streaming_memory(unsigned jobs) {
  // Per segment: its bytes, the match table (5 bytes per byte plus 4 per
  // listed match), a parse or two and the coded piece; and a little more.
  return std::uint64_t{jobs} * 48 * kImplodeStreamSegment + (std::uint64_t{16} << 20);
}
struct StreamImplodeResult {
  bool ok = false;        // false: read() or `out` failed
  bool worth_it = false;  // the stream was written (estimated below worth_below)
  std::uint16_t flags = 0;
  std::uint64_t bytes = 0;            // written to `out`
  std::uint64_t estimated_bytes = 0;  // after the first pass
};
StreamImplodeResult implode_streaming(const std::function<bool(Sink&)>& read, Sink& out,
                                      std::uint64_t worth_below, unsigned jobs, unsigned threads,
                                      const ImplodeEncodeOptions& options = {});

}  // namespace ziplib
