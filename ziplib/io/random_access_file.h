// Reading bytes at given offsets: the archive readers' only way to the disk.
//
// A ZIP archive is read from its end (the end records, then the central
// directory) and then, member by member, at the offsets the directory gives,
// so the readers need positioned reads rather than a stream. RandomAccess is
// that interface; RandomAccessFile implements it over an open file with
// pread() on POSIX (random_access_file_posix.cpp) and ReadFile at offsets on
// Windows (random_access_file_win32.cpp), MemoryRandomAccess over bytes in
// memory (tests, fuzz targets).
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

// What a file was at one moment: enough to tell later whether a name still
// leads to the same file and whether that file has changed meanwhile.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_sec = 0, mtime_nsec = 0;
  // The change time moves with every write and attribute change and cannot
  // be set back, so an edit that restores the modification time shows here.
  std::int64_t ctime_sec = 0, ctime_nsec = 0;
  std::uint64_t links = 0;  // names the file has (hard links)

  // The same file, and neither its data nor its attributes changed.
  bool same_and_unchanged(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           mtime_sec == other.mtime_sec && mtime_nsec == other.mtime_nsec &&
           ctime_sec == other.ctime_sec && ctime_nsec == other.ctime_nsec;
  }
};

// The identity of what `path` leads to now (links followed). False and
// *error set when it cannot be looked at.
bool identify(const std::string& path, FileIdentity* identity, std::string* error);

// Whether an open goes through a symbolic link (on Windows: any reparse
// point) at the last component of the name.
enum class FinalLink {
  follow,  // a name the user gave: the link leads to the archive
  refuse,  // a name the program made up (a split archive's other segments)
};

class RandomAccessFile : public RandomAccess {
 public:
  // Opens `path` for reading. Only a regular file is opened: the open does
  // not block (a FIFO without a writer would wait for one forever), and what
  // it opened is refused unless it is a regular file. Returns nullptr and
  // sets *error (for example "cannot open: No such file or directory", "is a
  // directory, not a file", "is a FIFO, not a regular file", "is a symbolic
  // link, which is not followed") on failure.
  static std::unique_ptr<RandomAccessFile> open(const std::string& path, std::string* error,
                                                FinalLink link = FinalLink::follow);

  ~RandomAccessFile() override;
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  std::uint64_t size() const override { return size_; }
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> buf, std::string* error) override;

  const std::string& path() const { return path_; }
  // What the file was when it was opened, taken from the open descriptor.
  const FileIdentity& identity() const { return identity_; }

 private:
  RandomAccessFile(int fd, const FileIdentity& identity, std::string path)
      : fd_(fd), size_(identity.size), identity_(identity), path_(std::move(path)) {}
  int fd_;
  std::uint64_t size_;
  FileIdentity identity_;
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
