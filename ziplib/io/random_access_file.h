// Reading bytes at given offsets: the archive readers' only way to the disk.
//
// A ZIP archive is read from its end (the end records, then the central
// directory) and then, member by member, at the offsets the directory gives,
// so the readers need positioned reads rather than a stream. RandomAccess is
// that interface; RandomAccessFile implements it over an open file with
// pread() (the only POSIX code for reading archives), MemoryRandomAccess over
// bytes in memory (tests, fuzz targets).
//
// read_at() reads exactly the bytes asked for or fails with a message: a read
// that would pass the end of the data is an error, not a short read, so that
// callers never look at bytes they did not get.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace ziplib {

class RandomAccess {
 public:
  virtual ~RandomAccess() = default;

  // Size of the data in bytes, fixed when it was opened.
  virtual std::uint64_t size() const = 0;

  // Reads buf.size() bytes starting at `offset`. On failure returns false and
  // sets *error to a message such as "read past the end of the file (offset
  // 1234, 30 bytes, size 1000)" or the system's reason.
  virtual bool read_at(std::uint64_t offset, std::span<std::uint8_t> buf, std::string* error) = 0;
};

class RandomAccessFile : public RandomAccess {
 public:
  // Opens `path` for reading. Returns nullptr and sets *error (for example
  // "cannot open: No such file or directory", "is a directory") on failure.
  static std::unique_ptr<RandomAccessFile> open(const std::string& path, std::string* error);

  ~RandomAccessFile() override;
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  std::uint64_t size() const override { return size_; }
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> buf, std::string* error) override;

  const std::string& path() const { return path_; }

 private:
  RandomAccessFile(int fd, std::uint64_t size, std::string path)
      : fd_(fd), size_(size), path_(std::move(path)) {}
  int fd_;
  std::uint64_t size_;
  std::string path_;
};

// Bytes in memory, not copied: `data` must outlive this object.
class MemoryRandomAccess : public RandomAccess {
 public:
  explicit MemoryRandomAccess(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint64_t size() const override { return data_.size(); }
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> buf, std::string* error) override;

 private:
  std::span<const std::uint8_t> data_;
};

// The message for a read of `count` bytes at `offset` that does not fit in
// `size` bytes, or an empty string when it fits. Shared by the
// implementations so that every reader words it alike.
std::string out_of_range_message(std::uint64_t offset, std::uint64_t count, std::uint64_t size);

}  // namespace ziplib
