/*
 * Reads the block structure of an extra field. Each function makes one walk with
 * walk_extra_blocks() and takes its answer from the offset returned or from what the visitor
 * captured.
 */
#include "ziplib/container/extra_field.h"

#include <cstdio>

namespace ziplib {

std::span<const std::uint8_t> well_formed_blocks(std::span<const std::uint8_t> extra) {
  return extra.first(walk_extra_blocks(extra, [](const ExtraBlock&) { return true; }));
}

std::span<const std::uint8_t> find_extra_block(std::span<const std::uint8_t> extra,
                                               std::uint16_t id, bool* found) {
  std::span<const std::uint8_t> data;
  *found = false;
  walk_extra_blocks(extra, [&](const ExtraBlock& block) {
    if (block.id != id) return true;
    *found = true;
    // This is a view into the caller's bytes, valid only as long as they are. A block of length 0
    // also gives an empty span, so only *found tells it from a missing one.
    data = block.data;
    return false;
  });
  return data;
}

std::string extra_field_problem(std::span<const std::uint8_t> extra) {
  const std::size_t end = walk_extra_blocks(extra, [](const ExtraBlock&) { return true; });
  const std::size_t rest = extra.size() - end;
  // The visitor never stops the walk, so 4 or more bytes left mean a length that does not fit:
  // with 20 left, at most 16 can be data.
  if (rest >= 4) {  // a block whose length runs past the end
    char id[8];
    std::snprintf(id, sizeof id, "0x%04x", static_cast<unsigned>(get16(extra.data() + end)));
    return "block " + std::string(id) + " claims " + std::to_string(get16(extra.data() + end + 2)) +
           " bytes where " + std::to_string(rest - 4) + " remain";
  }
  // One nonzero byte makes the whole tail stray, zeros included: 00 00 07 counts as 3.
  for (std::size_t i = end; i < extra.size(); ++i)
    if (extra[i] != 0)
      return std::to_string(rest) + " stray byte" + (rest == 1 ? "" : "s") +
             " after the last block";
  return {};
}

}  // namespace ziplib
