// PPMd variant I, revision 1 (Dmitry Shkarin, 2002): prediction by partial
// matching over contexts of up to 16 bytes, its symbols range coded.
//
// The model. A context is the string of the last few bytes; it holds the
// symbols seen after it, each with a frequency, and a link to its suffix,
// the context one byte shorter. The root (order 0) holds all 256 bytes. A
// byte is coded in the longest context in which it was seen: each context
// tried first codes an escape, and in the next shorter one the symbols
// already ruled out are masked. A context with one symbol (a binary
// context) codes "that symbol or not" with a probability adapted per kind
// of situation (bin_summ_); an escape's weight in a masked context comes
// from secondary estimation (see_), picked by the context's size and flags.
// After each byte the model adds it to the contexts from the longest one
// down to the one it was found in, and the successor of each state (the
// context that follows "context + symbol") is created when first needed;
// until then it points into the text area, the copy of the recent input.
//
// The memory. One block: the text area grows up from its start, the units
// (12 bytes: a context, two states, or a free node) fill the rest, handed
// out from both ends of the free middle and kept on 38 free lists of blocks
// of 1 to 128 units. Free blocks are glued together when the lists run dry.
// When nothing is left, the model either restarts or cuts off the contexts
// of the highest orders, as its header said.
//
// The range decoder is Subbotin's carry-less one: 32-bit low and range,
// renormalized a byte at a time while the top byte of low is settled or the
// range falls below 2^15.
//
// Everything here reproduces the reference coder bit for bit: the layout of
// the structures inside the block matters, since free nodes are told from
// used units by the first 4 bytes of a unit.
#include "ziplib/codecs/ppmd_model.h"

#include <algorithm>
#include <cstring>

namespace ziplib::ppmd {

// One symbol of a context: 6 bytes, its successor a 32-bit reference kept
// as two halves, the lower first.
struct Model::State {
  std::uint8_t symbol;
  std::uint8_t freq;
  std::uint8_t successor[4];
};

// 12 bytes. A binary context keeps its one State in place of summ_freq and
// stats (bytes 2 to 7).
struct Model::Context {
  std::uint8_t num_stats;  // symbols - 1
  std::uint8_t flags;
  std::uint16_t summ_freq;
  std::uint32_t stats;
  std::uint32_t suffix;
};

namespace {

using State = Model::State;
using Context = Model::Context;
using See = Model::See;

static_assert(sizeof(State) == 6 && sizeof(Context) == 12);

// A free block: its first unit. Used units never start with kFreeStamp.
struct Node {
  std::uint32_t stamp;
  std::uint32_t next;
  std::uint32_t units;
};
static_assert(sizeof(Node) == 12);

constexpr std::uint32_t kUnitSize = 12;
constexpr std::uint32_t kFreeStamp = 0xFFFFFFFF;
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kBinScale = 1 << (kIntBits + kPeriodBits);
constexpr std::uint32_t kTop = 1 << 24;
constexpr std::uint32_t kBottom = 1 << 15;

// Context flags: rescaled once; a symbol >= 0x40 among its symbols; the
// symbol that led to it >= 0x40.
constexpr std::uint8_t kFlagRescaled = 1 << 2;
constexpr std::uint8_t kFlagHighSymbols = 1 << 3;
constexpr std::uint8_t kFlagPrevHigh = 1 << 4;

constexpr std::uint8_t high_flag(unsigned symbol) { return symbol >= 0x40 ? kFlagHighSymbols : 0; }
constexpr std::uint8_t prev_high_flag(unsigned symbol) {
  return symbol >= 0x40 ? kFlagPrevHigh : 0;
}

constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr std::uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                          0x64A1, 0x5ABC, 0x6632, 0x6051};

std::uint32_t successor(const State* s) {
  std::uint32_t v;
  std::memcpy(&v, s->successor, 4);
  return v;
}
void set_successor(State* s, std::uint32_t v) { std::memcpy(s->successor, &v, 4); }

State* one_state(Context* c) {
  return reinterpret_cast<State*>(reinterpret_cast<std::uint8_t*>(c) + 2);
}

Node* node_at(void* p) { return static_cast<Node*>(p); }

void copy_units(void* to, const void* from, unsigned units) {
  std::memmove(to, from, units * kUnitSize);
}

void swap_states(State* a, State* b) { std::swap(*a, *b); }

std::uint8_t* bytes(void* p) { return static_cast<std::uint8_t*>(p); }

}  // namespace

std::uint8_t ByteInput::refill() {
  std::size_t n = past_end_ ? 0 : source_.read(buffer_.data(), buffer_.size());
  if (n == 0) {
    past_end_ = true;
    return 0;
  }
  next_ = buffer_.data();
  end_ = buffer_.data() + n;
  return *next_++;
}

bool ByteInput::more_left() {
  if (next_ != end_) return true;
  if (past_end_) return false;
  std::size_t n = source_.read(buffer_.data(), buffer_.size());
  next_ = buffer_.data();
  end_ = buffer_.data() + n;
  return n != 0;
}

