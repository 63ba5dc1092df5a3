// Encodes arbitrary bytes with the Implode encoder and decodes them again:
// the decoder must give back exactly the input, in as many bytes as the
// encoder said, with the flags it said.
//
// Byte 0 chooses: bits 0 and 1 the variant (8K dictionary, literal tree),
// bits 2 and 3 the passes (1 to 4; 3 and 4 with one and two restarts and
// room for them), bits 4 and 5 the match search (short or long chains,
// small or large "nice" length; long chains also with every variant
// refined by implode_best); when bits 6 and 7 are both
// set, implode_best (all variants, one thread) is used instead, and when
// only bit 7 is, the streaming encoder in 16K segments (bit 0: two jobs,
// else one), fed in pieces of odd sizes. The rest, up to 64 KB, is the data.
// Where the optimal parse has a vector form, the portable one must give the
// same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ziplib/codecs/implode.h"
#include "ziplib/codecs/implode_encoder.h"
#include "ziplib/io/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t choice = data[0];
  std::span<const std::uint8_t> input(data + 1, std::min<std::size_t>(size - 1, 64 << 10));
  const bool dict8k = choice & 1, literal_tree = choice & 2;
  ziplib::ImplodeEncodeOptions options;
  options.passes = 1 + ((choice >> 2) & 3);
  options.max_chain = (choice & 0x10) ? 64 : 2;
  options.nice_length = (choice & 0x20) ? 258 : 8;
  // Three or four passes: one or two restarts too, with room for them.
  options.restarts = options.passes >= 3 ? options.passes - 2 : 0;
  options.passes += 3 * options.restarts;
  options.refine_all_below = (choice & 0x10) ? SIZE_MAX : 0;
  const bool best = (choice & 0xC0) == 0xC0;
  const bool streaming = (choice & 0xC0) == 0x80;

  ziplib::ImplodeStream s;
  if (streaming) {
    options.stream_segment = 1 << 14;
    auto feed = [&](ziplib::Sink& sink) {
      std::size_t at = 0, piece = 1;
      while (at < input.size()) {
        std::size_t n = std::min(piece, input.size() - at);
        if (!sink.write(input.data() + at, n)) return false;
        at += n;
        piece = piece * 5 + 1;
      }
      return true;
    };
    ziplib::VectorSink streamed;
    ziplib::StreamImplodeResult r =
        ziplib::implode_streaming(feed, streamed, UINT64_MAX, dict8k ? 2 : 1, 1, options);
    if (!r.ok || !r.worth_it || r.bytes != streamed.bytes.size()) std::abort();
    s.data = std::move(streamed.bytes);
    s.flags = r.flags;
  } else {
    s = best ? ziplib::implode_best(input, 1, options)
             : ziplib::implode_encode(input, dict8k, literal_tree, options);
    // The vector form of the optimal parse finds the portable one's paths.
    if (ziplib::implode_vector_parse()) {
      ziplib::ImplodeEncodeOptions portable = options;
      portable.vector_parse = false;
      ziplib::ImplodeStream p = best
                                    ? ziplib::implode_best(input, 1, portable)
                                    : ziplib::implode_encode(input, dict8k, literal_tree, portable);
      if (p.data != s.data || p.flags != s.flags) std::abort();
    }
  }
  if ((s.flags & ~(ziplib::kImplodeFlag8K | ziplib::kImplodeFlagLiteralTree)) != 0) std::abort();
  if (!best && !streaming) {
    std::uint16_t want = (dict8k ? ziplib::kImplodeFlag8K : 0) |
                         (literal_tree ? ziplib::kImplodeFlagLiteralTree : 0);
    if (s.flags != want) std::abort();
  }

  ziplib::MemorySource src(s.data);
  ziplib::VectorSink out;
  ziplib::CodecResult r = ziplib::implode_decode(src, out, input.size(), s.flags);
  if (!r.ok()) std::abort();
  if (out.bytes.size() != input.size()) std::abort();
  if (!std::equal(out.bytes.begin(), out.bytes.end(), input.begin())) std::abort();
  return 0;
}
