// The command tail: the words the user typed after the program's name,
// joined with single spaces, with leading spaces skipped, cut at the first
// CR or NUL, and the letters a to z in capitals. Every call reads the
// arguments afresh, so two calls give the same text.
#ifndef VELDOR_SERVICES_COMMAND_TAIL_H
#define VELDOR_SERVICES_COMMAND_TAIL_H

#include <string>
#include <string_view>

namespace veldor {

struct Runtime;

// The normalisation on its own, over the raw tail.
std::string normalise_tail(std::string_view raw);

std::string command_tail(Runtime& rt);

}  // namespace veldor

#endif