Model::State* Model::stats(const Context* c) const {
  return reinterpret_cast<State*>(base_ + c->stats);
}
Model::Context* Model::suffix(const Context* c) const { return ctx(c->suffix); }

Model::Model() {
  // Block sizes: 1 to 4 units by one, then by 2, by 3, and by 4 up to 128.
  unsigned k = 0;
  for (unsigned i = 0; i < kIndexes; ++i) {
    unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
    for (; step != 0; --step) units_to_index_[k++] = static_cast<std::uint8_t>(i);
    index_to_units_[i] = static_cast<std::uint8_t>(k);
  }
  ns_to_bs_index_[0] = 0;
  ns_to_bs_index_[1] = 2;
  std::fill(ns_to_bs_index_.begin() + 2, ns_to_bs_index_.begin() + 11, 4);
  std::fill(ns_to_bs_index_.begin() + 11, ns_to_bs_index_.end(), 6);
  // Symbol counts to classes: 0 to 4 each its own, then runs of 1, 2, 3, ...
  unsigned i = 0;
  for (; i < 5; ++i) ns_to_index_[i] = static_cast<std::uint8_t>(i);
  for (unsigned m = i, run = 1; i < ns_to_index_.size(); ++i) {
    ns_to_index_[i] = static_cast<std::uint8_t>(m);
    if (--run == 0) run = ++m - 4;
  }
}

Model::~Model() = default;

bool Model::allocate(std::uint32_t bytes) {
  if (!memory_.allocate(bytes)) return false;
  base_ = memory_.data();
  size_ = bytes;
  return true;
}

// ---- The range decoder ----

namespace {

// The frequencies of the n symbols from s that are not masked: in pairs, two
// sums at a time.
std::uint32_t unmasked_sum(const State* s, unsigned n, const std::array<std::uint8_t, 256>& mask) {
  std::uint32_t a = 0, b = 0;
  if (n & 1) {
    a = s->freq & mask[s->symbol];
    ++s;
  }
  for (n >>= 1; n != 0; --n, s += 2) {
    a += s[0].freq & mask[s[0].symbol];
    b += s[1].freq & mask[s[1].symbol];
  }
  return a + b;
}

}  // namespace

void Model::normalize() {
  if ((low_ ^ (low_ + range_)) >= kTop && range_ >= kBottom) return;
  normalize_bytes();
}

void Model::normalize_bytes() {
  for (;;) {
    if ((low_ ^ (low_ + range_)) >= kTop) {
      if (range_ >= kBottom) return;
      range_ = (0 - low_) & (kBottom - 1);
    }
    code_ = (code_ << 8) | in_->next();
    range_ <<= 8;
    low_ <<= 8;
  }
}

std::uint32_t Model::threshold(std::uint32_t total) {
  range_ /= total;
  return code_ / range_;
}

void Model::take(std::uint32_t start, std::uint32_t size) {
  start *= range_;
  low_ += start;
  code_ -= start;
  range_ *= size;
}

// ---- The sub-allocator ----

void Model::insert_node(void* p, unsigned index) {
  Node* node = node_at(p);
  node->stamp = kFreeStamp;
  node->next = free_list_[index];
  node->units = index_to_units(index);
  free_list_[index] = ref(node);
  ++stamps_[index];
}

void* Model::remove_node(unsigned index) {
  Node* node = node_at(base_ + free_list_[index]);
  free_list_[index] = node->next;
  --stamps_[index];
  return node;
}

// Keeps the first index_to_units(new_index) units of a free block and puts
// the rest on the free lists (a size between two list sizes in two pieces).
void Model::split_block(void* block, unsigned old_index, unsigned new_index) {
  unsigned rest = index_to_units(old_index) - index_to_units(new_index);
  std::uint8_t* p = bytes(block) + index_to_units(new_index) * kUnitSize;
  unsigned i = units_to_index(rest);
  if (index_to_units(i) != rest) {
    unsigned k = index_to_units(--i);
    insert_node(p + k * kUnitSize, rest - k - 1);
  }
  insert_node(p, i);
}

// Joins every free block with the free blocks right after it, then deals
// the joined blocks out to the lists again.
void Model::glue_free_blocks() {
  glue_count_ = 1 << 13;
  stamps_.fill(0);
  // The gap between the two ends of the free middle is not a block: a
  // stamp of 0 at its start stops a join there.
  if (lo_unit_ != hi_unit_) node_at(lo_unit_)->stamp = 0;

  std::uint32_t head = 0;
  std::uint32_t* link = &head;
  for (unsigned i = 0; i < kIndexes; ++i) {
    std::uint32_t next = free_list_[i];
    free_list_[i] = 0;
    while (next != 0) {
      Node* node = node_at(base_ + next);
      std::uint32_t units = node->units;
      *link = next;
      next = node->next;
      if (units == 0) continue;  // joined to a block before it
      link = &node->next;
      for (Node* after; (after = node + units)->stamp == kFreeStamp;) {
        units += after->units;
        after->units = 0;
        node->units = units;
      }
    }
  }
  *link = 0;

  while (head != 0) {
    Node* node = node_at(base_ + head);
    std::uint32_t units = node->units;
    head = node->next;
    if (units == 0) continue;
    for (; units > 128; units -= 128, node += 128) insert_node(node, kIndexes - 1);
    unsigned i = units_to_index(units);
    if (index_to_units(i) != units) {
      unsigned k = index_to_units(--i);
      insert_node(node + k, units - k - 1);
    }
    insert_node(node, i);
  }
}

