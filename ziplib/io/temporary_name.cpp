// The portable part of temporary_name.h: the name around the random letters.
#include "ziplib/io/temporary_name.h"

namespace ziplib {

std::string temporary_name_beside(const std::string& name) {
  constexpr std::size_t kLongest = 100;
  std::size_t keep = name.size() < kLongest ? name.size() : kLongest;
  // Back to the start of a character: a continuation byte is 10xxxxxx.
  while (keep < name.size() && keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  return "." + name.substr(0, keep) + "." + random_letters() + ".tmp";
}

}  // namespace ziplib
