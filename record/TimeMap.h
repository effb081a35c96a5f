#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// A frame of a recording and the wall clock it was taken at (ms since 1970, UTC).
using TimePoint = std::pair<int64_t, int64_t>;

// Frames are only this far apart in a camera that keeps sending; a longer
// silence is a gap, which the ruler shows as one. A few frame intervals, and
// never less than this.
inline constexpr int64_t kLeastGapMs = 2000;
inline constexpr int kGapFrameIntervals = 4;

// A stretch of a recording whose frames follow the wall clock steadily: no
// step of the clock and no gap inside it. A recording is one piece when
// nothing happened; a camera that went silent for a while, or a clock that
// was set back (a time sync, a wrong clock corrected), splits it, so every
// frame keeps the time it was really taken at and no time is shown twice.
struct TimePiece {
    int64_t firstFrame = 0;
    int64_t lastFrame = 0;
    int64_t startMs = 0;  // when firstFrame was taken
    int64_t endMs = 0;    // when lastFrame was
    // In frame order and in time order, the first at firstFrame.
    std::vector<TimePoint> points;
    double msPerFrame = 125;  // the pace past the last point

    // The frame shown at `wallMs`: the last one taken at or before it, within the piece.
    int64_t FrameAt(int64_t wallMs) const;
    // When `frame` (clamped to the piece) was taken.
    int64_t TimeOf(int64_t frame) const;
    bool Holds(int64_t wallMs) const { return startMs <= wallMs && wallMs <= endMs; }
};

// The time map of a recording of `frames` frames (0: not known) cut into its
// pieces. `fileFramesPerSecond` paces frames the map says nothing of (a
// recording without an event file, the frames after its last entry).
// Entries out of order, out of the file or out of any sane range are passed
// over, so a damaged event file gives fewer points, never a wrong piece.
std::vector<TimePiece> SplitTimeMap(std::vector<TimePoint> map, int64_t frames, double fileFramesPerSecond);

// Where the writer of an event file begins a new run of its recording (its
// "range" lines): the clock was set back, or jumped forward by more than
// minutes; `previousMs` -1 for the first frame.
inline constexpr int64_t kClockJumpMs = 10 * 60 * 1000;
inline bool IsClockStep(int64_t previousMs, int64_t wallMs)
{
    return previousMs >= 0 && (wallMs < previousMs || wallMs - previousMs > kClockJumpMs);
}

// The earliest and latest time of each run between two steps of the clock.
using TimeRuns = std::vector<std::pair<int64_t, int64_t>>;
// A frame taken at `wallMs`, after one taken at `previousMs` (-1: the first), into its run.
void AddToRuns(TimeRuns& runs, int64_t previousMs, int64_t wallMs);
// The runs of a map's times, as its writer found them.
TimeRuns RunsOf(const std::vector<TimePoint>& map);

// The times a map may hold: 1970 to the year 2248, frames of a century at 1000 fps.
inline constexpr int64_t kLatestWallMs = int64_t{1} << 43;
inline constexpr int64_t kMostFrames = int64_t{1} << 42;