// When neither the list nor the free middle has the block: glue (now and
// then), split a larger free block, or take it from the top of the text
// area.
void* Model::alloc_units_rare(unsigned index) {
  if (glue_count_ == 0) {
    glue_free_blocks();
    if (free_list_[index] != 0) return remove_node(index);
  }
  unsigned i = index;
  do {
    if (++i == kIndexes) {
      std::uint32_t need = index_to_units(index) * kUnitSize;
      --glue_count_;
      if (static_cast<std::uint32_t>(units_start_ - text_) > need) {
        units_start_ -= need;
        return units_start_;
      }
      return nullptr;
    }
  } while (free_list_[i] == 0);
  void* block = remove_node(i);
  split_block(block, i, index);
  return block;
}

void* Model::alloc_units(unsigned index) {
  if (free_list_[index] != 0) return remove_node(index);
  std::uint32_t need = index_to_units(index) * kUnitSize;
  if (static_cast<std::uint32_t>(hi_unit_ - lo_unit_) >= need) {
    std::uint8_t* block = lo_unit_;
    lo_unit_ += need;
    return block;
  }
  return alloc_units_rare(index);
}

void* Model::shrink_units(void* old_block, unsigned old_units, unsigned new_units) {
  unsigned i0 = units_to_index(old_units);
  unsigned i1 = units_to_index(new_units);
  if (i0 == i1) return old_block;
  if (free_list_[i1] != 0) {
    void* block = remove_node(i1);
    copy_units(block, old_block, new_units);
    insert_node(old_block, i0);
    return block;
  }
  split_block(old_block, i0, i1);
  return old_block;
}

void Model::free_units(void* block, unsigned units) { insert_node(block, units_to_index(units)); }

// A unit at the foot of the units goes back to the text area.
void Model::special_free_unit(void* block) {
  if (bytes(block) != units_start_)
    insert_node(block, 0);
  else
    units_start_ += kUnitSize;
}

// Gives the free blocks at the foot of the units back to the text area.
void Model::expand_text_area() {
  std::array<std::uint32_t, kIndexes> count{};
  if (lo_unit_ != hi_unit_) node_at(lo_unit_)->stamp = 0;
  Node* node = node_at(units_start_);
  while (node->stamp == kFreeStamp) {
    std::uint32_t units = node->units;
    node->stamp = 0;
    ++count[units_to_index(units)];
    node += units;
  }
  units_start_ = reinterpret_cast<std::uint8_t*>(node);

  // Those blocks, marked with stamp 0, leave their lists.
  for (unsigned i = 0; i < kIndexes; ++i) {
    std::uint32_t left = count[i];
    if (left == 0) continue;
    stamps_[i] -= left;
    std::uint32_t* link = &free_list_[i];
    std::uint32_t next = *link;
    for (;;) {
      Node* n = node_at(base_ + next);
      next = n->next;
      if (n->stamp != 0) {
        link = &n->next;
        continue;
      }
      *link = next;
      if (--left == 0) break;
    }
  }
}

std::uint32_t Model::used_memory() const {
  std::uint32_t free_units = 0;
  for (unsigned i = 0; i < kIndexes; ++i) free_units += stamps_[i] * index_to_units(i);
  return size_ - static_cast<std::uint32_t>(hi_unit_ - lo_unit_) -
         static_cast<std::uint32_t>(units_start_ - text_) - free_units * kUnitSize;
}

// ---- The model ----

void Model::restart() {
  free_list_.fill(0);
  stamps_.fill(0);
  text_ = base_;
  hi_unit_ = text_ + size_;
  lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glue_count_ = 0;

  order_fall_ = max_order_;
  run_length_ = init_run_length_ = -static_cast<std::int32_t>(std::min(max_order_, 12u)) - 1;
  prev_success_ = 0;

  hi_unit_ -= kUnitSize;
  Context* root = reinterpret_cast<Context*>(hi_unit_);
  State* s = reinterpret_cast<State*>(lo_unit_);
  lo_unit_ += 128 * kUnitSize;
  max_context_ = min_context_ = root;
  found_state_ = s;
  root->flags = 0;
  root->num_stats = 255;
  root->summ_freq = 257;
  root->stats = ref(s);
  root->suffix = 0;
  for (unsigned i = 0; i < 256; ++i, ++s) {
    s->symbol = static_cast<std::uint8_t>(i);
    s->freq = 1;
    set_successor(s, 0);
  }

  for (unsigned i = 0, m = 0; m < 25; ++m) {
    while (ns_to_index_[i] == m) ++i;
    for (unsigned k = 0; k < 8; ++k) {
      auto value = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 1));
      for (unsigned r = 0; r < 64; r += 8) bin_summ_[m][k + r] = value;
    }
  }
  for (unsigned i = 0, m = 0; m < 24; ++m) {
    while (ns_to_index_[i + 3] == m + 3) ++i;
    auto summ = static_cast<std::uint16_t>((2 * i + 5) << (kPeriodBits - 4));
    for (See& see : see_[m]) see = {summ, kPeriodBits - 4, 7};
  }
  dummy_see_ = {0, kPeriodBits, 64};
}

