// Replacing a file so that a crash at any moment leaves either the old file
// or the complete new one, never a mixture.
//
// The new contents go to a temporary file beside the target (same folder, so
// the final rename stays on one file system and is atomic). commit() flushes
// the data to disk, gives the temporary file the target's permissions, owner,
// group and modification time, renames it over the target and flushes the
// folder, so that the rename itself survives a power cut. Until commit()
// succeeds the target is never touched; a failed or abandoned replacement
// removes its temporary file.
//
// A replacement is refused, with the reason, when it could lose something:
//   - the user may not write the target (the folder alone would let the
//     rename through, and the file would become the user's own);
//   - the target has other hard links (they would keep the old contents);
//   - owner, group or permissions cannot be given to the new file;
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

class AtomicFile : public Sink {
 public:
  // Starts replacing `target`, which must be an existing regular file, as it
  // was when it was opened for reading (`original`, from the descriptor; see
  // RandomAccessFile::identity()). The temporary file is created with O_EXCL
  // under a name with random letters, readable and writable by its owner
  // only until commit(). Returns nullptr and sets *error when the target may
  // not be replaced (see refusal()) or the file cannot be created (a
  // read-only folder).
  static std::unique_ptr<AtomicFile> begin(const std::string& target, const FileIdentity& original,
                                           std::string* error);
  // The same, with the target as it is now.
  static std::unique_ptr<AtomicFile> begin(const std::string& target, std::string* error);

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

  std::string target_;            // links resolved
  FileIdentity target_identity_;  // what it was when it was read: see commit()
  std::string temp_path_;
  int fd_ = -1;
  bool committed_ = false;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t written_ = 0;
  std::string error_;
  int signal_slot_ = -1;  // where the signal handler finds temp_path_
};

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary files of
// replacements under way before the process ends as the signal says. For
// programs; call once at start-up. (SIGKILL cannot be caught: what it leaves
// is a stray temporary file, never a damaged target.)
void remove_temporary_files_on_signals();

// The folder part of a path ("." when there is none), and the last component.
std::string folder_of(const std::string& path);
std::string base_of(const std::string& path);

}  // namespace ziplib
