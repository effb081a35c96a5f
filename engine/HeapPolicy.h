#pragma once

// How the process asks the C library for memory; called once at the start,
// before any thread.
void SetHeapPolicy();