bool Model::start(ByteInput& in, unsigned max_order, Restoration restoration) {
  in_ = &in;
  code_ = 0;
  range_ = 0xFFFFFFFF;
  low_ = 0;
  for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | in.next();
  max_order_ = max_order;
  restoration_ = restoration;
  restart();
  return code_ < 0xFFFFFFFF;
}

// After symbols left a context: its blocks shrunk to fit, the frequencies
// halved when `scale`, and its flags taken again from what is left.
void Model::refresh(Context* c, unsigned old_units, unsigned scale) {
  unsigned i = c->num_stats;
  State* s = static_cast<State*>(shrink_units(stats(c), old_units, (i + 2) >> 1));
  c->stats = ref(s);
  scale |= c->summ_freq >= (1u << 15);
  std::uint8_t high = high_flag(s->symbol);
  unsigned esc_freq = c->summ_freq - s->freq;
  unsigned freq = (s->freq + scale) >> scale;
  unsigned sum_freq = freq;
  s->freq = static_cast<std::uint8_t>(freq);
  do {
    ++s;
    esc_freq -= s->freq;
    freq = (s->freq + scale) >> scale;
    sum_freq += freq;
    s->freq = static_cast<std::uint8_t>(freq);
    high |= high_flag(s->symbol);
  } while (--i);
  c->summ_freq = static_cast<std::uint16_t>(sum_freq + ((esc_freq + scale) >> scale));
  c->flags = static_cast<std::uint8_t>((c->flags & (kFlagPrevHigh + kFlagRescaled * scale)) + high);
}

// Cut-off after the memory ran full: successors beyond the highest order
// and those still in the text area go; a context left with none goes too
// (above order 9). Blocks near the foot of the units move up, so that the
// text area can grow back.
std::uint32_t Model::cut_off(Context* c, unsigned order) {
  int ns = c->num_stats;
  if (ns == 0) {
    State* s = one_state(c);
    std::uint32_t next = successor(s);
    if (base_ + next >= units_start_) {
      next = order < max_order_ ? cut_off(ctx(next), order + 1) : 0;
      set_successor(s, next);
      if (next != 0 || order <= 9) return ref(c);
    }
    special_free_unit(c);
    return 0;
  }

  unsigned units = (static_cast<unsigned>(ns) + 2) >> 1;
  State* first = stats(c);
  unsigned index = units_to_index(units);
  if (static_cast<std::uint32_t>(bytes(first) - units_start_) <= (1 << 14) &&
      c->stats <= free_list_[index]) {
    void* moved = remove_node(index);
    c->stats = ref(moved);
    copy_units(moved, first, units);
    if (bytes(first) != units_start_)
      insert_node(first, index);
    else
      units_start_ += index_to_units(index) * kUnitSize;
    first = static_cast<State*>(moved);
  }

  for (State* s = first + ns; s >= first; --s) {
    std::uint32_t next = successor(s);
    if (base_ + next < units_start_) {
      State* last = first + ns--;
      if (order != 0) {
        if (s != last) *s = *last;
      } else {
        swap_states(s, last);
        set_successor(last, 0);
      }
    } else {
      set_successor(s, order < max_order_ ? cut_off(ctx(next), order + 1) : 0);
    }
  }

  if (ns != c->num_stats && order != 0) {
    if (ns < 0) {
      free_units(first, units);
      special_free_unit(c);
      return 0;
    }
    c->num_stats = static_cast<std::uint8_t>(ns);
    if (ns == 0) {
      std::uint8_t symbol = first->symbol;
      c->flags = static_cast<std::uint8_t>((c->flags & kFlagPrevHigh) + high_flag(symbol));
      State* only = one_state(c);
      only->symbol = symbol;
      only->freq = static_cast<std::uint8_t>((first->freq + 11u) >> 3);
      std::memcpy(only->successor, first->successor, 4);
      free_units(first, units);
    } else {
      refresh(c, units, c->summ_freq > 16u * static_cast<unsigned>(ns));
    }
  }
  return ref(c);
}

