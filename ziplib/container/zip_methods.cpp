/*
 * Maps a compression method number to a short name through a single switch, with the number itself
 * as the fallback.
 */
#include "ziplib/container/zip_methods.h"

namespace ziplib {

std::string method_name(std::uint16_t method) {
  switch (method) {
    case kMethodStored:
      return "Stored";
    case kMethodShrunk:
      return "Shrunk";
    // Methods 2 to 5 are Reduce with factors 1 to 4, so the name's digit is the method number less
    // one.
    case 2:
      return "Reduce1";
    case 3:
      return "Reduce2";
    case 4:
      return "Reduce3";
    case 5:
      return "Reduce4";
    case kMethodImplode:
      return "Implode";
    case kMethodTokenize:
      return "Tokenize";
    case kMethodDeflate:
      return "Deflate";
    case kMethodDeflate64:
      return "Deflate64";
    case kMethodBzip2:
      return "BZip2";
    case kMethodLzma:
      return "LZMA";
    // Two numbers share this name, so a name does not always lead back to one number.
    case kMethodZstdOld:
    case kMethodZstd:
      return "Zstd";
    case kMethodXz:
      return "XZ";
    case kMethodPpmd:
      return "PPMd";
    default:
      // An unlisted number comes back in decimal, so the result is never empty.
      return std::to_string(method);
  }
}

}  // namespace ziplib
