#pragma once

#include "record/EventFile.h"
#include "record/RecordingNames.h"
#include "record/RecordingStore.h"
#include "record/TimeMap.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A stretch of one recording on the timeline: a recording is one span, or
// several where its camera went silent or the clock was set back.
struct RecordedSpan {
    std::string path;
    int camera = 0;            // from 1, as in the file name
    int64_t startMs = 0;       // wall clock of firstFrame
    int64_t endMs = 0;         // wall clock of lastFrame
    int64_t firstFrame = 0;    // of the file
    int64_t lastFrame = 0;
    double framesPerSecond = 0;  // the file's own rate
    int64_t frames = 0;        // in the whole file
    TimePiece piece;           // how its frames map to the wall clock
    std::vector<RecordedEvent> events;  // of this span's frames
    bool hasEventFile = false;
    // Finished (indexed); one being written, or cut off by a crash and not
    // repaired yet, is not, and players cannot seek in it.
    bool complete = false;
    // A camera's own stream (Matroska): where frames lie in the file, with
    // the camera's timing (see RecordingInfo); empty at the file's constant rate.
    std::vector<TimePoint> positions;
    bool Matroska() const { return path.size() > 4 && path.compare(path.size() - 4, 4, ".mkv") == 0; }

    // The frame shown at `wallMs` (the last one taken at or before it), within the span.
    int64_t FrameAt(int64_t wallMs) const { return piece.FrameAt(wallMs); }
    // When frame `frame` was taken.
    int64_t TimeOf(int64_t frame) const { return piece.TimeOf(frame); }
    // Position in the file as a player counts it (frames at the file's rate), in ms.
    int64_t PositionOf(int64_t frame) const;
    int64_t FrameAtPosition(int64_t positionMs) const;
};

struct CameraDay {
    int camera = 0;
    std::vector<RecordedSpan> spans;  // by start time
};

// What a day holds, per camera: every recording with frames in it, whatever
// folder it is in; built from names, headers and event files, never by
// decoding video, so a day of many cameras opens at once. Spans are whole:
// one that runs past midnight shows on both days' rulers.
struct DayTimeline {
    std::string day;         // "2016-05-01"
    int64_t dayStartMs = 0;  // local midnight
    int64_t dayEndMs = 0;    // the next one
    std::vector<CameraDay> cameras;  // by camera number

    const CameraDay* Camera(int camera) const;
    // The span of `camera` that holds `wallMs`, or null in a gap.
    const RecordedSpan* SpanAt(int camera, int64_t wallMs) const;
    // The first span of `camera` after `span` (the next stretch of the same
    // file after a gap, or the next file).
    const RecordedSpan* NextSpan(int camera, const RecordedSpan& span) const;
    // The first span of another file of `camera` after every span of `path`.
    const RecordedSpan* NextRecording(int camera, const std::string& path) const;
    // The start of the nearest event of `camera` after (or before) `wallMs`.
    std::optional<int64_t> EventBeside(int camera, int64_t wallMs, bool after) const;
    std::optional<int64_t> NextEvent(int camera, int64_t wallMs) const { return EventBeside(camera, wallMs, true); }
    std::optional<int64_t> PreviousEvent(int camera, int64_t wallMs) const { return EventBeside(camera, wallMs, false); }
};

// Days with recorded frames under the recording folder, newest first.
std::vector<std::string> RecordedDays(RecordingStore& store);
std::vector<std::string> RecordedDays(const std::string& recordFolder);
DayTimeline LoadDay(RecordingStore& store, const std::string& day);
DayTimeline LoadDay(const std::string& recordFolder, const std::string& day);
// The spans of recordings already read: one a piece of its time map.
std::vector<RecordedSpan> SpansOf(const RecordingInfo& recording);
RecordedSpan SpanOf(const RecordingInfo& recording, const TimePiece& piece);
