/*
 * Switches the descriptors under the three standard streams to binary mode.
 */
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "ziplib/io/standard_streams.h"

namespace ziplib {

void use_binary_standard_streams() {
  // In text mode a Ctrl-Z byte (0x1A) would also end input early.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace ziplib
