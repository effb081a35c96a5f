/*
 * Builds the names of day folders, recordings and snapshots from a time and a camera, and reads
 * such names back into times and camera numbers. Writing goes through FormatLocalTime; reading
 * goes through SplitRecordingName for files and DayBounds for folders, which reject whatever does
 * not match exactly. The yes-or-no checks are these same parsers with the result dropped, so a
 * name passes the check just when it can be split. Folder arguments are joined as they are and
 * must end in '/'.
 */
#include "record/RecordingNames.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace {

// The UTF-8 bytes of U+FF1A, which is why the parser steps over three bytes for one colon.
constexpr const char* kFullWidthColon = "\xEF\xBC\x9A";
constexpr size_t kColonBytes = 3;
// Cameras are numbered from 1; more than this is not a name of ours.
constexpr int kMostCameraNumber = 9999;
constexpr int kMostCopy = 9999;

bool Digits(const std::string& text, size_t at, size_t count)
{
    // The bounds check here is what lets Number read the same range afterwards without one of its
    // own.
    if (at + count > text.size()) {
        return false;
    }
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                       text.begin() + static_cast<std::ptrdiff_t>(at + count),
                       [](char c) { return c >= '0' && c <= '9'; });
}

int Number(const std::string& text, size_t at, size_t count)
{
    // Expects a range that holds digits only; callers pass at most four, so the value stays within
    // an int.
    int value = 0;
    std::from_chars(text.data() + at, text.data() + at + count, value);
    return value;
}

// A run of 1 to 4 digits at `at` (no leading zero): its value, and `at` moved past it.
std::optional<int> SmallNumber(const std::string& text, size_t& at)
{
    size_t end = at;
    // Looks at five digits at most: the fifth is enough to know that the run is too long, so
    // "12345" is refused and not read as 1234.
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < 5) {
        ++end;
    }
    if (end == at || end - at > 4 || text[at] == '0') {
        return std::nullopt;
    }
    const int value = Number(text, at, end - at);
    at = end;
    return value;
}

struct NameParts {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int camera = 0;
};

// "HH：MM：SS #N[ (K)].avi|.mkv", by hand: a name is outside input, and no
// number in it may overflow or throw.
std::optional<NameParts> SplitRecordingName(const std::string& name)
{
    NameParts parts;
    size_t at = 0;
    int* fields[3] = {&parts.hour, &parts.minute, &parts.second};
    for (int field = 0; field < 3; ++field) {
        if (!Digits(name, at, 2)) {
            return std::nullopt;
        }
        *fields[field] = Number(name, at, 2);
        at += 2;
        if (field < 2) {
            // compare throws when `at` lies past the end; Digits has just shown that it does not.
            // For "14：03：22 #1.avi" `at` goes 2, 5, 7, 10, 12, then 14 after " #".
            if (name.compare(at, kColonBytes, kFullWidthColon) != 0) {
                return std::nullopt;
            }
            at += kColonBytes;
        }
    }
    if (parts.hour > 23 || parts.minute > 59 || parts.second > 59 || name.compare(at, 2, " #") != 0) {
        return std::nullopt;
    }
    at += 2;
    const auto camera = SmallNumber(name, at);
    if (!camera || *camera > kMostCameraNumber) {
        return std::nullopt;
    }
    parts.camera = *camera;
    if (name.compare(at, 2, " (") == 0) {
        at += 2;
        const auto copy = SmallNumber(name, at);
        // Copy 1 is refused because NumberedRecordingName gives it no number: " (1)" is not a name
        // written here.
        if (!copy || *copy < 2 || *copy > kMostCopy || name.compare(at, 1, ")") != 0) {
            return std::nullopt;
        }
        at += 1;
    }
    // The whole rest must be the extension, so "14：03：22 #1.avi.tmp" is no recording.
    const std::string rest = name.substr(at);
    if (rest != ".avi" && rest != ".mkv") {
        return std::nullopt;
    }
    return parts;
}

std::string Extension(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    const size_t slash = fileName.rfind('/');
    // A dot before the last slash belongs to a folder: "/a.b/file" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    return fileName.substr(dot);
}

}  // namespace

std::string FormatLocalTime(const char* format, std::time_t time)
{
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr) {
        return {};
    }
    char buffer[128];
    // strftime returns 0 when the text does not fit, which gives an empty string, as a failed
    // localtime_r does.
    const size_t length = std::strftime(buffer, sizeof(buffer), format, &local);
    return std::string(buffer, length);
}

std::string DayFolder(const std::string& recordFolder, std::time_t sessionStart)
{
    return recordFolder + FormatLocalTime("%Y-%m-%d", sessionStart) + "/";
}

bool IsMatroskaPath(const std::string& path)
{
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".mkv") == 0;
}

std::string RecordingFileName(const std::string& dayFolder, std::time_t start, int deviceIndex, const char* extension)
{
    // `deviceIndex` counts from 0 and the name from 1: index 0 becomes "#1".
    return dayFolder + FormatLocalTime("%H：%M：%S", start) + " #" + std::to_string(deviceIndex + 1) + extension;
}

