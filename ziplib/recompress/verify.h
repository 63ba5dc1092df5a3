// Reading a new archive back before it replaces the original: part of
// recompress_archive() (recompress.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ziplib/common/memory_budget.h"
#include "ziplib/common/progress_count.h"
#include "ziplib/recompress/member_plan.h"

namespace ziplib {

// Reads the archive at `path` back: the same members as `plans` in the same
// order, each with the original's name, CRC-32, size, time and attributes,
// each decoding to them (or, for members copied without decoding, holding
// the very bytes that were copied). Decodes on `threads` threads within
// `budget`, adding to `progress` each member's uncompressed bytes as they
// are decoded (and what was not decoded when the member is done). Returns
// "" or what is wrong.
std::string verify_new_archive(const std::string& path, const std::vector<MemberPlan>& plans,
                               unsigned threads, MemoryBudget& budget, ProgressCount& progress);

}  // namespace ziplib
