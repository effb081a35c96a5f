#pragma once

#include "camera/YuvFrame.h"

#include <chrono>

// A source of pictures that the capture channel reads through, for sources
// the program does not open by itself (a benchmark's pre-made frames, a
// test's numbered pictures). A read waits a bounded time.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Starts delivering; false when the source cannot be reached now (it is tried again later).
    virtual bool Open() { return true; }
    // The next picture, or false when none came within `timeout`.
    virtual bool Read(YuvFrame& out, std::chrono::milliseconds timeout) = 0;
};
