// Reading one folder for archive name expansion (archive_spec.cpp), and how
// the system writes paths: what the expansion needs of the system, one file
// per operating system (archive_spec_folder_posix.cpp,
// archive_spec_folder_win32.cpp).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace ziplib {

// What an entry of a folder is, as far as name expansion cares.
enum class EntryKind {
  file,     // a regular file, or a link to one
  folder,   // a folder, or a link to one
  other,    // a FIFO, socket, device, dangling link or anything unreadable
  unknown,  // not told by the folder's listing (a link, say): entry_kind() looks
};

// Calls `visit` with the name and kind of each entry of `folder` other than
// "." and "..", in the order the system gives them; the name is valid during
// the call only. The kind is the one the listing itself tells, with no
// further call to the system; EntryKind::unknown where it does not. Nothing
// is opened but the folder, so a FIFO cannot block here. Sets *ec (after
// the entries read) when the folder cannot be read.
void read_folder(const std::string& folder, std::error_code* ec,
                 const std::function<void(std::string_view name, EntryKind kind)>& visit);

// What the entry `name` of `folder` is, a link followed to what it leads to
// (never opened): for the few entries whose kind matters and is unknown.
EntryKind entry_kind(const std::string& folder, const std::string& name);

// True for a character that separates the components of a path: '/' on
// POSIX; '/' and the backslash on Windows.
bool is_path_separator(char c);

// The length of the root at the start of `path`, which is not a component
// to look up: "/" on POSIX; on Windows a drive ("C:", "C:/", "C:\x"), a
// separator alone, or a share ("//server/share/", with either separator).
// 0 for a relative path.
std::size_t path_root_length(const std::string& path);

}  // namespace ziplib