// The memory ran full while the contexts from max_context_ down to
// `failed_at` were being given the new symbol: they lose it again, the
// shorter ones down to min_context_ see their escapes weigh more, and then
// the model restarts or is cut off.
void Model::restore(Context* failed_at) {
  text_ = base_;
  Context* c = max_context_;
  for (; c != failed_at; c = suffix(c)) {
    if (--c->num_stats == 0) {
      State* s = stats(c);
      c->flags = static_cast<std::uint8_t>((c->flags & kFlagPrevHigh) + high_flag(s->symbol));
      State* only = one_state(c);
      only->symbol = s->symbol;
      only->freq = static_cast<std::uint8_t>((s->freq + 11u) >> 3);
      std::memcpy(only->successor, s->successor, 4);
      special_free_unit(s);
    } else {
      refresh(c, (c->num_stats + 3u) >> 1, 0);
    }
  }
  for (; c != min_context_; c = suffix(c)) {
    if (c->num_stats == 0) {
      State* only = one_state(c);
      only->freq = static_cast<std::uint8_t>((only->freq + 1u) >> 1);
    } else if ((c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + 4)) >
               128 + 4u * c->num_stats) {
      refresh(c, (c->num_stats + 2u) >> 1, 1);
    }
  }

  if (restoration_ == Restoration::restart || used_memory() < (size_ >> 1)) {
    restart();
  } else {
    while (max_context_->suffix != 0) max_context_ = suffix(max_context_);
    do {
      cut_off(max_context_, 0);
      expand_text_area();
    } while (used_memory() > 3 * (size_ >> 2));
    glue_count_ = 0;
    order_fall_ = max_order_;
  }
  min_context_ = max_context_;
}

// Creates the successor contexts of found_state_ along the suffixes of
// `c`: binary contexts holding the symbol that followed in the text. With
// `skip` the found state itself already has one; `first`, when given, is
// the state of the symbol in c's suffix.
Model::Context* Model::create_successors(bool skip, State* first, Context* c) {
  const std::uint32_t up_branch = successor(found_state_);
  State* pending[kMaxOrder + 1];
  unsigned count = 0;
  if (!skip) pending[count++] = found_state_;

  const std::uint8_t symbol = found_state_->symbol;
  while (c->suffix != 0) {
    c = suffix(c);
    State* s;
    if (first != nullptr) {
      s = first;
      first = nullptr;
    } else if (c->num_stats != 0) {
      for (s = stats(c); s->symbol != symbol; ++s) {
      }
      if (s->freq < kMaxFreq - 9) {
        ++s->freq;
        ++c->summ_freq;
      }
    } else {
      s = one_state(c);
      s->freq = static_cast<std::uint8_t>(s->freq + (suffix(c)->num_stats == 0 && s->freq < 24));
    }
    std::uint32_t next = successor(s);
    if (next != up_branch) {
      c = ctx(next);
      if (count == 0) return c;
      break;
    }
    pending[count++] = s;
  }

  const std::uint8_t new_symbol = base_[up_branch];
  const std::uint8_t flags = prev_high_flag(symbol) + high_flag(new_symbol);
  std::uint8_t new_freq;
  if (c->num_stats == 0) {
    new_freq = one_state(c)->freq;
  } else {
    State* s = stats(c);
    while (s->symbol != new_symbol) ++s;
    std::uint32_t cf = s->freq - 1u;
    std::uint32_t s0 = c->summ_freq - c->num_stats - cf;
    new_freq = static_cast<std::uint8_t>(
        1 + (2 * cf <= s0 ? (5 * cf > s0 ? 1 : 0) : (cf + 2 * s0 - 3) / s0));
  }

  do {
    Context* c1;
    if (hi_unit_ != lo_unit_) {
      hi_unit_ -= kUnitSize;
      c1 = reinterpret_cast<Context*>(hi_unit_);
    } else if (free_list_[0] != 0) {
      c1 = static_cast<Context*>(remove_node(0));
    } else {
      c1 = static_cast<Context*>(alloc_units_rare(0));
      if (c1 == nullptr) return nullptr;
    }
    c1->flags = flags;
    c1->num_stats = 0;
    State* only = one_state(c1);
    only->symbol = new_symbol;
    only->freq = new_freq;
    set_successor(only, up_branch + 1);
    c1->suffix = ref(c);
    set_successor(pending[--count], ref(c1));
    c = c1;
  } while (count != 0);
  return c;
}

// The found symbol had no successor: the suffixes are walked down to one
// whose state has one, each state on the way pointed at the text.
Model::Context* Model::reduce_order(State* first, Context* c) {
  State* s = nullptr;
  Context* start = c;
  const std::uint32_t up_branch = ref(text_);
  const std::uint8_t symbol = found_state_->symbol;
  set_successor(found_state_, up_branch);
  ++order_fall_;
  for (;;) {
    if (first != nullptr) {
      c = suffix(c);
      s = first;
      first = nullptr;
    } else {
      if (c->suffix == 0) return c;
      c = suffix(c);
      if (c->num_stats != 0) {
        for (s = stats(c); s->symbol != symbol; ++s) {
        }
        if (s->freq < kMaxFreq - 9) {
          s->freq = static_cast<std::uint8_t>(s->freq + 2);
          c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + 2);
        }
      } else {
        s = one_state(c);
        s->freq = static_cast<std::uint8_t>(s->freq + (s->freq < 32));
      }
    }
    if (successor(s) != 0) break;
    set_successor(s, up_branch);
    ++order_fall_;
  }

  if (successor(s) <= up_branch) {
    State* found = found_state_;
    found_state_ = s;
    Context* created = create_successors(false, nullptr, c);
    set_successor(s, created == nullptr ? 0 : ref(created));
    found_state_ = found;
  }
  std::uint32_t next = successor(s);
  if (order_fall_ == 1 && start == max_context_) {
    set_successor(found_state_, next);
    --text_;
  }
  return next == 0 ? nullptr : ctx(next);
}

