// Extended attributes through flistxattr, fgetxattr, fsetxattr and
// fremovexattr, and the owning group's entry of an access ACL read from the
// attribute's bytes (the kernel's form: a version word, then entries of
// tag, permissions and id, little-endian).
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "ziplib/io/extended_attributes.h"

namespace ziplib {

namespace {

// The test seam of fail_extended_attributes_for_tests().
std::mutex g_failing_mutex;
std::string g_failing_prefix;
int g_failing_error = 0;

bool no_attributes_here(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

// Asks for the size, then for the bytes, again while the bytes outgrow
// the size asked for (someone adds to them meanwhile). -1 with errno set.
template <typename Call>
ssize_t read_growing(std::string* out, Call call) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t size = call(nullptr, 0);
    if (size < 0) return -1;
    out->assign(static_cast<std::size_t>(size), '\0');
    ssize_t got = call(out->data(), out->size());
    if (got >= 0) {
      out->resize(static_cast<std::size_t>(got));
      return got;
    }
    if (errno != ERANGE) return -1;
  }
  errno = ERANGE;
  return -1;
}

std::uint32_t little_endian(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

}  // namespace

bool read_extended_attributes(int fd, std::vector<ExtendedAttribute>* out, std::string* error) {
  out->clear();
  std::string names;
  if (read_growing(&names, [fd](char* buf, std::size_t n) { return ::flistxattr(fd, buf, n); }) <
      0) {
    if (no_attributes_here(errno)) return true;
    *error = std::string("cannot read its extended attributes: ") + std::strerror(errno);
    return false;
  }
  for (std::size_t at = 0; at < names.size();) {
    std::size_t end = names.find('\0', at);
    if (end == std::string::npos) end = names.size();
    ExtendedAttribute a{names.substr(at, end - at), {}};
    at = end + 1;
    if (a.name.empty()) continue;
    ssize_t got = read_growing(&a.value, [fd, &a](char* buf, std::size_t n) {
      return ::fgetxattr(fd, a.name.c_str(), buf, n);
    });
    if (got < 0) {
      if (errno == ENODATA) continue;  // removed since it was listed
      *error = "cannot read its extended attribute " + a.name + ": " + std::strerror(errno);
      return false;
    }
    out->push_back(std::move(a));
  }
  return true;
}

std::string set_extended_attribute(int fd, const ExtendedAttribute& attribute) {
  {
    std::lock_guard<std::mutex> lock(g_failing_mutex);
    if (!g_failing_prefix.empty() && attribute.name.starts_with(g_failing_prefix))
      return std::strerror(g_failing_error);
  }
  if (::fsetxattr(fd, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0) ==
      0)
    return "";
  return std::strerror(errno);
}

std::string remove_extended_attribute(int fd, const std::string& name) {
  if (::fremovexattr(fd, name.c_str()) == 0 || errno == ENODATA) return "";
  return std::strerror(errno);
}

unsigned acl_owning_group_permissions(const std::string& value) {
  constexpr std::uint32_t kVersion = 2;
  constexpr std::uint32_t kGroupObject = 0x04;  // ACL_GROUP_OBJ
  constexpr std::size_t kHeader = 4, kEntry = 8;
  if (value.size() < kHeader || (value.size() - kHeader) % kEntry != 0 ||
      little_endian(value, 0, 4) != kVersion)
    return 0;
  for (std::size_t at = kHeader; at < value.size(); at += kEntry)
    if (little_endian(value, at, 2) == kGroupObject) return little_endian(value, at + 2, 2) & 07;
  return 0;
}

void fail_extended_attributes_for_tests(const std::string& prefix, int error_number) {
  std::lock_guard<std::mutex> lock(g_failing_mutex);
  g_failing_prefix = prefix;
  g_failing_error = error_number;
}

}  // namespace ziplib
