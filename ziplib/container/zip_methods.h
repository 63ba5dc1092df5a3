// Compression method numbers and the names users know them by.
#pragma once

#include <cstdint>
#include <string>

namespace ziplib {

enum ZipMethod : std::uint16_t {
  kMethodStored = 0,
  kMethodShrunk = 1,
  kMethodReduce1 = 2,  // Reduce with compression factor 1; 3, 4, 5 are factors 2 to 4
  kMethodReduce4 = 5,
  kMethodImplode = 6,
  kMethodTokenize = 7,
  kMethodDeflate = 8,
  kMethodDeflate64 = 9,
  kMethodBzip2 = 12,
  kMethodLzma = 14,
  kMethodZstdOld = 20,  // Zstandard under its early number
  kMethodZstd = 93,
  kMethodXz = 95,
  kMethodPpmd = 98,
  kMethodAes = 99,  // WinZip AES: the real method is in the 0x9901 extra field
};

// "Stored", "Shrunk", "Reduce1".."Reduce4", "Implode", "Tokenize", "Deflate",
// "Deflate64", "BZip2", "LZMA", "Zstd", "XZ", "PPMd"; the decimal number for
// any other method. At most 9 characters. Only method 6 is called "Implode",
// and no other name contains that word.
std::string method_name(std::uint16_t method);

}  // namespace ziplib
