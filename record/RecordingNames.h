#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Names of what a session writes. The recording's time uses full-width colons
// (U+FF1A): an ASCII colon cannot stand in a Windows file name, and the names
// stay the same on every system.
std::string FormatLocalTime(const char* format, std::time_t time);

std::string DayFolder(const std::string& recordFolder, std::time_t sessionStart);        // ".../2016-05-01/"
// "14：03：22 #1.avi"; ".mkv" for a camera's own stream.
std::string RecordingFileName(const std::string& dayFolder, std::time_t start, int deviceIndex,
                              const char* extension = ".avi");
// "[20160501140322]#1.jpg"; copy 2 and on are "[20160501140322]#1 (2).jpg".
std::string SnapshotFileName(const std::string& recordFolder, std::time_t time, int deviceIndex, int copy = 1);
std::string TimeLabelText(std::time_t time);                                               // "2016-05-01 14:03:22"

// Makes the day folder of `time` under the recording folder. The folder's
// path, or the errno of why it cannot be made (the recording folder is
// missing, not writable, a file stands in the way).
struct DayFolderResult {
    std::string path;
    int error = 0;
};
DayFolderResult MakeDayFolder(const std::string& recordFolder, std::time_t time);
// Makes the folder a recording at `filePath` goes into (its day folder), when
// it is missing; 0, or the errno of why it cannot be made.
int MakeFolderFor(const std::string& filePath);

// The files (or folders) directly in `folder` (ending in '/'), sorted by name,
// which for our names is time order. Symbolic links are never listed.
std::vector<std::string> SortedEntries(const std::string& folder, bool wantFolders);

// Whether a name is one this program gives: only such files are ever recycled.
bool IsDayFolderName(const std::string& name);
bool IsRecordingFileName(const std::string& name);
// A recording of a camera's own stream (".mkv"), by its path or name.
bool IsMatroskaPath(const std::string& path);

// The name for the `copy`th file that would carry the same name (a second
// file of a camera in the same second): "14：03：22 #1 (2).avi". Copy 1 is the
// name itself. These names are recordings too, for recycling and repair.
std::string NumberedRecordingName(const std::string& fileName, int copy);

// Local midnight of day "2016-05-01" and of the day after, in wall-clock ms
// (a day of a change to or from summer time is 23 or 25 hours long).
std::optional<std::pair<int64_t, int64_t>> DayBounds(const std::string& day);
// The day folder name of a wall-clock moment (local time).
std::string DayOf(int64_t wallMs);

// What a recording's name says: "HH：MM：SS #N.avi" (or .mkv, or a numbered
// twin) in day folder `day` started at that local time, of camera N (from 1).
struct RecordingName {
    int64_t startMs = 0;
    int camera = 0;
};
std::optional<RecordingName> ParseRecordingName(const std::string& day, const std::string& fileName);
