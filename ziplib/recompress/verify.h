// Reading a new archive back before it replaces the original: part of
// recompress_archive() (recompress.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ziplib/common/memory_budget.h"
#include "ziplib/recompress/member_plan.h"

namespace ziplib {

// Reads the archive at `path` back: the same members as `plans` in the same
// order, each with the original's name, CRC-32, size, time and attributes,
// each decoding to them (or, for members copied without decoding, holding
// the very bytes that were copied). Decodes on `threads` threads within
// `budget`, adding each member's uncompressed size to `done_bytes`. Returns
// "" or what is wrong.
std::string verify_new_archive(const std::string& path, const std::vector<MemberPlan>& plans,
                               unsigned threads, MemoryBudget& budget,
                               std::atomic<std::uint64_t>& done_bytes);

}  // namespace ziplib
