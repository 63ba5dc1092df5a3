// The heap as the encoders use it: buffers of hundreds of kilobytes to tens
// of megabytes (match tables, parses, whole members), each written once and
// soon freed. Every fresh page costs a page fault when it is first written,
// and on small members those faults took a tenth of rezip's time: about
// 1.3 microseconds per 4 KiB page on the machines measured, some 700 pages
// for a 200 KB member. Where the system offers transparent huge pages on
// request, the heap is set up so that these buffers come from a region that
// asks for them: one fault then maps 2 MiB.
//
// Where that is not offered (other systems and C libraries, huge pages
// turned off, an allocator replaced by a sanitizer), nothing changes.
#pragma once

namespace ziplib {

// Call once, first thing in main(), on the main thread: the region serves
// that thread's allocations. Memory the program frees stays with the
// process for reuse, up to twice the region's size, instead of going back to
// the system at once.
void set_up_heap_for_large_buffers();

}  // namespace ziplib
