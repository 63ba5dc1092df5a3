// The names of temporary files made beside a file they are to replace (a
// recompressed archive, an extracted file written over an existing one):
// ".NAME.RANDOM.tmp". RANDOM is twelve letters and digits from the system's
// random source, so that nobody can guess the name in advance and plant a
// link or a file there; the file is still created exclusively, and another
// name is drawn when one is taken. NAME is the file's own name, cut to at
// most 100 bytes (never inside a UTF-8 character) so that the whole stays
// within any file system's limit. Hidden on POSIX, never ending in .zip.
#pragma once

#include <string>

namespace ziplib {

// Twelve letters and digits from the system's random source
// (temporary_name_posix.cpp, temporary_name_win32.cpp).
std::string random_letters();

// ".NAME.RANDOM.tmp" for `name`, one component; a new RANDOM on each call.
std::string temporary_name_beside(const std::string& name);

}  // namespace ziplib
