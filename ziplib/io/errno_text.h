// The system's reasons (errno) as the io layer's POSIX files put them into
// messages.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace ziplib {

inline std::string errno_text(int err) { return std::strerror(err); }

}  // namespace ziplib
