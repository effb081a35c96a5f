#include "engine/HeapPolicy.h"

#include <malloc.h>

void SetHeapPolicy()
{
    // Below a 640x480 luma plane (300 KiB); setting it also stops glibc from
    // raising it to the largest block freed so far.
    constexpr int kOwnPagesFrom = 256 * 1024;
    mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);
}
