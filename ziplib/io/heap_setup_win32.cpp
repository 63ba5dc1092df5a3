#include "ziplib/io/heap_setup.h"

namespace ziplib {

// Windows maps large pages only for processes granted the right to lock
// memory, which a tool run by users is not: the heap stays as it is.
void set_up_heap_for_large_buffers() {}

}  // namespace ziplib
