// Extra fields: the blocks after a header's name that carry what the fixed
// fields have no room for (Zip64 sizes, Unix times, a Unicode name). A field
// is a sequence of blocks, each a 2-byte id, a 2-byte length and that many
// bytes. Zippers and damage leave tails that are no whole block: a length
// that runs past the end, or a few stray bytes. Every reader and the writer
// walk the blocks the same way, through walk_extra_blocks(): a damaged tail
// ends the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ziplib/container/zip_format.h"

namespace ziplib {

// One whole block: its id, its data, and where its 4-byte head starts.
struct ExtraBlock {
  std::uint16_t id = 0;
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;
};

// Calls visit(const ExtraBlock&) for each whole block in order, until it
// returns false or a block runs past the end. Returns the offset where the
// walk ended: the size of the field when every block is whole, else the
// start of the damaged tail (or of the block at which visit stopped).
template <typename Visit>
std::size_t walk_extra_blocks(std::span<const std::uint8_t> extra, Visit&& visit) {
  std::size_t pos = 0;
  while (extra.size() - pos >= 4) {
    const std::size_t length = get16(extra.data() + pos + 2);
    if (length > extra.size() - pos - 4) break;
    if (!visit(ExtraBlock{get16(extra.data() + pos), extra.subspan(pos + 4, length), pos}))
      return pos;
    pos += 4 + length;
  }
  return pos;
}

// The whole blocks from the start, up to the first that runs past the end
// (or the stray bytes after the last): what is worth writing again.
std::span<const std::uint8_t> well_formed_blocks(std::span<const std::uint8_t> extra);

// Returns the data of the first block with `id`, or an empty span with
// *found false. A damaged tail ends the search.
std::span<const std::uint8_t> find_extra_block(std::span<const std::uint8_t> extra,
                                               std::uint16_t id, bool* found);

// What is wrong with an extra field's block structure, in words ("block
// 0x1103 claims 13121 bytes where 16 remain"), or an empty string when every
// block lies inside the field. One to three zero bytes after the last block
// are alignment padding (as zipalign writes it), not damage.
std::string extra_field_problem(std::span<const std::uint8_t> extra);

}  // namespace ziplib
