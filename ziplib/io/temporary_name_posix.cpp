// Random letters from getrandom(), or the C++ library's random device where
// the system has no getrandom().
#include <sys/random.h>

#include <cerrno>
#include <random>

#include "ziplib/io/temporary_name.h"

namespace ziplib {

std::string random_letters() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char raw[12];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof raw) {  // no getrandom(): the library's own source
    std::random_device device;
    for (auto& c : raw) c = static_cast<unsigned char>(device());
  }
  std::string out;
  for (unsigned char c : raw) out += alphabet[c % (sizeof alphabet - 1)];
  return out;
}

}  // namespace ziplib
