// What every codec reports.
//
// A decoder pulls compressed bytes from a Source and pushes decoded bytes to a
// Sink (io/stream.h), holding only its own fixed-size state (a window, a
// table), so memory does not grow with the member's size. An encoder works
// the same way round. Errors are plain return values: a codec never throws
// for bad input; a Sink that refuses bytes stops it with
// CodecStatus::sink_failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "ziplib/io/stream.h"

namespace ziplib {

enum class CodecStatus {
  ok,
  corrupt,        // the stream breaks a rule of its format
  truncated,      // the input ended before the stream did
  too_long,       // the stream would produce more than the declared size
  sink_failed,    // the Sink refused bytes
  source_failed,  // the Source reported an I/O error
  unsupported,    // a method or a variant this library does not handle
  no_memory,      // the stream needs more memory than the decoder may take
};

struct CodecResult {
  CodecStatus status = CodecStatus::ok;
  std::string message;  // for the user; empty when status is ok

  bool ok() const { return status == CodecStatus::ok; }
  static CodecResult success() { return {}; }
  static CodecResult failure(CodecStatus status, std::string message) {
    return {status, std::move(message)};
  }
};

// The most a decoder takes for one stream: its dictionaries, windows, tables
// and buffers (see ziplib/common/memory_budget.h). Each decoder with more
// than a small fixed need says how to read its need from the stream's first
// bytes.
struct DecoderMemory {
  std::uint64_t bytes = 0;  // memory the decoder touches at most
  std::string refusal;      // not empty: the stream asks for more than allowed
};
// What the decoders with fixed-size state (Stored, Shrink, Reduce, Implode,
// Deflate, Deflate64) take at most, buffers included.
inline constexpr std::uint64_t kSmallDecoderMemory = std::uint64_t{1} << 20;

// A short English name of a status, for messages ("corrupt data", ...).
const char* codec_status_text(CodecStatus status);

}  // namespace ziplib
