#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "record/DiskSync.h"
#include "record/TimeMap.h"

// What a camera saw while it recorded.
enum class EventKind { Motion = 0, Face = 1 };
inline constexpr int kEventKinds = 2;
const char* EventKindName(EventKind kind);  // "motion", "face"

// The event file that goes with a recording: "HH：MM：SS #N.avi" has
// "HH：MM：SS #N.events.txt" beside it.
std::string EventFilePath(const std::string& recordingPath);
bool IsEventFileName(const std::string& name);
// The recording an event file belongs to (the inverse of EventFilePath), for
// a recording of that extension (".avi", or ".mkv" for a camera's own stream).
std::string RecordingPathOf(const std::string& eventFilePath, const char* extension = ".avi");

// One event as it stands in a file: frames count from 0 in the recording,
// times are wall-clock milliseconds since 1970 (UTC).
struct RecordedEvent {
    EventKind kind = EventKind::Motion;
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    int64_t startMs = 0;
    int64_t endMs = 0;
    double measure = 0;     // motion: % of the picture changed at most; face: most faces at once
    bool finished = true;   // false: the recorder stopped before it ended (a crash)
};

// An event file's "time" line (where the frame lies in the file: `positionMs`,
// -1 when it keeps the file's constant rate) and "range" line, each with its
// newline, as the writer writes them and a repair completes a cut file with.
std::string TimeLine(int64_t frame, int64_t wallMs, int64_t positionMs = -1);
std::string RangeLine(int64_t lowMs, int64_t highMs);

struct EventFileContents {
    int camera = 0;
    double framesPerSecond = 0;
    // Frame number in the recording and the wall clock it was taken at, in frame order.
    std::vector<std::pair<int64_t, int64_t>> timeMap;
    // For a recording of a camera's own stream (Matroska), whose pictures
    // keep the camera's timing: frame number and where it lies in the file
    // (ms, as a player counts), at the same frames as the time map.
    std::vector<std::pair<int64_t, int64_t>> positions;
    std::vector<RecordedEvent> events;
};
// Reads an event file, also one cut off by a crash (its last line may be half).
std::optional<EventFileContents> ReadEventFile(const std::string& path);

// Writes a recording's event file as the recording grows. Each line goes to
// the system as it is written, and the file is synced with the recordings, so
// a crash loses at most what the recording loses. An event that runs across
// the end of one recording goes on in the next one's file.
class EventFile {
public:
    EventFile() = default;
    ~EventFile();
    EventFile(const EventFile&) = delete;
    EventFile& operator=(const EventFile&) = delete;

    void Open(const std::string& recordingPath, int camera, double framesPerSecond);
    // Frame `frame` of the recording, taken at `wallMs`, has been written;
    // `positionMs` is where it lies in the file when the file keeps the
    // camera's own timing (-1: at the file's constant rate).
    void FrameWritten(int64_t frame, int64_t wallMs, int64_t positionMs = -1);
    // An event started at `startMs` (possibly a few frames ago).
    void Began(EventKind kind, int64_t startMs);
    // The largest measure of the running event so far.
    void Measure(EventKind kind, double measure);
    void Ended(EventKind kind, int64_t endMs);
    void Close();
    // Called before each line is written: a recording whose writer keeps its
    // last pictures a moment hands them to the system first, so that a line
    // never names a picture that a crash could still take from the recording.
    void SetBeforeEachLine(std::function<void()> before) { m_beforeEachLine = std::move(before); }

private:
    struct Running {
        bool active = false;
        bool startWritten = false;  // in this file
        int64_t startMs = 0;
        double measure = 0;
        // Its first frame in this file, kept: a long event outlasts the
        // recent frames it could be found among at its end.
        int64_t startFrame = -1;
    };

    void WriteTime(int64_t frame, int64_t wallMs, int64_t positionMs);
    void WriteStart(EventKind kind);
    void WriteEvent(EventKind kind, int64_t endFrame, int64_t endMs);
    int64_t FrameAtOrAfter(int64_t wallMs) const;
    int64_t FrameAtOrBefore(int64_t wallMs) const;
    void WriteLine(const std::string& line);

    std::string m_path;
    int m_fd = -1;
    bool m_failed = false;
    std::function<void()> m_beforeEachLine;
    std::shared_ptr<DiskSync::Handle> m_sync;
    std::array<Running, kEventKinds> m_running{};
    // Recent frames of this file, to date events that began a few frames ago.
    std::deque<std::pair<int64_t, int64_t>> m_recent;
    int64_t m_firstMs = -1;
    int64_t m_lastMappedMs = -1;
    int64_t m_lastMappedFrame = -1;
    std::pair<int64_t, int64_t> m_lastFrame{-1, -1};  // frame and time last written
    int64_t m_lastPosition = -1;                       // and where it lies in the file
    int64_t m_frameGapMs = 0;                          // the usual time between frames, smoothed
    TimeRuns m_runs;
};
