// The programs' standard streams as they need them: bytes in, bytes out.
// On systems whose C library translates line ends on text streams (Windows:
// LF to CR LF on output, CR LF to LF on input) the translation is turned
// off, so that `pkunzip -c` writes members byte for byte and listings keep
// the line ends they are written with.
#pragma once

namespace ziplib {

// Call first thing in main(), before anything is read or written.
void use_binary_standard_streams();

}  // namespace ziplib