void Model::update_model() {
  std::uint32_t min_successor = successor(found_state_);
  const unsigned found_freq = found_state_->freq;
  const std::uint8_t found_symbol = found_state_->symbol;
  State* in_suffix = nullptr;

  if (found_freq < kMaxFreq / 4 && min_context_->suffix != 0) {
    // The symbol gains in the suffix too.
    Context* c = suffix(min_context_);
    if (c->num_stats == 0) {
      in_suffix = one_state(c);
      if (in_suffix->freq < 32) ++in_suffix->freq;
    } else {
      State* s = stats(c);
      if (s->symbol != found_symbol) {
        do ++s;
        while (s->symbol != found_symbol);
        if (s[0].freq >= s[-1].freq) {
          swap_states(&s[0], &s[-1]);
          --s;
        }
      }
      if (s->freq < kMaxFreq - 9) {
        s->freq = static_cast<std::uint8_t>(s->freq + 2);
        c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + 2);
      }
      in_suffix = s;
    }
  }

  Context* c = max_context_;
  if (order_fall_ == 0 && min_successor != 0) {
    Context* created = create_successors(true, in_suffix, min_context_);
    if (created == nullptr) {
      set_successor(found_state_, 0);
      restore(c);
      return;
    }
    set_successor(found_state_, ref(created));
    min_context_ = max_context_ = created;
    return;
  }

  *text_++ = found_symbol;
  if (text_ >= units_start_) {
    restore(c);
    return;
  }
  std::uint32_t max_successor = ref(text_);

  if (min_successor == 0) {
    Context* reduced = reduce_order(in_suffix, min_context_);
    if (reduced == nullptr) {
      restore(c);
      return;
    }
    min_successor = ref(reduced);
  } else if (base_ + min_successor < units_start_) {
    Context* created = create_successors(false, in_suffix, min_context_);
    if (created == nullptr) {
      restore(c);
      return;
    }
    min_successor = ref(created);
  }

  if (--order_fall_ == 0) {
    max_successor = min_successor;
    text_ -= max_context_ != min_context_;
  }

  // The symbol is added to each context longer than the one it was found in.
  const std::uint8_t flag = high_flag(found_symbol);
  const unsigned ns = min_context_->num_stats;
  const unsigned s0 = min_context_->summ_freq - ns - found_freq;
  for (; c != min_context_; c = suffix(c)) {
    unsigned ns1 = c->num_stats;
    std::uint32_t sum;
    if (ns1 != 0) {
      if ((ns1 & 1) != 0) {
        // The states fill their units: one more.
        unsigned old_units = (ns1 + 1) >> 1;
        unsigned i = units_to_index(old_units);
        if (i != units_to_index(old_units + 1)) {
          void* grown = alloc_units(i + 1);
          if (grown == nullptr) {
            restore(c);
            return;
          }
          void* old_block = stats(c);
          copy_units(grown, old_block, old_units);
          insert_node(old_block, i);
          c->stats = ref(grown);
        }
      }
      sum = c->summ_freq;
      sum += 3 * ns1 + 1 < ns;
    } else {
      State* s = static_cast<State*>(alloc_units(0));
      if (s == nullptr) {
        restore(c);
        return;
      }
      State* only = one_state(c);
      unsigned freq = only->freq;
      s->symbol = only->symbol;
      std::memcpy(s->successor, only->successor, 4);
      c->stats = ref(s);
      freq = freq < kMaxFreq / 4 - 1 ? freq << 1 : kMaxFreq - 4;
      s->freq = static_cast<std::uint8_t>(freq);
      sum = freq + init_esc_ + (ns > 2);
    }

    State* s = stats(c) + ns1 + 1;
    std::uint32_t cf = 2 * (sum + 6) * found_freq;
    std::uint32_t sf = s0 + sum;
    s->symbol = found_symbol;
    c->num_stats = static_cast<std::uint8_t>(ns1 + 1);
    set_successor(s, max_successor);
    c->flags |= flag;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      sum += 4;
    } else {
      cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
      sum += cf;
    }
    c->summ_freq = static_cast<std::uint16_t>(sum);
    s->freq = static_cast<std::uint8_t>(cf);
  }
  max_context_ = min_context_ = ctx(min_successor);
}

