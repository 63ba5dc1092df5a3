// Turning a member name from an archive into a path that stays inside the
// extraction folder.
//
// A member name is whatever bytes the program that wrote the archive put
// there, so it is treated as hostile: "/etc/passwd", "C:\AUTOEXEC.BAT",
// "..\..\x" and "a/../../x" must never reach the file system. DOS zippers
// wrote '\' as often as '/', so both separate components here (a Unix file
// name holding a backslash cannot be extracted faithfully anyway). Rather
// than "clean up" a bad name into something else, a bad name is refused with
// the reason, and the caller skips that member.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ziplib {

struct SafePath {
  bool ok = false;
  // The parts of the path in order; none is empty, "." or "..", and none
  // holds a separator or a control character.
  std::vector<std::string> components;
  // The name ended with a separator: a directory entry.
  bool is_directory = false;
  // Why the name was refused (when !ok), for a message to the user.
  std::string reason;

  // The components joined with '/'.
  std::string relative() const;
};

// Checks a member name (already converted to UTF-8) and splits it. Refused:
// an empty name, a name starting with a separator (absolute, or a network
// path "\\server\share"), a drive letter ("C:" at the start), ".."
// anywhere, empty components ("a//b"), and bytes below 0x20 or 0x7F (NUL,
// CR, LF, Ctrl-Z, ...). "." components are dropped ("./a" is "a").
SafePath make_safe_path(std::string_view name);

}  // namespace ziplib
