// Scratch space on disk for data too large to keep in memory: a temporary
// file beside a given file (so on the same disk as the archive, never in a
// memory-backed /tmp). It is gone when closed, or when the process dies,
// and no other program can open it: unnamed on POSIX (O_TMPFILE, or removed
// at once), shared with nobody and deleted on close on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ziplib/io/stream.h"

namespace ziplib {

class ScratchFile : public Sink {
 public:
  // A new, empty scratch file in the folder of `path`; nullptr and *error
  // when the folder takes none (read-only, full).
  static std::unique_ptr<ScratchFile> create_beside(const std::string& path, std::string* error);
  // No file, only a count of the bytes: for a run that writes no archive
  // (a dry run, a folder that cannot be written), which needs only sizes.
  // It reads back as zeros.
  static std::unique_ptr<ScratchFile> counter();

  ~ScratchFile() override;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Appends; false once a write has failed (error() says why).
  bool write(const std::uint8_t* data, std::size_t size) override;

  // Its bytes from the start, as a Source; the file must outlive it.
  class Reader : public Source {
   public:
    explicit Reader(const ScratchFile& file) : file_(file) {}
    std::size_t read(std::uint8_t* buf, std::size_t capacity) override;
    bool failed() const override { return failed_; }

   private:
    const ScratchFile& file_;
    std::uint64_t pos_ = 0;
    bool failed_ = false;
  };

  std::uint64_t size() const { return size_; }
  const std::string& error() const { return error_; }
  std::string failure() const override { return error_; }

 private:
  static constexpr std::intptr_t kNoFile = -1;
  explicit ScratchFile(std::intptr_t handle) : handle_(handle) {}

  // What each system does (scratch_file_posix.cpp, scratch_file_win32.cpp).
  // All of `data` or false with error_ set; bytes at `pos`, 0 on failure.
  bool write_out(const std::uint8_t* data, std::size_t size);
  std::size_t read_at(std::uint64_t pos, std::uint8_t* buf, std::size_t size) const;

  std::intptr_t handle_;  // the system's descriptor or handle; kNoFile for a counter
  std::uint64_t size_ = 0;
  std::string error_;
};

}  // namespace ziplib
