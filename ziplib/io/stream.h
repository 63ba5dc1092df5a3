// The streaming interface that readers, codecs and writers speak.
//
// Data flows from a Source to a Sink in pieces of whatever size suits the
// producer, so that memory does not grow with the data. Errors are plain
// return values: nothing here throws for bad input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ziplib/common/progress_count.h"

namespace ziplib {

// Input. read() returns how many bytes it put into buf, 0 only at the end of
// the input. A failing read (an I/O error) reports itself through failed()
// and returns 0.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::size_t read(std::uint8_t* buf, std::size_t capacity) = 0;
  virtual bool failed() const { return false; }
};

// Output. write() returns false when the bytes could not be taken (a full
// disk, a closed pipe); whoever writes then stops, and failure() says why in
// words for the user ("cannot write F: No space left on device"), or is
// empty when the sink has nothing to add.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool write(const std::uint8_t* data, std::size_t size) = 0;
  virtual std::string failure() const { return {}; }
};

// Takes bytes and forgets them: for a pass that only checks or counts.
class DiscardSink : public Sink {
 public:
  bool write(const std::uint8_t*, std::size_t) override { return true; }
};

// Passes every write on to `out` and adds what it took to `progress`: a
// decoder's output counted as it comes (a check, an extraction).
class ProgressSink : public Sink {
 public:
  ProgressSink(Sink& out, ProgressCount& progress) : out_(out), progress_(progress) {}
  bool write(const std::uint8_t* data, std::size_t size) override {
    if (!out_.write(data, size)) return false;
    progress_.add(size);
    return true;
  }
  std::string failure() const override { return out_.failure(); }

 private:
  Sink& out_;
  ProgressCount& progress_;
};

}  // namespace ziplib
