#include "veldor/tests/process_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace veldor::testing {

void write_file(const std::string& path, const std::string& bytes, int mode) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  f.close();
  // On Windows a mode without the owner's write bit is the read-only
  // attribute.
  std::error_code ec;
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode), ec);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace veldor::testing
