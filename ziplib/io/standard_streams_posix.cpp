// POSIX streams carry bytes as they are: nothing to change.
#include "ziplib/io/standard_streams.h"

namespace ziplib {

void use_binary_standard_streams() {}

}  // namespace ziplib
