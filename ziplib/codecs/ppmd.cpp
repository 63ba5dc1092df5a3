// PPMd (method 98) in ZIP: the model's parameters, then its stream.
//
// In ZIP the data starts with 2 bytes, little-endian:
//
//   bits 0-3    the model's order - 1: orders 2 to 16 (0, order 1, is refused)
//   bits 4-11   the model's memory in MiB - 1: 1 to 256 MiB
//   bits 12-15  what the model does when its memory is full: 0 restart, 1 cut
//               off the highest orders; 2 (freeze) is not decoded, as the
//               encoders in use refuse it; above 2 is invalid
//
// then the range-coded symbols, then the end mark (an escape from the root
// context) and the 4 bytes that flush the range coder. The member's data
// ends exactly there.
#include "ziplib/codecs/ppmd.h"

#include <array>
#include <memory>

#include "ziplib/codecs/ppmd_model.h"

namespace ziplib {
namespace {

// Besides the model's memory: the model's tables and the buffers.
constexpr std::uint64_t kOverhead = std::uint64_t{1} << 20;
constexpr unsigned kMaxMemoryMiB = 256;

struct Parameters {
  unsigned order = 0;
  std::uint32_t memory_mib = 0;
  ppmd::Restoration restoration = ppmd::Restoration::restart;
};

CodecResult fail(CodecStatus status, const std::string& what) {
  return CodecResult::failure(status, "PPMd: " + what);
}

// The header's fields; a result that is not ok says why they cannot be used.
CodecResult read_parameters(const std::uint8_t* header, Parameters* p) {
  unsigned value = header[0] | header[1] << 8;
  p->order = (value & 0xF) + 1;
  p->memory_mib = ((value >> 4) & 0xFF) + 1;
  unsigned restoration = value >> 12;
  if (p->order < ppmd::kMinOrder)
    return fail(CodecStatus::corrupt, "order " + std::to_string(p->order) + " is not valid");
  if (restoration == 2)
    return fail(CodecStatus::unsupported, "the freezing model restoration (2) is not supported");
  if (restoration > 2)
    return fail(CodecStatus::corrupt,
                "model restoration " + std::to_string(restoration) + " is not valid");
  p->restoration = restoration == 0 ? ppmd::Restoration::restart : ppmd::Restoration::cut_off;
  return CodecResult::success();
}

CodecResult input_ended(const ppmd::ByteInput& in) {
  if (in.source_failed()) return fail(CodecStatus::source_failed, "read failed");
  return fail(CodecStatus::truncated, "unexpected end of data");
}

}  // namespace

DecoderMemory ppmd_decoder_memory(std::span<const std::uint8_t> head) {
  std::uint64_t mib = kMaxMemoryMiB;
  if (head.size() >= kPpmdHeadBytes) mib = ((head[0] | head[1] << 8) >> 4 & 0xFF) + 1;
  return {(mib << 20) + kOverhead, {}};
}

CodecResult ppmd_decode(Source& in, Sink& out, std::uint64_t uncompressed_size) {
  auto input = std::make_unique<ppmd::ByteInput>(in);
  std::uint8_t header[kPpmdHeadBytes];
  for (std::uint8_t& byte : header) byte = input->next();
  if (input->read_past_end()) return input_ended(*input);
  Parameters parameters;
  if (CodecResult r = read_parameters(header, &parameters); !r.ok()) return r;

  auto model = std::make_unique<ppmd::Model>();
  if (!model->allocate(parameters.memory_mib << 20))
    return fail(CodecStatus::no_memory, "not enough memory for a model of " +
                                            std::to_string(parameters.memory_mib) + " MiB");
  bool started = model->start(*input, parameters.order, parameters.restoration);
  if (input->read_past_end()) return input_ended(*input);
  if (!started) return fail(CodecStatus::corrupt, "invalid start of the range coder");

  // Decoded a buffer at a time. Past the end of the input the decoder reads
  // zeros; that is looked at after each buffer, and at the end.
  constexpr std::size_t kBuffer = std::size_t{1} << 16;
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kBuffer);
  for (std::uint64_t left = uncompressed_size; left != 0;) {
    const std::size_t want = left < kBuffer ? static_cast<std::size_t>(left) : kBuffer;
    int stop = 0;
    const std::size_t got = model->decode_run(buffer.get(), want, &stop);
    if (input->read_past_end()) return input_ended(*input);
    if (stop == ppmd::kBadData) return fail(CodecStatus::corrupt, "invalid data");
    if (got != 0 && !out.write(buffer.get(), got))
      return fail(CodecStatus::sink_failed, "write failed");
    if (stop == ppmd::kEndMark) {
      // An end mark before the declared size: the size check reports it.
      return model->finished_cleanly() ? CodecResult::success()
                                       : fail(CodecStatus::corrupt, "invalid end of data");
    }
    left -= got;
  }

  int last = model->decode();
  if (input->read_past_end()) return input_ended(*input);
  if (last >= 0) return fail(CodecStatus::too_long, "data longer than the declared size");
  if (last != ppmd::kEndMark || !model->finished_cleanly())
    return fail(CodecStatus::corrupt, "invalid end of data");
  if (input->more_left()) return fail(CodecStatus::corrupt, "data after the end mark");
  if (input->source_failed()) return fail(CodecStatus::source_failed, "read failed");
  return CodecResult::success();
}

}  // namespace ziplib
