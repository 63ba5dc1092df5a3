/*
 * Counts the bytes of a scratch file and hands them out again in order, leaving the transfer
 * itself to write_out() and read_at(), which a counter skips.
 */
#include "ziplib/io/scratch_file.h"

#include <algorithm>

namespace ziplib {

std::unique_ptr<ScratchFile> ScratchFile::counter() {
  return std::unique_ptr<ScratchFile>(new ScratchFile(kNoFile));
}

bool ScratchFile::write(const std::uint8_t* data, std::size_t size) {
  if (!error_.empty()) return false;
  if (handle_ != kNoFile && !write_out(data, size)) return false;
  // Grows only once the whole piece is out: the Windows write_out() takes size_ as its append
  // offset.
  size_ += size;
  return true;
}

std::size_t ScratchFile::Reader::read(std::uint8_t* buf, std::size_t capacity) {
  if (failed_ || pos_ >= file_.size_) return 0;
  std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(capacity, file_.size_ - pos_));
  std::size_t n = want;
  if (file_.handle_ == kNoFile)
    std::fill_n(buf, want, std::uint8_t{0});
  else
    n = file_.read_at(pos_, buf, want);
  // Bytes remain before size_, so zero here means a failed read, not the end.
  if (n == 0) {
    failed_ = true;
    return 0;
  }
  pos_ += n;
  return n;
}

}  // namespace ziplib
