// Replacing a file so that a crash at any moment leaves either the old file
// or the complete new one, never a mixture.
//
// The new contents go to a temporary file beside the target (same folder, so
// the final rename stays on one file system and is atomic), named
// ".NAME.RANDOM.tmp" (RANDOM: twelve random letters and digits). commit()
// flushes the data to disk, gives the temporary file the target's
// attributes and modification time and puts it in the target's place in one
// step. Until commit() succeeds the target is never touched; a failed or
// abandoned replacement removes its temporary file.
//
// POSIX (atomic_file_posix.cpp): the permissions, owner and group are given
// too, and the extended attributes, the access ACL among them
// (extended_attributes.h), read from a descriptor of the target held from
// begin() to the rename; the permission bits and the ACL then agree as they
// did. rename() replaces the target, and the folder is flushed so that the
// rename itself survives a power cut. Windows (atomic_file_win32.cpp): the
// attributes, times and access list are given, and the file is renamed over
// the target through its own handle (ReplaceFileW is no single step); the
// temporary file is marked for deletion from the moment it is made until it
// is read back, so that a process ended meanwhile, even by TerminateProcess,
// leaves none.
//
// A replacement is refused, with the reason, when it could lose something:
//   - the user may not write the target (the folder alone would let the
//     rename through, and the file would become the user's own); on
//     Windows, a read-only file too;
//   - the target has other hard links (they would keep the old contents);
//   - POSIX: owner, group or permissions cannot be given to the new file, nor
//     (unless LostAttributes::drop) one of its extended attributes or its
//     ACL (one the user may not set, such as security.* without privilege),
//     or the target is a symbolic link another user made; Windows: the target
//     is a symbolic link or junction (the replacement would replace the
//     link, not the file);
//   - the target changed since it was read: just before the rename, the name
//     must still lead to the file first seen, with the same size,
//     modification time and change time; otherwise the other version wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ziplib/io/random_access_file.h"
#include "ziplib/io/stream.h"

namespace ziplib {

// What a replacement does when the new file cannot be given an extended
// attribute or the ACL of the target (POSIX; on Windows the access list is
// always kept or the replacement refused).
enum class LostAttributes {
  refuse,  // the replacement is refused, naming the attribute and the reason
  // The new file goes without it. Without its ACL the owning group keeps
  // what the ACL's own entry for it gave (the group bits no longer hold the
  // mask), so that nobody may do more than before. Attributes that cannot
  // even be read still refuse it.
  drop,
};

class AtomicFile : public Sink {
 public:
  // Starts replacing `target`, which must be an existing regular file, as it
  // was when it was opened for reading (`original`, from the descriptor; see
  // RandomAccessFile::identity()). The temporary file is created exclusively
  // (it must not exist) under a name with random letters, readable and
  // writable by its owner only (POSIX) or not to be deleted by others while
  // it is open (Windows) until commit(). Returns nullptr and sets *error when the target may
  // not be replaced (see refusal()) or the file cannot be created (a
  // read-only folder). POSIX: the target's extended attributes are given to
  // the new file at once, so that one it cannot take refuses the
  // replacement here, before any work (`lost`), and again at commit().
  static std::unique_ptr<AtomicFile> begin(const std::string& target, const FileIdentity& original,
                                           std::string* error,
                                           LostAttributes lost = LostAttributes::refuse);
  // The same, with the target as it is now.
  static std::unique_ptr<AtomicFile> begin(const std::string& target, std::string* error,
                                           LostAttributes lost = LostAttributes::refuse);

  // Why `target`, opened as `original`, may not be replaced: "has 1 other
  // link", "you may not write to it", "changed during the run", "is a
  // symbolic link made by another user" and the like; "" when it may.
  // Changes nothing.
  static std::string refusal(const std::string& target, const FileIdentity& original);

  // Removes the temporary file unless commit() succeeded.
  ~AtomicFile() override;

  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Buffered writing; false once any write has failed (error() says why).
  bool write(const std::uint8_t* data, std::size_t size) override;

