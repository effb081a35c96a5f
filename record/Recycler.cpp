#include "record/Recycler.h"

#include "record/RecordingNames.h"
#include "record/EventFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>


std::vector<std::string> RecycleOldRecordings(const std::string& recordFolder, const std::set<std::string>& inUse,
                                              const std::function<bool()>& needMoreSpace)
{
    return RecycleOldRecordings(recordFolder, inUse, [&needMoreSpace](uint64_t) { return needMoreSpace(); });
}

std::vector<std::string> RecycleOldRecordings(const std::string& recordFolder, const std::set<std::string>& inUse,
                                              const std::function<bool(uint64_t bytesFreed)>& needMoreSpace)
{
    uint64_t freed = 0;
    std::vector<std::string> removed;
    if (recordFolder.empty()) {
        return removed;
    }
    const std::string root = recordFolder.back() == '/' ? recordFolder : recordFolder + '/';
    for (const std::string& day : SortedEntries(root, true)) {
        if (!IsDayFolderName(day)) {
            continue;
        }
        const std::string dayFolder = root + day + '/';
        std::vector<std::string> eventFiles;
        for (const std::string& file : SortedEntries(dayFolder, false)) {
            const std::string path = dayFolder + file;
            if (IsEventFileName(file)) {
                eventFiles.push_back(path);
            }
            if (!IsRecordingFileName(file) || inUse.count(path) != 0) {
                continue;
            }
            if (!needMoreSpace(freed)) {
                return removed;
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
        // Event files of recordings deleted by hand would keep the folder.
        for (const std::string& path : eventFiles) {
            struct stat info {};
            const std::string recording = RecordingPathOf(path);
            if (IsRecordingFileName(recording.substr(dayFolder.size())) && ::stat(recording.c_str(), &info) != 0 &&
                errno == ENOENT) {
                std::remove(path.c_str());
            }
        }
        // An emptied day folder goes too; rmdir leaves one that still holds anything.
        ::rmdir(dayFolder.c_str());
    }
    return removed;
}
