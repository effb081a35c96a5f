#include "engine/HeapPolicy.h"

#include <malloc.h>

void SetHeapPolicy()
{
    // glibc gives threads heaps ("arenas") of their own, up to eight a core:
    // with two threads a camera, a recorder of many cameras spreads its
    // frames, pictures and their freed holes over 16 heaps on two cores. The
    // cameras reuse their buffers from frame to frame, so two heaps are
    // hardly contended: 0.5 MiB less a camera, the same CPU for 100 cameras.
    mallopt(M_ARENA_MAX, 2);
}
