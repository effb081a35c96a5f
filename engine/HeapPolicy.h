#pragma once

// How the process asks the C library for memory; called once at the start,
// before any thread. A camera's frames and pictures (hundreds of KiB each)
// then have pages of their own, given back to the system when freed, rather
// than coming from the heap once glibc has raised its threshold above them:
// there a freed one leaves a hole the heap keeps, in every thread's arena.
void SetHeapPolicy();
