// The parts of random_access_file.h that do not depend on the system; the
// files themselves are random_access_file_posix.cpp and
// random_access_file_win32.cpp.
#include "ziplib/io/random_access_file.h"

#include <cstring>

namespace ziplib {

std::string out_of_range_message(std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
  if (offset <= size && count <= size - offset) return {};
  return "read past the end of the file (offset " + std::to_string(offset) + ", " +
         std::to_string(count) + " bytes, file size " + std::to_string(size) + ")";
}

bool MemoryRandomAccess::read_at(std::uint64_t offset, std::span<std::uint8_t> buf,
                                 std::string* error) {
  std::string range = out_of_range_message(offset, buf.size(), data_.size());
  if (!range.empty()) {
    *error = range;
    return false;
  }
  if (!buf.empty()) std::memcpy(buf.data(), data_.data() + offset, buf.size());
  return true;
}

}  // namespace ziplib
