#pragma once

#include <ctime>
#include <string>
#include <vector>

// Names of what a session writes. The recording's time uses full-width colons
// (U+FF1A): an ASCII colon cannot stand in a Windows file name, and the names
// stay the same on every system.
std::string FormatLocalTime(const char* format, std::time_t time);

std::string DayFolder(const std::string& recordFolder, std::time_t sessionStart);        // ".../2016-05-01/"
std::string RecordingFileName(const std::string& dayFolder, std::time_t start, int deviceIndex);  // "14：03：22 #1.avi"
std::string SnapshotFileName(const std::string& recordFolder, std::time_t time, int deviceIndex);  // "[20160501140322]#1.jpg"
std::string TimeLabelText(std::time_t time);                                               // "2016-05-01 14:03:22"

// The files (or folders) directly in `folder` (ending in '/'), sorted by name,
// which for our names is time order. Symbolic links are never listed.
std::vector<std::string> SortedEntries(const std::string& folder, bool wantFolders);

// Whether a name is one this program gives: only such files are ever recycled.
bool IsDayFolderName(const std::string& name);
bool IsRecordingFileName(const std::string& name);

// The name for the `copy`th file that would carry the same name (a second
// file of a camera in the same second): "14：03：22 #1 (2).avi". Copy 1 is the
// name itself. These names are recordings too, for recycling and repair.
std::string NumberedRecordingName(const std::string& fileName, int copy);
