#pragma once

#include "record/TimeMap.h"

#include <cstdint>
#include <string>
#include <vector>

struct DayTimeline;

// The wall clock of one recording's frames, as its player needs it: every
// piece of the file, so that playing goes on across a silence or a clock set
// back, at the pace the frames were taken, whatever rate the file was
// written at.
struct RecordingClock {
    std::string path;
    int camera = 0;
    double framesPerSecond = 0;  // the file's own rate
    int64_t frames = 0;          // in the file when it was read
    bool complete = false;       // finished: no frame will be added
    std::vector<TimePiece> pieces;  // in frame order
    // A camera's own stream (Matroska): where frames lie in the file, by the
    // camera's own timing; empty for a file at a constant rate.
    std::vector<TimePoint> positions;

    bool Empty() const { return path.empty(); }
    // When `frame` was taken. A file still being written has more frames than
    // its time map knew when it was read: those go on at the last piece's pace.
    int64_t TimeOf(int64_t frame) const;
    // The piece that holds `frame`, else the last one before it (null when
    // there is none).
    const TimePiece* PieceOf(int64_t frame) const;
    // The frame shown at `wallMs` (the last taken at or before it) in the
    // latest piece that holds the moment; -1 when no piece does. Past the last
    // piece's end, a frame the time map did not know yet.
    int64_t FrameAt(int64_t wallMs, bool pastTheEnd = false) const;
    // How long frames `from` up to `to` (not included) stay on the screen at
    // real-time speed: as long as they were apart when taken, except that a
    // silence or a step of the clock between two pieces lasts one usual frame
    // interval (nobody wants to watch a gap).
    double ShownMs(int64_t from, int64_t to) const;
};

// The clock of recording `path` of `camera` from what the day knows of it.
RecordingClock ClockOf(const DayTimeline& day, int camera, const std::string& path);