std::string SnapshotFileName(const std::string& recordFolder, std::time_t time, int deviceIndex, int copy)
{
    std::string name = recordFolder + "[" + FormatLocalTime("%Y%m%d%H%M%S", time) + "]#" + std::to_string(deviceIndex + 1);
    if (copy > 1) {
        name += " (" + std::to_string(copy) + ")";
    }
    return name + ".jpg";
}

std::string TimeLabelText(std::time_t time)
{
    return FormatLocalTime("%Y-%m-%d %H:%M:%S", time);
}

DayFolderResult MakeDayFolder(const std::string& recordFolder, std::time_t time)
{
    DayFolderResult result;
    result.path = DayFolder(recordFolder, time);
    // The "x" stands for a file name: MakeFolderFor cuts at the last slash and so makes the day
    // folder itself.
    result.error = MakeFolderFor(result.path + "x");
    return result;
}

int MakeFolderFor(const std::string& filePath)
{
    const size_t slash = filePath.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return 0;
    }
    const std::string folder = filePath.substr(0, slash);
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link here gives ENOTDIR even when it points
    // to a folder.
    if (::lstat(folder.c_str(), &info) == 0) {
        // Ours from earlier, or something else of that name in the way.
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    }
    // One level only: the recording folder itself must be there.
    return ::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST ? 0 : errno;
}

std::vector<std::string> SortedEntries(const std::string& folder, bool wantFolders)
{
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, the same as one with nothing in it.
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
    return DayBounds(name).has_value();
}

bool IsRecordingFileName(const std::string& name)
{
    return SplitRecordingName(name).has_value();
}

std::string NumberedRecordingName(const std::string& fileName, int copy)
{
    if (copy <= 1) {
        return fileName;
    }
    const std::string extension = Extension(fileName);
    // "14：03：22 #1.avi" with copy 2 is split into "14：03：22 #1" and ".avi", and the number goes
    // between them.
    const std::string stem = fileName.substr(0, fileName.size() - extension.size());
    return stem + " (" + std::to_string(copy) + ")" + extension;
}

std::optional<std::pair<int64_t, int64_t>> DayBounds(const std::string& day)
{
    // "YYYY-MM-DD", a real date.
    if (day.size() != 10 || !Digits(day, 0, 4) || day[4] != '-' || !Digits(day, 5, 2) || day[7] != '-' ||
        !Digits(day, 8, 2)) {
        return std::nullopt;
    }
    const int year = Number(day, 0, 4);
    const int month = Number(day, 5, 2);
    const int date = Number(day, 8, 2);
    if (year < 1970 || month < 1 || month > 12 || date < 1 || date > 31) {
        return std::nullopt;
    }
    const auto midnight = [](int y, int m, int d) {
        std::tm local{};
        local.tm_year = y - 1900;
        local.tm_mon = m - 1;
        local.tm_mday = d;
        // -1 lets mktime work out whether summer time holds on that date.
        local.tm_isdst = -1;
        return static_cast<int64_t>(std::mktime(&local)) * 1000;
    };
    // mktime normalises the struct in place, which is the test for a real date: 2016-02-30 comes
    // back as 1 March, so day and month no longer match.
    std::tm check{};
    check.tm_year = year - 1900;
    check.tm_mon = month - 1;
    check.tm_mday = date;
    check.tm_isdst = -1;
    const std::time_t start = std::mktime(&check);
    if (start == static_cast<std::time_t>(-1) || check.tm_mday != date || check.tm_mon != month - 1) {
        return std::nullopt;  // the 31st of a short month, say
    }
    // The end may ask for day 32 or so; mktime carries it into the next month or year.
    return std::pair{midnight(year, month, date), midnight(year, month, date + 1)};
}

std::string DayOf(int64_t wallMs)
{
    // Division rounds toward zero, so moments before 1970 need one second less: -1 ms gives second
    // -1 and not 0.
    return FormatLocalTime("%Y-%m-%d", static_cast<std::time_t>(wallMs / 1000 - (wallMs % 1000 < 0 ? 1 : 0)));
}

std::optional<RecordingName> ParseRecordingName(const std::string& day, const std::string& fileName)
{
    // Both names are checked first; the Number calls below rely on `day` having its digits in
    // place.
    const auto bounds = DayBounds(day);
    const auto parts = SplitRecordingName(fileName);
    if (!bounds || !parts) {
        return std::nullopt;
    }
    std::tm local{};
    local.tm_year = Number(day, 0, 4) - 1900;
    local.tm_mon = Number(day, 5, 2) - 1;
    local.tm_mday = Number(day, 8, 2);
    local.tm_hour = parts->hour;
    local.tm_min = parts->minute;
    local.tm_sec = parts->second;
    local.tm_isdst = -1;
    return RecordingName{static_cast<int64_t>(std::mktime(&local)) * 1000, parts->camera};
}
