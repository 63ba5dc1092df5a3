// The environment variable through which veldor hands the commands it runs a
// file for the short names the lister showed (ziplib/io/short_name_index.h):
// veldor puts it into their environment, pkunzip -v writes the file and rezip
// reads it. Here, below both the library and veldor, so that its name has one
// home.
#pragma once

namespace ziplib {

inline constexpr const char* kShortNameIndexVariable = "VELDOR_SHORT_NAMES";

// The file's name inside the private folder veldor makes for it.
inline constexpr const char* kShortNameIndexFile = "short-names";

}  // namespace ziplib
