#include "record/RecordingNames.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>

std::string FormatLocalTime(const char* format, std::time_t time)
{
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr) {
        return {};
    }
    char buffer[128];
    const size_t length = std::strftime(buffer, sizeof(buffer), format, &local);
    return std::string(buffer, length);
}

std::string DayFolder(const std::string& recordFolder, std::time_t sessionStart)
{
    return recordFolder + FormatLocalTime("%Y-%m-%d", sessionStart) + "/";
}

std::string RecordingFileName(const std::string& dayFolder, std::time_t start, int deviceIndex)
{
    return dayFolder + FormatLocalTime("%H：%M：%S", start) + " #" + std::to_string(deviceIndex + 1) + ".avi";
}

std::string SnapshotFileName(const std::string& recordFolder, std::time_t time, int deviceIndex)
{
    return recordFolder + "[" + FormatLocalTime("%Y%m%d%H%M%S", time) + "]#" + std::to_string(deviceIndex + 1) +
           ".jpg";
}

std::string TimeLabelText(std::time_t time)
{
    return FormatLocalTime("%Y-%m-%d %H:%M:%S", time);
}

std::vector<std::string> SortedEntries(const std::string& folder, bool wantFolders)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat info {};
            // lstat: a symbolic link is never followed out of the recording folder.
            if (name == "." || name == ".." || ::lstat((folder + name).c_str(), &info) != 0) {
                continue;
            }
            if (wantFolders ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode)) {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    // The names sort in time order: YYYY-MM-DD, then HH：MM：SS.
    std::sort(names.begin(), names.end());
    return names;
}

bool IsDayFolderName(const std::string& name)
{
    static const std::regex pattern(R"(\d{4}-\d{2}-\d{2})");
    return std::regex_match(name, pattern);
}

bool IsRecordingFileName(const std::string& name)
{
    static const std::regex pattern("\\d{2}\xEF\xBC\x9A\\d{2}\xEF\xBC\x9A\\d{2} #\\d+( \\(\\d+\\))?\\.avi");
    return std::regex_match(name, pattern);
}

std::string NumberedRecordingName(const std::string& fileName, int copy)
{
    if (copy <= 1) {
        return fileName;
    }
    const size_t extension = fileName.rfind(".avi");
    const std::string stem = extension == std::string::npos ? fileName : fileName.substr(0, extension);
    return stem + " (" + std::to_string(copy) + ").avi";
}
