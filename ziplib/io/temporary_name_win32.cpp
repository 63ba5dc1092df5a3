// Random letters from rand_s(), the system's random source.
#define _CRT_RAND_S
#include <windows.h>

#include <cstdlib>

#include "ziplib/io/temporary_name.h"

namespace ziplib {

std::string random_letters() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  while (out.size() < 12) {
    unsigned int r = 0;
    if (rand_s(&r) != 0) r = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ out.size();
    out += alphabet[r % (sizeof alphabet - 1)];
  }
  return out;
}

}  // namespace ziplib
