// The folder of the programs that the end-to-end tests run. By default it is
// the build's own bin/ folder; TOOLS_BIN_DIR in the environment names another
// one at run time, so that the same tests check installed programs:
//   TOOLS_BIN_DIR=/usr/bin ctest --preset release -R EndToEnd
#pragma once

#include <cstdlib>
#include <string>

namespace tools_testing {

inline std::string program_folder() {
  const char* chosen = std::getenv("TOOLS_BIN_DIR");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  return TOOLS_BUILT_BIN_DIR;
}

// A program by its name: "rezip" is rezip, or rezip.exe on Windows.
inline std::string program_path(const std::string& name) {
  return program_folder() + "/" + name + TOOLS_PROGRAM_SUFFIX;
}

}  // namespace tools_testing
