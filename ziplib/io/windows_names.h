// What a name must not be on Windows, as one component of an extracted path.
//
// Windows reads more into a name than the file system stores. "CON",
// "nul.txt" and "Lpt1.tar.gz" name devices in every folder (the extension
// does not help); "a:b" writes the alternate data stream "b" of the file
// "a"; a final dot or space is dropped by the Win32 path rules, so
// "notes." would become "notes" for every other program; and < > " | ? *
// are wildcards or redirection there and no file may hold them. Extraction
// refuses such names rather than changing them. The rules are plain text
// rules, so they are portable and tested on every system; only the Windows
// output files apply them (see output_name_problem in output_file.h).
#pragma once

#include <string>
#include <string_view>

namespace ziplib {

// Why `component` (UTF-8, one part of a path, no separator) cannot be a
// file or folder name on Windows, or empty when it can. Refused: the device
// names CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9 and LPT0-LPT9 (also
// with the superscript digits ¹ ² ³), case ignored, alone or before a dot
// (trailing spaces before the dot do not hide one); a ':' anywhere; the
// characters < > " | ? *; a final dot or space.
std::string windows_name_problem(std::string_view component);

}  // namespace ziplib
