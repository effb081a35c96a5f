#include "record/Recycler.h"

#include "record/EventFile.h"
#include "record/RecordingNames.h"
#include "record/RecordingStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

namespace {

bool Missing(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// Event files whose recording is gone (deleted by hand) would keep the folder.
void RemoveOrphanedEventFiles(const std::string& dayFolder)
{
    for (const std::string& file : SortedEntries(dayFolder, false)) {
        if (!IsEventFileName(file)) {
            continue;
        }
        const std::string path = dayFolder + file;
        const std::string avi = RecordingPathOf(path, ".avi");
        const std::string mkv = RecordingPathOf(path, ".mkv");
        if (IsRecordingFileName(avi.substr(dayFolder.size())) && Missing(avi) && Missing(mkv)) {
            std::remove(path.c_str());
        }
    }
}

// Deletes a recording of ours and its event file; the bytes that gives back,
// or nothing when the recording could not be deleted. Neither is deleted
// when it is not a plain file (a link, a folder put in its place).
std::optional<uint64_t> RemoveRecording(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::unlink(path.c_str()) != 0) {
        return std::nullopt;
    }
    uint64_t bytes = static_cast<uint64_t>(info.st_blocks) * 512;
    // Its events describe nothing any more.
    const std::string events = EventFilePath(path);
    struct stat eventInfo {};
    if (::lstat(events.c_str(), &eventInfo) == 0 && S_ISREG(eventInfo.st_mode) && ::unlink(events.c_str()) == 0) {
        bytes += static_cast<uint64_t>(eventInfo.st_blocks) * 512;
    }
    return bytes;
}

}  // namespace

std::vector<std::string> RecycleOldRecordings(const std::string& recordFolder, const std::set<std::string>& inUse,
                                              const std::function<bool()>& needMoreSpace)
{
    return RecycleOldRecordings(recordFolder, inUse, {}, [&needMoreSpace](uint64_t) { return needMoreSpace(); });
}

std::vector<std::string> RecycleOldRecordings(const std::string& recordFolder, const std::set<std::string>& inUse,
                                              const std::function<bool(uint64_t bytesFreed)>& needMoreSpace)
{
    return RecycleOldRecordings(recordFolder, inUse, {}, needMoreSpace);
}

std::vector<std::string> RecycleOldRecordings(const std::string& recordFolder, const std::set<std::string>& inUse,
                                              const std::set<std::string>& lastToGo,
                                              const std::function<bool(uint64_t bytesFreed)>& needMoreSpace)
{
    std::vector<std::string> removed;
    if (recordFolder.empty()) {
        return removed;
    }
    const std::string root = recordFolder.back() == '/' ? recordFolder : recordFolder + '/';
    // Oldest day and time first (names sort that way), what this session
    // recorded after everything else.
    std::vector<std::string> candidates;
    std::vector<std::string> ofThisSession;
    std::vector<std::string> dayFolders;
    for (const std::string& day : SortedEntries(root, true)) {
        if (!IsDayFolderName(day)) {
            continue;
        }
        const std::string dayFolder = root + day + '/';
        dayFolders.push_back(dayFolder);
        for (const std::string& file : SortedEntries(dayFolder, false)) {
            const std::string path = dayFolder + file;
            if (!IsRecordingFileName(file) || inUse.count(path) != 0) {
                continue;
            }
            (lastToGo.count(path) != 0 ? ofThisSession : candidates).push_back(path);
        }
    }
    candidates.insert(candidates.end(), ofThisSession.begin(), ofThisSession.end());
    uint64_t freed = 0;
    for (const std::string& path : candidates) {
        if (!needMoreSpace(freed)) {
            break;
        }
        if (const auto bytes = RemoveRecording(path)) {
            removed.push_back(path);
            freed += *bytes;
        }
    }
    for (const std::string& dayFolder : dayFolders) {
        RemoveOrphanedEventFiles(dayFolder);
        // An emptied day folder goes too; rmdir leaves one that still holds anything.
        ::rmdir(dayFolder.c_str());
    }
    return removed;
}

std::vector<ExpiredRecording> DeleteExpiredRecordings(RecordingStore& store, const RetentionRule& rule,
                                                      const CalendarDay& today, const std::set<std::string>& inUse,
                                                      std::stop_token stop)
{
    std::vector<ExpiredRecording> removed;
    if (rule.keepDays <= 0 || today.month == 0) {
        return removed;
    }
    for (const std::string& day : store.DayFolders()) {
        // A recording counts as its folder's day at least: a folder of the
        // days kept holds nothing to delete, and its files are not even read.
        const auto folderDay = DayOfFolderName(day);
        if (!folderDay || !DueForDeletion(rule, {*folderDay, false, false}, today)) {
            continue;
        }
        bool deletedHere = false;
        for (const StoredRecording& recording : store.RecordingsInFolder(day, stop)) {
            if (stop.stop_requested()) {
                return removed;
            }
            RetainedRecording retained{RetentionDayOf(recording.day, recording.runs), false,
                                       inUse.count(recording.path) != 0};
            if (!DueForDeletion(rule, retained, today)) {
                continue;
            }
            // The event file is read only for those its events could still keep.
            if (rule.eventExtraDays > 0) {
                retained.holdsEvents = store.HoldsEvents(recording.path);
                if (!DueForDeletion(rule, retained, today)) {
                    continue;
                }
            }
            if (const auto bytes = RemoveRecording(recording.path)) {
                removed.push_back({recording.path, retained.day, retained.holdsEvents, *bytes});
                store.Forget(recording.path);
                deletedHere = true;
            }
        }
        if (deletedHere) {
            const std::string folder = store.Folder() + day + '/';
            RemoveOrphanedEventFiles(folder);
            // rmdir leaves a folder that still holds anything, ours or not.
            ::rmdir(folder.c_str());
        }
    }
    return removed;
}
