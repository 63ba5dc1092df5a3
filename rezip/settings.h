// What rezip reads from its command line and its environment, turned into
// the values ziplib/recompress takes.
#pragma once

#include <cstdint>
#include <string>

namespace rezip {

// -m METHODS: a comma-separated list of "implode" and "deflate" (in any
// case, each at most once, none empty) into a set of ziplib's kRecompressImplode and
// kRecompressDeflate bits; false with *error set otherwise.
bool parse_methods(const std::string& text, unsigned* methods, std::string* error);

// The memory budget REZIP_MEMORY_MB gives, `text` being its value (nullptr
// when it is not set): that many mebibytes when it is a number from 1 to
// 2^40, otherwise the library's default of 512 MiB.
std::uint64_t memory_budget_from(const char* text);

// Whether REZIP_DRY_RUN, `text` being its value (nullptr when it is not
// set), makes every run a dry run: any value but none, "" and "0".
bool dry_run_from(const char* text);

// The Implode encoder's level REZIP_LEVEL gives, `text` being its value
// (nullptr when it is not set): 9 for the smallest members at about 1.7
// times the time; anything else (unset, empty, another number, not a
// number) the default, 0.
unsigned implode_level_from(const char* text);

}  // namespace rezip
