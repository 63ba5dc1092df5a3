#include "ziplib/codecs/deflate_encoder.h"

#include <zopfli/deflate.h>
#include <zopfli/zopfli.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "ziplib/codecs/segment_feeder.h"

namespace ziplib {

namespace {

constexpr std::size_t kHistory = 32768;  // Deflate's window
constexpr std::size_t kMinSegment = std::size_t{1} << 14;

// One segment's blocks, ending on a byte boundary.
struct Piece {
  std::vector<std::uint8_t> bytes;
};

}  // namespace

struct DeflateStreamEncoder::State {
  State(Sink& out, unsigned jobs, unsigned threads, const DeflateEncodeOptions& options)
      : joiner(out),
        pieces(std::max(jobs, 1u)),
        feeder(
            std::max(options.segment, kMinSegment), kHistory, std::max(jobs, 1u),
            std::max(threads, 1u),
            [this, options](std::size_t slot, std::span<const std::uint8_t> buffer,
                            std::size_t history, bool last) {
              ZopfliOptions z;
              ZopfliInitOptions(&z);
              z.numiterations = static_cast<int>(std::max(options.iterations, 1u));
              unsigned char bp = 0;
              unsigned char* out = nullptr;
              std::size_t size = 0;
              ZopfliDeflatePart(&z, 2, last ? 1 : 0, buffer.data(), history, buffer.size(), &bp,
                                &out, &size);
              Piece& piece = pieces[slot];
              piece.bytes.assign(out, out + size);
              std::free(out);
              // bp: the bits used in the last byte, 0 when it is full. Zopfli
              // writes stored blocks where they are smaller, and those pad to
              // a byte boundary counted from the piece's start: so every piece
              // must start on one in the stream. A piece that ends between
              // bytes gets an empty stored block (3 header bits, padding,
              // LEN 0, NLEN 0xFFFF), which ends on a byte boundary.
              if (bp != 0 && !last) {
                if (bp + 3 > 8) piece.bytes.push_back(0);
                piece.bytes.insert(piece.bytes.end(), {0x00, 0x00, 0xFF, 0xFF});
              }
            },
            [this](std::size_t count) {
              for (std::size_t i = 0; i < count; ++i) {
                Piece& piece = pieces[i];
                if (!joiner.put(piece.bytes, 0, 0)) return false;
                std::vector<std::uint8_t>().swap(piece.bytes);
              }
              return true;
            }) {}

  BitJoiner joiner;
  std::vector<Piece> pieces;
  SegmentFeeder feeder;
  bool failed = false;
  bool any = false;  // bytes came
};

DeflateStreamEncoder::DeflateStreamEncoder(Sink& out, unsigned jobs, unsigned threads,
                                           const DeflateEncodeOptions& options)
    : state_(std::make_unique<State>(out, jobs, threads, options)) {}

DeflateStreamEncoder::~DeflateStreamEncoder() = default;

bool DeflateStreamEncoder::write(const std::uint8_t* data, std::size_t size) {
  if (state_->failed) return false;
  if (size > 0) state_->any = true;
  if (!state_->feeder.write(data, size)) state_->failed = true;
  return !state_->failed;
}

bool DeflateStreamEncoder::finish() {
  if (state_->failed) return false;
  if (!state_->any) {
    // No data: just a final block, BFINAL 1, BTYPE 01 (fixed codes), and
    // the end-of-block code 256, seven zero bits.
    std::vector<std::uint8_t> none;
    return state_->joiner.put(none, 0x3, 10) && state_->joiner.finish();
  }
  // The last segment's blocks end with the final one.
  return state_->feeder.finish() && state_->joiner.finish();
}

std::uint64_t DeflateStreamEncoder::bytes() const { return state_->joiner.count(); }

}  // namespace ziplib