  // Writes out the buffer, so that the new contents can be read back through
  // temp_path() before commit(); false on failure.
  bool flush();

  // Bytes written so far.
  std::uint64_t size() const { return written_; }

  // Replaces the target: see the comment at the top. On failure the target is
  // unchanged, the temporary file is gone and *error says why.
  bool commit(std::string* error);

  // Gives up: removes the temporary file now. Safe to call more than once.
  void abandon();

  const std::string& temp_path() const { return temp_path_; }
  const std::string& error() const { return error_; }

 private:
  AtomicFile() = default;
  bool fail(const std::string& what);
  bool write_buffer();  // the buffer out to the file
  // "" or why the file at `real`, first seen as `original`, may not be
  // replaced now: changed, other links, not writable.
  static std::string refusal_now(const std::string& real, const FileIdentity& original);

  // What each system does (atomic_file_posix.cpp, atomic_file_win32.cpp).
  // commit() and abandon() are the system's too.
  //
  // The file a target name stands for, as the system resolves it.
  static std::string resolved(const std::string& target);
  // "" or why the name `target` itself is not to be followed (a link).
  static std::string name_refusal(const std::string& target);
  // "" or why the file at `real` (named `target` by the caller) cannot be a
  // target: "cannot read TARGET: ...", "TARGET is not a regular file".
  static std::string kind_refusal(const std::string& target, const std::string& real);
  // "" or why the user may not write the file at `real`.
  static std::string write_refusal(const std::string& real);
  enum class Created { yes, name_taken, failed };
  // Creates the temporary file `path`, which must not exist yet; *error for
  // `failed`.
  Created create_temporary(const std::string& path, std::string* error);
  // Writes all of `data` or fails (error_ set).
  bool write_out(const std::uint8_t* data, std::size_t size);
  // Makes what was written readable through temp_path() (Windows: takes
  // back the mark for deletion).
  bool make_readable();
  // Right after the temporary file is made: "" or why the replacement may
  // not go on. POSIX: opens the target (original_handle_), which must still
  // be the file first seen, and gives the temporary file its extended
  // attributes but the ACL, which waits for commit() so that the file stays
  // its owner's alone until then. Windows: nothing (the access list is
  // given at commit()).
  std::string take_attributes();

  std::string target_;            // links resolved
  FileIdentity target_identity_;  // what it was when it was read: see commit()
  std::string temp_path_;
  std::intptr_t handle_ = -1;  // the system's descriptor or handle; -1 when closed
  bool committed_ = false;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t written_ = 0;
  std::string error_;
  int signal_slot_ = -1;  // where the signal or console handler finds the temporary file
  LostAttributes lost_ = LostAttributes::refuse;
  std::intptr_t original_handle_ = -1;  // POSIX: the target, read from, open until the rename
};

// Makes the ways a program is ended remove the temporary files of
// replacements under way before the process ends as it would have. POSIX:
// every signal whose default action ends the process (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF,
// SIGXCPU, SIGXFSZ, the real-time signals, and the faults, SIGSEGV, SIGABRT
// and the like), after which the process ends by the signal; a signal that
// is ignored, or already has a handler (a sanitizer's), when this is called
// is left as it is. A file size limit (ulimit -f) does not end the process:
// the SIGXFSZ the system sends the writer itself is let go, so that the
// write fails with EFBIG and is reported like any failed write (a SIGXFSZ
// from another process ends it as above). Windows: Ctrl-C, Ctrl-Break and
// closing the console (a console control handler). For programs; call
// once at start-up. (SIGKILL and TerminateProcess cannot be caught: what
// they leave is at most a stray temporary file, never a damaged target.)
void remove_temporary_files_on_signals();

// The folder part of a path ("." when there is none), and the last
// component. Windows: a backslash and "/" both separate, and a drive ("C:") is
// part of the folder.
std::string folder_of(const std::string& path);
std::string base_of(const std::string& path);

}  // namespace ziplib
