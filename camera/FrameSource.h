#pragma once

#include "camera/YuvFrame.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

// How long a source keeps frames its worker has not taken yet. A worker
// waits now and then (the disk busy with a sync, a burst of other work); a
// frame that finds every buffer taken meanwhile is lost, so a source holds
// enough to ride out a stall of the disk of a few hundred ms.
inline constexpr std::chrono::milliseconds kSourceSlack{500};

// Buffers that hold kSourceSlack of frames at this rate (a guess of 30 when
// the rate is not known), besides the one the worker is reading.
inline int BuffersForSlack(double framesPerSecond)
{
    const double rate = framesPerSecond > 0 ? framesPerSecond : 30.0;
    return std::clamp(static_cast<int>(std::ceil(rate * kSourceSlack.count() / 1000.0)), 2, 64);
}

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
    // Frames that came while every buffer was full and were thrown away, since the source was made.
    virtual uint64_t FramesDropped() const { return 0; }
};