// A frequency passed kMaxFreq: the context's frequencies are halved, kept
// sorted, and the symbols that reach 0 leave.
void Model::rescale() {
  Context* mc = min_context_;
  State* first = stats(mc);
  State* s = found_state_;
  if (s != first) {
    State found = *s;
    for (; s != first; --s) s[0] = s[-1];
    *s = found;
  }

  unsigned esc_freq = mc->summ_freq - s->freq;
  const unsigned adder = order_fall_ != 0;
  unsigned sum_freq = (s->freq + 4 + adder) >> 1;
  s->freq = static_cast<std::uint8_t>(sum_freq);
  unsigned i = mc->num_stats;
  do {
    ++s;
    unsigned freq = s->freq;
    esc_freq -= freq;
    freq = (freq + adder) >> 1;
    sum_freq += freq;
    s->freq = static_cast<std::uint8_t>(freq);
    if (freq > s[-1].freq) {
      State moved = *s;
      State* to = s;
      do {
        to[0] = to[-1];
      } while (--to != first && freq > to[-1].freq);
      *to = moved;
    }
  } while (--i);

  if (s->freq == 0) {
    unsigned zeros = 0;
    do ++zeros;
    while ((--s)->freq == 0);
    esc_freq += zeros;
    unsigned old_stats = mc->num_stats;
    unsigned new_stats = old_stats - zeros;
    mc->num_stats = static_cast<std::uint8_t>(new_stats);
    unsigned old_units = (old_stats + 2) >> 1;
    if (new_stats == 0) {
      unsigned freq = std::min((2 * first->freq + esc_freq - 1) / esc_freq, kMaxFreq / 3);
      mc->flags = static_cast<std::uint8_t>((mc->flags & kFlagPrevHigh) + high_flag(first->symbol));
      State* only = one_state(mc);
      *only = *first;
      only->freq = static_cast<std::uint8_t>(freq);
      found_state_ = only;
      insert_node(first, units_to_index(old_units));
      return;
    }
    unsigned new_units = (new_stats + 2) >> 1;
    if (old_units != new_units) mc->stats = ref(shrink_units(first, old_units, new_units));
  }
  mc->summ_freq = static_cast<std::uint16_t>(sum_freq + esc_freq - (esc_freq >> 1));
  mc->flags |= kFlagRescaled;
  found_state_ = stats(mc);
}

// The escape's frequency in a context with masked symbols, from the SEE
// cell that suits it; that cell adapts afterwards.
See* Model::make_esc_freq(unsigned masked, std::uint32_t* esc_freq) {
  const Context* mc = min_context_;
  const unsigned ns = mc->num_stats;
  if (ns == 0xFF) {
    *esc_freq = 1;
    return &dummy_see_;
  }
  See* see = see_[ns_to_index_[ns + 2] - 3] + (mc->summ_freq > 11 * (ns + 1)) +
             2 * (2 * ns < suffix(mc)->num_stats + masked) + mc->flags;
  unsigned summ = see->summ;
  unsigned r = summ >> see->shift;
  see->summ = static_cast<std::uint16_t>(summ - r);
  *esc_freq = r + (r == 0);
  return see;
}

void Model::next_context() {
  Context* c = ctx(successor(found_state_));
  if (order_fall_ == 0 && reinterpret_cast<std::uint8_t*>(c) >= units_start_)
    max_context_ = min_context_ = c;
  else
    update_model();
}

// The first symbol of a context with several was decoded.
void Model::update_first() {
  State* s = found_state_;
  Context* mc = min_context_;
  unsigned freq = s->freq;
  const unsigned summ = mc->summ_freq;
  prev_success_ = 2 * freq >= summ;
  run_length_ += static_cast<std::int32_t>(prev_success_);
  mc->summ_freq = static_cast<std::uint16_t>(summ + 4);
  freq += 4;
  s->freq = static_cast<std::uint8_t>(freq);
  if (freq > kMaxFreq) rescale();
  next_context();
}

// Another symbol of the first context tried.
void Model::update_found() {
  State* s = found_state_;
  unsigned freq = s->freq + 4u;
  min_context_->summ_freq = static_cast<std::uint16_t>(min_context_->summ_freq + 4);
  s->freq = static_cast<std::uint8_t>(freq);
  if (freq > s[-1].freq) {
    swap_states(s, &s[-1]);
    found_state_ = --s;
    if (freq > kMaxFreq) rescale();
  }
  next_context();
}

// A symbol found after escapes.
void Model::update_after_escape() {
  State* s = found_state_;
  unsigned freq = s->freq + 4u;
  run_length_ = init_run_length_;
  min_context_->summ_freq = static_cast<std::uint16_t>(min_context_->summ_freq + 4);
  s->freq = static_cast<std::uint8_t>(freq);
  if (freq > kMaxFreq) rescale();
  update_model();
}

