// Traditional decryption over arbitrary bytes: byte 0 gives the password
// length (0-15), then the password, a check byte, and the encrypted member
// (header and data), which is decrypted and inflated.
#include "fuzz/fuzz_decoder_common.h"
#include "ziplib/codecs/deflate.h"
#include "ziplib/codecs/zipcrypto.h"
#include "ziplib/io/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t pw_len = data[0] & 15;
  if (size < 2 + pw_len) return 0;
  std::string_view password(reinterpret_cast<const char*>(data + 1), pw_len);
  ziplib::ZipCryptoCheck check =
      ziplib::zipcrypto_check(true, std::uint32_t{data[1 + pw_len]} << 24, 0);
  ziplib::MemorySource raw({data + 2 + pw_len, size - 2 - pw_len});
  ziplib::ZipCryptoSource source(raw, password);
  if (source.start(check) != ziplib::ZipCryptoStart::ok) return 0;
  ziplib::fuzz::CountingSink out;
  ziplib::fuzz::check(ziplib::deflate_decode(source, out, ziplib::fuzz::kOutputLimit));
  return 0;
}
