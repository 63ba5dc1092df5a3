// The model and range decoder of PPMd variant I, revision 1 (ppmd.h has the
// ZIP wrapping). ppmd_model.cpp explains how the model works.
//
// The model lives in one block of memory of the size the stream's header
// names, carved up by its own sub-allocator. What a stream decodes to
// depends on exactly when that block runs full and what is then thrown
// away, so the allocator's every choice (which free block, which end of the
// free space, when free blocks are glued) is the encoder's own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ziplib/io/model_memory.h"
#include "ziplib/io/stream.h"

namespace ziplib::ppmd {

inline constexpr unsigned kMinOrder = 2;
inline constexpr unsigned kMaxOrder = 16;

// What the model does when its memory is full.
enum class Restoration {
  restart,  // start again from the empty model
  cut_off,  // drop the contexts of the highest orders and go on
};

// The compressed bytes, read through a buffer. Past the end of the input it
// hands out zeros and remembers that it did.
class ByteInput {
 public:
  explicit ByteInput(Source& source) : source_(source) {}
  std::uint8_t next() {
    if (next_ == end_) return refill();
    return *next_++;
  }
  bool read_past_end() const { return past_end_; }
  bool source_failed() const { return source_.failed(); }
  // Whether any byte is left after those handed out (reads one ahead).
  bool more_left();

 private:
  std::uint8_t refill();

  Source& source_;
  std::array<std::uint8_t, 1 << 16> buffer_;
  const std::uint8_t* next_ = buffer_.data();
  const std::uint8_t* end_ = buffer_.data();
  bool past_end_ = false;
};

// decode() returns a byte, or one of these.
inline constexpr int kEndMark = -1;
inline constexpr int kBadData = -2;

class Model {
 public:
  Model();
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Takes `bytes` of memory for the model; false when it cannot be had.
  bool allocate(std::uint32_t bytes);
  // Starts the range decoder on the first 4 bytes of `in` (false when they
  // cannot start a stream) and the model from empty.
  bool start(ByteInput& in, unsigned max_order, Restoration restoration);
  // The next byte, or kEndMark (the encoder's end of data), or kBadData.
  int decode();
  // Up to `n` bytes into `out`, as many as come before an end mark or bad
  // data; *stop is then kEndMark or kBadData, else 0. In one loop here, not a
  // call per byte.
  std::size_t decode_run(std::uint8_t* out, std::size_t n, int* stop);
  // After the end mark: the encoder's last bytes flushed its low end, so
  // nothing is left of the code.
  bool finished_cleanly() const { return code_ == 0; }

  // Stand-ins for the structures inside the model's memory (ppmd_model.cpp).
  struct State;
  struct Context;
  struct See {
    std::uint16_t summ;
    std::uint8_t shift;
    std::uint8_t count;
  };

 private:
  // The range decoder.
  void normalize();
  void normalize_bytes();
  std::uint32_t threshold(std::uint32_t total);
  void take(std::uint32_t start, std::uint32_t size);

  // The sub-allocator.
  void insert_node(void* node, unsigned index);
  void* remove_node(unsigned index);
  void split_block(void* block, unsigned old_index, unsigned new_index);
  void glue_free_blocks();
  void* alloc_units_rare(unsigned index);
  void* alloc_units(unsigned index);
  void* shrink_units(void* old_block, unsigned old_units, unsigned new_units);
  void free_units(void* block, unsigned units);
  void special_free_unit(void* block);
  void expand_text_area();
  std::uint32_t used_memory() const;

  // The model.
  void restart();
  void refresh(Context* ctx, unsigned old_units, unsigned scale);
  std::uint32_t cut_off(Context* ctx, unsigned order);
  void restore(Context* failed_at);
  Context* create_successors(bool skip, State* first, Context* ctx);
  Context* reduce_order(State* first, Context* ctx);
  void update_model();
  void rescale();
  See* make_esc_freq(unsigned masked, std::uint32_t* esc_freq);
  void next_context();
  void update_first();
  void update_found();
  void update_after_escape();
  int decode_in_masked(std::array<std::uint8_t, 256>& mask);
  [[gnu::always_inline]] inline int decode_symbol();

  // Pointers and references (offsets from base_) into the model's memory.
  std::uint32_t ref(const void* p) const {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - base_);
  }
  Context* ctx(std::uint32_t r) const { return reinterpret_cast<Context*>(base_ + r); }
  State* stats(const Context* c) const;
  Context* suffix(const Context* c) const;
  unsigned units_to_index(unsigned units) const { return units_to_index_[units - 1]; }
  unsigned index_to_units(unsigned index) const { return index_to_units_[index]; }

  ModelMemory memory_;
  std::uint8_t* base_ = nullptr;
  std::uint32_t size_ = 0;

  ByteInput* in_ = nullptr;
  std::uint32_t range_ = 0, code_ = 0, low_ = 0;

  Context* min_context_ = nullptr;
  Context* max_context_ = nullptr;
  State* found_state_ = nullptr;
  unsigned order_fall_ = 0, init_esc_ = 0, prev_success_ = 0, max_order_ = 0;
  Restoration restoration_ = Restoration::restart;
  std::int32_t run_length_ = 0, init_run_length_ = 0;

  std::uint32_t glue_count_ = 0;
  std::uint8_t* lo_unit_ = nullptr;
  std::uint8_t* hi_unit_ = nullptr;
  std::uint8_t* text_ = nullptr;
  std::uint8_t* units_start_ = nullptr;

  static constexpr unsigned kIndexes = 38;
  std::array<std::uint8_t, kIndexes> index_to_units_{};
  std::array<std::uint8_t, 128> units_to_index_{};
  std::array<std::uint32_t, kIndexes> free_list_{};
  std::array<std::uint32_t, kIndexes> stamps_{};
  std::array<std::uint8_t, 256> ns_to_bs_index_{};
  std::array<std::uint8_t, 260> ns_to_index_{};
  See dummy_see_{};
  See see_[24][32]{};
  std::uint16_t bin_summ_[25][64]{};
};

}  // namespace ziplib::ppmd
