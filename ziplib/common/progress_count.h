// How far a long piece of work has come, told by the code that does it.
//
// An encoder or a decoder adds the bytes of its input it has finished, at a
// coarse grain (a segment of a megabyte, a buffer of output), from whatever
// thread does the work; whoever shows progress counts them. Adding is cheap
// next to what it counts, so the work runs at the same speed with or
// without it.
#pragma once

#include <cstdint>

namespace ziplib {

class ProgressCount {
 public:
  virtual ~ProgressCount() = default;
  // `bytes` more are done. May be called from several threads at once.
  virtual void add(std::uint64_t bytes) = 0;
};

}  // namespace ziplib
