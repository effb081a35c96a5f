#pragma once

#include "record/EventFile.h"
#include "record/RecordingNames.h"
#include "record/TimeMap.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

// One recording as the store knows it from its name, its headers and its
// event file, without decoding any video.
struct RecordingInfo {
    std::string path;
    std::string day;               // the day folder it is in (where it was written, not always when)
    int camera = 0;                // from 1, as in the name
    int64_t nameStartMs = 0;       // the time in its name
    double framesPerSecond = 0;    // the file's own rate
    int64_t frames = 0;            // whole frames in it now
    // Finished; one being written, or cut off by a crash and not repaired
    // yet, is not (a player cannot seek in it).
    bool complete = false;
    bool hasEventFile = false;
    // Its frames on the wall clock: one piece, or more where the camera went
    // silent or the clock was set back.
    std::vector<TimePiece> pieces;
    std::vector<RecordedEvent> events;
    // A recording of a camera's own stream (Matroska) keeps the camera's
    // timing: where some of its frames lie in the file (frame, ms), the rest
    // spread evenly between them. Empty for a file at a constant rate.
    std::vector<TimePoint> positions;
    bool Matroska() const;

    bool HasFramesBetween(int64_t fromMs, int64_t toMs) const;
    // The piece that holds `wallMs`, or null.
    const TimePiece* PieceAt(int64_t wallMs) const;
};

// Reads one recording (headers, event file). `day` and `name` are what its
// folder and file name say.
RecordingInfo ReadRecording(const std::string& path, const std::string& day, const RecordingName& name);

// A recording of ours as the store lists it, without opening its video: its
// place and what its name and its event file's last lines say of its reach.
struct StoredRecording {
    std::string path;
    std::string day;  // the day folder it is in
    RecordingName name;
    std::vector<std::pair<int64_t, int64_t>> runs;  // the times its frames can be at (EstimateReach)
    bool Reaches(int64_t fromMs, int64_t toMs) const;
};

// The recordings under a recording folder, found by the time their frames
// were taken: a recording belongs to every day its frames fall in (one that
// runs past midnight to the next day too, one whose camera's clock was set
// back to the day before as well), whatever folder it was written into.
// Only names of ours in day folders count; links are never followed. Reading
// a day opens only the recordings that can reach it: finished event files say
// the earliest and latest time of their recording in their last lines, so a
// folder of many days is listed without reading every time map. Safe to use
// from one thread at a time.
class RecordingStore {
public:
    explicit RecordingStore(std::string recordFolder);

    const std::string& Folder() const { return m_root; }
    // Days with recorded frames, newest first.
    std::vector<std::string> Days();
    // Every recording with frames on `day` ("2016-05-01", local time).
    std::vector<RecordingInfo> RecordingsOn(const std::string& day);
    // The recordings of `camera` with frames between the two moments, in time order.
    std::vector<RecordingInfo> RecordingsOf(int camera, int64_t fromMs, int64_t toMs);
    // The day folders of ours ("2016-05-01"), oldest first, and the
    // recordings of ours in one of them, by name (`stop` cuts the list short).
    std::vector<std::string> DayFolders() const;
    std::vector<StoredRecording> RecordingsInFolder(const std::string& day, std::stop_token stop = {});
    // Whether the recording's event file holds an event (motion or faces,
    // also one a crash left unfinished). Read once per version of the file.
    bool HoldsEvents(const std::string& path);
    // Forgets what was learnt of a recording that was deleted.
    void Forget(const std::string& path) { m_reach.erase(path); }

private:
    struct Reach {
        int64_t size = -1;
        int64_t changedNs = -1;
        std::vector<std::pair<int64_t, int64_t>> runs;
        int holdsEvents = -1;  // not read yet
    };
    std::vector<StoredRecording> List();
    void ListFolder(const std::string& day, std::vector<StoredRecording>& listed, std::set<std::string>& seen,
                    std::stop_token stop = {});
    std::vector<RecordingInfo> ReadReaching(int64_t fromMs, int64_t toMs, int camera);

    std::string m_root;
    // What was learnt of each file's reach, until it changes.
    std::map<std::string, Reach> m_reach;
};

// Saves a snapshot (JPEG bytes) under the first free name of its second:
// "[20160501140322]#1.jpg", then "[20160501140322]#1 (2).jpg"; nothing is
// replaced and no link is followed. The path, or the errno of the failure.
struct SavedFile {
    std::string path;
    int error = 0;
};
SavedFile SaveSnapshotFile(const std::string& recordFolder, std::time_t time, int deviceIndex,
                           const std::vector<uint8_t>& jpeg);

// The stretches of time a recording's frames can be in, from the last lines
// of its event file (or its headers when it has none), without reading the
// whole time map: earliest and latest moment of each run between two steps
// of the clock (a clock set back, or forward by more than a few minutes).
std::vector<std::pair<int64_t, int64_t>> EstimateReach(const std::string& path, const RecordingName& name);
