#include "review/ReviewModel.h"

#include "record/RecordingNames.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>

namespace {

int64_t LocalMs(int year, int month, int day, int hour, int minute, int second)
{
    std::tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local)) * 1000;
}

bool ParseDay(const std::string& day, int& year, int& month, int& date)
{
    return IsDayFolderName(day) && std::sscanf(day.c_str(), "%d-%d-%d", &year, &month, &date) == 3;
}

uint32_t Little32(const unsigned char* bytes)
{
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Frame rate and frame count from the AVI main header; a file cut off by a
// crash has no count yet (0).
bool ReadAviHeader(const std::string& path, double& framesPerSecond, int64_t& frames)
{
    unsigned char header[64] {};
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) {
        return false;
    }
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "AVI ", 4) != 0 ||
        std::memcmp(header + 24, "avih", 4) != 0) {
        return false;
    }
    const uint32_t microseconds = Little32(header + 32);
    framesPerSecond = microseconds > 0 ? 1e6 / microseconds : 0;
    frames = Little32(header + 48);
    return true;
}

int64_t ModifiedMs(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

}  // namespace

std::optional<std::pair<int64_t, int>> ParseRecordingName(const std::string& day, const std::string& fileName)
{
    static const std::regex pattern("(\\d{2})\xEF\xBC\x9A(\\d{2})\xEF\xBC\x9A(\\d{2}) #(\\d+)( \\(\\d+\\))?\\.avi");
    std::smatch match;
    int year = 0, month = 0, date = 0;
    if (!ParseDay(day, year, month, date) || !std::regex_match(fileName, match, pattern)) {
        return std::nullopt;
    }
    const int hour = std::stoi(match[1]);
    const int minute = std::stoi(match[2]);
    const int second = std::stoi(match[3]);
    if (hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    return std::pair{LocalMs(year, month, date, hour, minute, second), std::stoi(match[4])};
}

int64_t RecordedSpan::FrameAt(int64_t wallMs) const
{
    if (timeMap.empty()) {
        return 0;
    }
    // The map entry at or before the time, then whole frames at the pace between entries.
    auto after = std::upper_bound(timeMap.begin(), timeMap.end(), wallMs,
                                  [](int64_t time, const auto& entry) { return time < entry.second; });
    if (after == timeMap.begin()) {
        return timeMap.front().first;
    }
    const auto& before = *(after - 1);
    int64_t frame = before.first;
    if (after != timeMap.end() && after->second > before.second) {
        const double share = static_cast<double>(wallMs - before.second) / static_cast<double>(after->second - before.second);
        frame = before.first + static_cast<int64_t>(share * static_cast<double>(after->first - before.first));
    } else if (after == timeMap.end() && framesPerSecond > 0) {
        frame = before.first + static_cast<int64_t>(static_cast<double>(wallMs - before.second) * framesPerSecond / 1000.0);
    }
    const int64_t last = frames > 0 ? frames - 1 : timeMap.back().first;
    return std::clamp<int64_t>(frame, 0, std::max<int64_t>(0, last));
}

int64_t RecordedSpan::TimeOf(int64_t frame) const
{
    if (timeMap.empty()) {
        return startMs;
    }
    auto after = std::upper_bound(timeMap.begin(), timeMap.end(), frame,
                                  [](int64_t value, const auto& entry) { return value < entry.first; });
    if (after == timeMap.begin()) {
        return timeMap.front().second;
    }
    const auto& before = *(after - 1);
    if (after != timeMap.end() && after->first > before.first) {
        const double share = static_cast<double>(frame - before.first) / static_cast<double>(after->first - before.first);
        return before.second + static_cast<int64_t>(share * static_cast<double>(after->second - before.second));
    }
    const double fps = framesPerSecond > 0 ? framesPerSecond : 8;
    return before.second + static_cast<int64_t>(static_cast<double>(frame - before.first) * 1000.0 / fps);
}

int64_t RecordedSpan::PositionOf(int64_t frame) const
{
    const double fps = framesPerSecond > 0 ? framesPerSecond : 8;
    return static_cast<int64_t>(static_cast<double>(frame) * 1000.0 / fps);
}

int64_t RecordedSpan::FrameAtPosition(int64_t positionMs) const
{
    const double fps = framesPerSecond > 0 ? framesPerSecond : 8;
    // A little past the frame's start counts as that frame: players report rounded positions.
    return std::max<int64_t>(0, static_cast<int64_t>((static_cast<double>(positionMs) + 0.5) * fps / 1000.0));
}

const CameraDay* DayTimeline::Camera(int camera) const
{
    for (const CameraDay& each : cameras) {
        if (each.camera == camera) {
            return &each;
        }
    }
    return nullptr;
}

const RecordedSpan* DayTimeline::SpanAt(int camera, int64_t wallMs) const
{
    const CameraDay* day = Camera(camera);
    if (day == nullptr) {
        return nullptr;
    }
    // The latest span that started at or before the time and has not ended.
    const RecordedSpan* found = nullptr;
    for (const RecordedSpan& span : day->spans) {
        if (span.startMs <= wallMs && wallMs <= span.endMs) {
            found = &span;
        }
    }
    return found;
}

const RecordedSpan* DayTimeline::NextSpan(int camera, const std::string& path) const
{
    const CameraDay* day = Camera(camera);
    if (day == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i + 1 < day->spans.size(); ++i) {
        if (day->spans[i].path == path) {
            return &day->spans[i + 1];
        }
    }
    return nullptr;
}

std::optional<int64_t> DayTimeline::EventBeside(int camera, int64_t wallMs, bool after) const
{
    std::optional<int64_t> nearest;
    const CameraDay* day = Camera(camera);
    if (day == nullptr) {
        return nearest;
    }
    for (const RecordedSpan& span : day->spans) {
        for (const RecordedEvent& event : span.events) {
            // Half a second of grace backwards, so that "previous" from an
            // event's start goes to the one before it.
            const bool beside = after ? event.startMs > wallMs : event.startMs < wallMs - 500;
            if (beside && (!nearest || (after ? event.startMs < *nearest : event.startMs > *nearest))) {
                nearest = event.startMs;
            }
        }
    }
    return nearest;
}

std::vector<std::string> RecordedDays(const std::string& recordFolder)
{
    std::vector<std::string> days;
    if (recordFolder.empty()) {
        return days;
    }
    const std::string root = recordFolder.back() == '/' ? recordFolder : recordFolder + '/';
    for (const std::string& entry : SortedEntries(root, true)) {
        if (IsDayFolderName(entry)) {
            days.push_back(entry);
        }
    }
    std::reverse(days.begin(), days.end());
    return days;
}

DayTimeline LoadDay(const std::string& recordFolder, const std::string& day)
{
    DayTimeline timeline;
    timeline.day = day;
    int year = 0, month = 0, date = 0;
    if (!ParseDay(day, year, month, date)) {
        return timeline;
    }
    timeline.dayStartMs = LocalMs(year, month, date, 0, 0, 0);
    const std::string root = recordFolder.empty() || recordFolder.back() == '/' ? recordFolder : recordFolder + '/';
    const std::string folder = root + day + '/';
    std::map<int, CameraDay> cameras;
    for (const std::string& name : SortedEntries(folder, false)) {
        const auto parsed = ParseRecordingName(day, name);
        if (!parsed) {
            continue;
        }
        RecordedSpan span;
        span.path = folder + name;
        span.startMs = parsed->first;
        span.camera = parsed->second;
        ReadAviHeader(span.path, span.framesPerSecond, span.frames);
        span.complete = span.frames > 0;
        if (const auto events = ReadEventFile(EventFilePath(span.path))) {
            span.hasEventFile = true;
            span.timeMap = events->timeMap;
            span.events = events->events;
            if (span.framesPerSecond <= 0) {
                span.framesPerSecond = events->framesPerSecond;
            }
        }
        if (span.timeMap.empty()) {
            // Without an event file: frames at the file's rate from the time in its name.
            const double fps = span.framesPerSecond > 0 ? span.framesPerSecond : 8;
            int64_t last = span.frames - 1;
            if (span.frames <= 0) {
                // Cut off by a crash: it was written until it was last changed.
                last = static_cast<int64_t>(static_cast<double>(std::max<int64_t>(0, ModifiedMs(span.path) - span.startMs)) * fps / 1000.0);
            }
            span.timeMap = {{0, span.startMs}, {std::max<int64_t>(0, last), span.startMs + static_cast<int64_t>(static_cast<double>(std::max<int64_t>(0, last)) * 1000.0 / fps)}};
        } else {
            span.startMs = span.timeMap.front().second;
        }
        span.endMs = std::max(span.startMs, span.timeMap.back().second);
        if (span.frames <= 0) {
            span.frames = span.timeMap.back().first + 1;
        }
        cameras[span.camera].camera = span.camera;
        cameras[span.camera].spans.push_back(std::move(span));
    }
    for (auto& [number, camera] : cameras) {
        std::sort(camera.spans.begin(), camera.spans.end(),
                  [](const RecordedSpan& a, const RecordedSpan& b) { return a.startMs < b.startMs; });
        timeline.cameras.push_back(std::move(camera));
    }
    return timeline;
}
