#pragma once

#include "record/EventFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One recording of one camera on the timeline: where it lies in wall-clock
// time and how its frames map to that time.
struct RecordedSpan {
    std::string path;
    int camera = 0;            // from 1, as in the file name
    int64_t startMs = 0;       // wall clock of frame 0
    int64_t endMs = 0;         // wall clock of the last frame
    double framesPerSecond = 0;
    int64_t frames = 0;        // 0 when not known (a file cut off by a crash)
    // Frame and wall clock pairs, in frame order; from the event file, else
    // two points made from the name and the file's length.
    std::vector<std::pair<int64_t, int64_t>> timeMap;
    std::vector<RecordedEvent> events;
    bool hasEventFile = false;
    // Finished (its header counts its frames); one being written, or cut off
    // by a crash and not repaired yet, is not, and players cannot seek in it.
    bool complete = false;

    // The frame shown at `wallMs` (the last one taken at or before it), clamped to the file.
    int64_t FrameAt(int64_t wallMs) const;
    // When frame `frame` was taken.
    int64_t TimeOf(int64_t frame) const;
    // Position in the file as a player counts it (frames at the file's rate), in ms.
    int64_t PositionOf(int64_t frame) const;
    int64_t FrameAtPosition(int64_t positionMs) const;
};

struct CameraDay {
    int camera = 0;
    std::vector<RecordedSpan> spans;  // by start time
};

// What one day folder holds, per camera; built from names, headers and event
// files, never by decoding video, so a day of many cameras opens at once.
struct DayTimeline {
    std::string day;       // "2016-05-01"
    int64_t dayStartMs = 0;  // local midnight
    std::vector<CameraDay> cameras;  // by camera number

    const CameraDay* Camera(int camera) const;
    // The span of `camera` that holds `wallMs`, or null in a gap.
    const RecordedSpan* SpanAt(int camera, int64_t wallMs) const;
    // The first span of `camera` after the one at `path`.
    const RecordedSpan* NextSpan(int camera, const std::string& path) const;
    // The start of the nearest event of `camera` after (or before) `wallMs`.
    std::optional<int64_t> EventBeside(int camera, int64_t wallMs, bool after) const;
    std::optional<int64_t> NextEvent(int camera, int64_t wallMs) const { return EventBeside(camera, wallMs, true); }
    std::optional<int64_t> PreviousEvent(int camera, int64_t wallMs) const { return EventBeside(camera, wallMs, false); }
};

// Day folders ("2016-05-01") under the recording folder, newest first.
std::vector<std::string> RecordedDays(const std::string& recordFolder);
DayTimeline LoadDay(const std::string& recordFolder, const std::string& day);

// "HH：MM：SS #N.avi" (or its numbered twin) of day `day`: the start in
// wall-clock ms (local time) and the camera number; nullopt for other names.
std::optional<std::pair<int64_t, int>> ParseRecordingName(const std::string& day, const std::string& fileName);