// After an escape: the shorter contexts, each with the symbols of the
// longer ones masked, until one codes the symbol or the root escapes (the
// end mark).
int Model::decode_in_masked(std::array<std::uint8_t, 256>& mask) {
  for (;;) {
    normalize();
    Context* mc = min_context_;
    const unsigned masked = mc->num_stats;
    do {
      ++order_fall_;
      if (mc->suffix == 0) return kEndMark;
      mc = suffix(mc);
    } while (mc->num_stats == masked);
    min_context_ = mc;

    State* const first = stats(mc);
    State* const end = first + mc->num_stats + 1;
    const std::uint32_t hi_count = unmasked_sum(first, mc->num_stats + 1u, mask);

    std::uint32_t freq_sum;
    See* see = make_esc_freq(masked, &freq_sum);
    freq_sum += hi_count;
    const std::uint32_t total = std::min(freq_sum, range_);
    std::uint32_t count = threshold(total);

    if (count < hi_count) {
      State* s = first;
      std::uint32_t below = 0;
      for (;; ++s) {
        std::uint32_t f = s->freq & mask[s->symbol];
        if (count < below + f) break;
        below += f;
      }
      take(below, s->freq);
      normalize();
      if (see->shift < kPeriodBits && --see->count == 0) {
        see->summ = static_cast<std::uint16_t>(see->summ << 1);
        see->count = static_cast<std::uint8_t>(3 << see->shift++);
      }
      found_state_ = s;
      const std::uint8_t symbol = s->symbol;
      update_after_escape();
      return symbol;
    }
    if (count >= total) return kBadData;
    take(hi_count, total - hi_count);
    see->summ = static_cast<std::uint16_t>(see->summ + freq_sum);
    for (const State* s = first; s != end; ++s) mask[s->symbol] = 0;
  }
}

inline int Model::decode_symbol() {
  std::array<std::uint8_t, 256> mask;
  Context* mc = min_context_;
  if (mc->num_stats != 0) {
    State* s = stats(mc);
    // The context after the likeliest symbol is fetched while the range
    // decoder divides.
    __builtin_prefetch(base_ + successor(s));
    const std::uint32_t total = std::min<std::uint32_t>(mc->summ_freq, range_);
    std::uint32_t count = threshold(total);
    if (count < s->freq) {
      take(0, s->freq);
      normalize();
      found_state_ = s;
      const std::uint8_t symbol = s->symbol;
      update_first();
      return symbol;
    }
    prev_success_ = 0;
    std::uint32_t below = s->freq;
    for (unsigned i = mc->num_stats; i != 0; --i) {
      ++s;
      if (count < below + s->freq) {
        take(below, s->freq);
        normalize();
        found_state_ = s;
        const std::uint8_t symbol = s->symbol;
        update_found();
        return symbol;
      }
      below += s->freq;
    }
    if (count >= total) return kBadData;
    take(below, total - below);
    mask.fill(0xFF);
    for (const State* t = stats(mc); t <= s; ++t) mask[t->symbol] = 0;
  } else {
    State* s = one_state(mc);
    // As above: the context after its one symbol, while the bit is decoded.
    __builtin_prefetch(base_ + successor(s));
    std::uint16_t* prob =
        &bin_summ_[ns_to_index_[s->freq - 1u]][prev_success_ + ((run_length_ >> 26) & 0x20) +
                                               ns_to_bs_index_[suffix(mc)->num_stats] + mc->flags];
    std::uint32_t p = *prob;
    const std::uint32_t size0 = (range_ >> 14) * p;
    p -= (p + (1 << (kPeriodBits - 2))) >> kPeriodBits;
    if (code_ < size0) {
      *prob = static_cast<std::uint16_t>(p + (1 << kIntBits));
      range_ = size0;
      normalize();
      const unsigned freq = s->freq;
      const std::uint8_t symbol = s->symbol;
      Context* next = ctx(successor(s));
      found_state_ = s;
      prev_success_ = 1;
      ++run_length_;
      s->freq = static_cast<std::uint8_t>(freq + (freq < 196));
      if (order_fall_ == 0 && reinterpret_cast<std::uint8_t*>(next) >= units_start_)
        max_context_ = min_context_ = next;
      else
        update_model();
      return symbol;
    }
    *prob = static_cast<std::uint16_t>(p);
    init_esc_ = kExpEscape[p >> 10];
    low_ += size0;
    code_ -= size0;
    range_ = (range_ & ~(kBinScale - 1)) - size0;
    mask.fill(0xFF);
    mask[s->symbol] = 0;
    prev_success_ = 0;
  }
  return decode_in_masked(mask);
}

int Model::decode() { return decode_symbol(); }

std::size_t Model::decode_run(std::uint8_t* out, std::size_t n, int* stop) {
  *stop = 0;
  for (std::size_t done = 0; done != n; ++done) {
    const int symbol = decode_symbol();
    if (symbol < 0) [[unlikely]] {
      *stop = symbol;
      return done;
    }
    out[done] = static_cast<std::uint8_t>(symbol);
  }
  return n;
}

}  // namespace ziplib::ppmd
