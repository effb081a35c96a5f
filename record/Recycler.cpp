#include "record/Recycler.h"

#include "record/EventFile.h"
#include "record/RecordingNames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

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
        struct stat info {};
        const uint64_t bytes = ::lstat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_blocks) * 512 : 0;
        if (std::remove(path.c_str()) == 0) {
            removed.push_back(path);
            freed += bytes;
            // Its events describe nothing any more.
            std::remove(EventFilePath(path).c_str());
        }
    }
    for (const std::string& dayFolder : dayFolders) {
        RemoveOrphanedEventFiles(dayFolder);
        // An emptied day folder goes too; rmdir leaves one that still holds anything.
        ::rmdir(dayFolder.c_str());
    }
    return removed;
}
