#include "record/RecordingStore.h"

#include "record/AviReader.h"
#include "record/FileOutput.h"
#include "record/MatroskaIndex.h"
#include "record/MatroskaWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <set>
#include <string_view>

namespace {

// Enough of an event file's head for its first time line, and of its tail
// for the last lines.
constexpr size_t kHeadBytes = 4096;
constexpr size_t kTailBytes = 8192;
// The longest a recording can reach for the day listing: longer is damage.
constexpr int64_t kMostReachMs = 400LL * 24 * 3600 * 1000;
// Half a day: every local day, of 23 hours or 25, is met stepping by it.
constexpr int64_t kHalfDayMs = 12LL * 3600 * 1000;

std::string ReadRange(const std::string& path, bool tail, size_t bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const auto size = static_cast<uint64_t>(info.st_size);
        const uint64_t from = tail && size > bytes ? size - bytes : 0;
        text.resize(static_cast<size_t>(std::min<uint64_t>(bytes, size - from)));
        const ssize_t got = ::pread(fd, text.data(), text.size(), static_cast<off_t>(from));
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        if (tail && from > 0) {
            // The first line may be cut: start after it.
            const size_t newline = text.find('\n');
            text.erase(0, newline == std::string::npos ? text.size() : newline + 1);
        }
    }
    ::close(fd);
    return text;
}

std::optional<int64_t> Field(std::string_view line, int index)
{
    for (int field = 0; field < index; ++field) {
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            return std::nullopt;
        }
        line.remove_prefix(tab + 1);
    }
    line = line.substr(0, line.find('\t'));
    int64_t value = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (error != std::errc() || end != line.data() + line.size() || value < 0 || value > kLatestWallMs) {
        return std::nullopt;
    }
    return value;
}

// Whole lines of `text` that start with `key` and a tab, in order.
std::vector<std::string_view> LinesOf(std::string_view text, std::string_view key)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        if (newline == std::string_view::npos) {
            break;  // a line cut off by a crash
        }
        const std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline + 1);
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '\t') {
            lines.push_back(line);
        }
    }
    return lines;
}

int64_t ChangedNs(const struct stat& info)
{
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The runs of a time map, split where the clock steps as the writer splits them
// (none reaching further than any recording can).
std::vector<std::pair<int64_t, int64_t>> ReachOf(const std::vector<TimePoint>& map)
{
    TimeRuns runs = RunsOf(map);
    for (auto& [low, high] : runs) {
        high = std::min(high, low + kMostReachMs);
    }
    return runs;
}

// A recording's frames and their places from the file itself, for one whose
// event file is gone: every cluster's headers are read.
struct MatroskaFrames {
    int64_t frames = 0;
    double framesPerSecond = 0;
    int64_t spanMs = 0;  // from the first frame to the last
    std::vector<TimePoint> positions;
};

MatroskaFrames CountMatroskaFrames(const std::string& path)
{
    MatroskaFrames counted;
    const MatroskaLayout layout = ReadMatroskaLayout(path, true);
    int64_t firstMs = -1;
    int64_t lastMs = 0;
    for (const MatroskaBlock& block : layout.blocks) {
        if (block.track != layout.videoTrack) {
            continue;
        }
        if (counted.frames % 25 == 0) {
            counted.positions.emplace_back(counted.frames, block.timeMs);
        }
        firstMs = firstMs < 0 ? block.timeMs : firstMs;
        lastMs = block.timeMs;
        ++counted.frames;
    }
    if (counted.frames > 1 && lastMs > firstMs) {
        counted.spanMs = lastMs - firstMs;
        counted.framesPerSecond = static_cast<double>(counted.frames - 1) * 1000.0 / static_cast<double>(counted.spanMs);
    }
    return counted;
}

bool RecordingComplete(const std::string& path)
{
    return IsMatroskaPath(path) ? InspectMatroska(path) == MatroskaCondition::Complete
                            : AviReader::Summarize(path, false).condition == AviCondition::Complete;
}

std::string WithSlash(const std::string& folder)
{
    return folder.empty() || folder.back() == '/' ? folder : folder + '/';
}

}  // namespace

bool RecordingInfo::HasFramesBetween(int64_t fromMs, int64_t toMs) const
{
    return std::any_of(pieces.begin(), pieces.end(),
                       [&](const TimePiece& piece) { return piece.startMs < toMs && piece.endMs >= fromMs; });
}

const TimePiece* RecordingInfo::PieceAt(int64_t wallMs) const
{
    // The latest piece that holds the moment: after a step back of the clock
    // the same time was recorded twice, and the later recording is the one
    // the camera saw last.
    const TimePiece* found = nullptr;
    for (const TimePiece& piece : pieces) {
        if (piece.Holds(wallMs)) {
            found = &piece;
        }
    }
    return found;
}

bool RecordingInfo::Matroska() const
{
    return IsMatroskaPath(path);
}

namespace {

// A camera's own stream: its headers say whether it is finished, its event
// file what it holds and when (no packet is read for a day's listing).
RecordingInfo ReadMatroskaRecording(RecordingInfo info, const RecordingName& name)
{
    info.complete = InspectMatroska(info.path) == MatroskaCondition::Complete;
    std::vector<TimePoint> map;
    if (const auto events = ReadEventFile(EventFilePath(info.path))) {
        info.hasEventFile = true;
        map = events->timeMap;
        info.events = events->events;
        info.positions = events->positions;
        info.framesPerSecond = events->framesPerSecond;
        if (!map.empty()) {
            info.frames = map.back().first + 1;
        }
    }
    if (map.empty()) {
        const MatroskaFrames counted = CountMatroskaFrames(info.path);
        info.frames = counted.frames;
        info.positions = counted.positions;
        info.framesPerSecond = counted.framesPerSecond > 0 ? counted.framesPerSecond : info.framesPerSecond;
        map.emplace_back(0, name.startMs);
    }
    if (info.framesPerSecond <= 0) {
        info.framesPerSecond = 25;
    }
    if (info.frames > 0) {
        info.pieces = SplitTimeMap(std::move(map), info.frames, info.framesPerSecond);
    }
    return info;
}

}  // namespace

RecordingInfo ReadRecording(const std::string& path, const std::string& day, const RecordingName& name)
{
    RecordingInfo info;
    info.path = path;
    info.day = day;
    info.camera = name.camera;
    info.nameStartMs = name.startMs;
    if (IsMatroskaPath(path)) {
        return ReadMatroskaRecording(std::move(info), name);
    }
    const AviReader::Summary summary = AviReader::Summarize(path);
    info.framesPerSecond = summary.video.FramesPerSecond();
    info.frames = summary.frames;
    info.complete = summary.condition == AviCondition::Complete;
    std::vector<TimePoint> map;
    if (const auto events = ReadEventFile(EventFilePath(path))) {
        info.hasEventFile = true;
        map = events->timeMap;
        info.events = events->events;
        if (info.framesPerSecond <= 0) {
            info.framesPerSecond = events->framesPerSecond;
        }
        if (summary.condition == AviCondition::NotAvi && !map.empty()) {
            // Not readable as AVI (yet): what the event file says was written.
            info.frames = map.back().first + 1;
        }
    }
    if (map.empty()) {
        // Without an event file: frames at the file's rate from the time in its name.
        map.emplace_back(0, name.startMs);
    }
    if (info.frames <= 0) {
        return info;
    }
    info.pieces = SplitTimeMap(std::move(map), info.frames, info.framesPerSecond);
    return info;
}

std::vector<std::pair<int64_t, int64_t>> EstimateReach(const std::string& path, const RecordingName& name)
{
    std::vector<std::pair<int64_t, int64_t>> runs;
    const std::string events = EventFilePath(path);
    const std::string tail = ReadRange(events, true, kTailBytes);
    if (!tail.empty()) {
        // A finished event file ends with the runs of its recording.
        for (const std::string_view line : LinesOf(tail, "range")) {
            const auto low = Field(line, 1);
            const auto high = Field(line, 2);
            if (low && high && *low <= *high) {
                runs.emplace_back(*low, std::min(*high, *low + kMostReachMs));
            }
        }
        if (!runs.empty()) {
            return runs;
        }
        if (!RecordingComplete(path)) {
            // Still being written, or cut off: its whole map is read, it is not long yet.
            if (const auto contents = ReadEventFile(events); contents && !contents->timeMap.empty()) {
                return ReachOf(contents->timeMap);
            }
        }
        // An older file: from its first to its last time.
        std::vector<TimePoint> ends;
        for (const std::string& text : {ReadRange(events, false, kHeadBytes), tail}) {
            for (const std::string_view line : LinesOf(text, "time")) {
                const auto frame = Field(line, 1);
                const auto time = Field(line, 2);
                if (frame && time) {
                    ends.emplace_back(*frame, *time);
                }
            }
        }
        if (!ends.empty()) {
            return ReachOf(ends);
        }
    }
    // No event file: as long as its frames last at its rate (a file cut off
    // by a crash has its frames counted; its time of change says nothing, a
    // copy of the folder changes it).
    int64_t high = name.startMs;
    if (IsMatroskaPath(path)) {
        high = name.startMs + std::min(CountMatroskaFrames(path).spanMs, kMostReachMs);
        runs.emplace_back(name.startMs, std::min(high, name.startMs + kMostReachMs));
        return runs;
    }
    AviReader::Summary summary = AviReader::Summarize(path, false);
    if (summary.condition == AviCondition::Unfinished) {
        summary = AviReader::Summarize(path, true);
    }
    const double fps = summary.video.FramesPerSecond();
    if (fps > 0 && summary.frames > 0) {
        high = name.startMs + static_cast<int64_t>(static_cast<double>(summary.frames - 1) * 1000.0 / fps);
    }
    runs.emplace_back(name.startMs, std::min(high, name.startMs + kMostReachMs));
    return runs;
}

bool StoredRecording::Reaches(int64_t fromMs, int64_t toMs) const
{
    return std::any_of(runs.begin(), runs.end(), [&](const auto& run) { return run.second >= fromMs && run.first < toMs; });
}

RecordingStore::RecordingStore(std::string recordFolder) : m_root(WithSlash(recordFolder)) {}

void RecordingStore::ListFolder(const std::string& day, std::vector<StoredRecording>& listed,
                                std::set<std::string>& seen, std::stop_token stop)
{
    const std::string folder = m_root + day + '/';
    for (const std::string& file : SortedEntries(folder, false)) {
        if (stop.stop_requested()) {
            return;
        }
        const auto name = ParseRecordingName(day, file);
        if (!name) {
            continue;
        }
        StoredRecording entry{folder + file, day, *name, {}};
        struct stat info {};
        struct stat events {};
        if (::lstat(entry.path.c_str(), &info) != 0) {
            continue;
        }
        const bool hasEvents = ::lstat(EventFilePath(entry.path).c_str(), &events) == 0;
        const int64_t size = static_cast<int64_t>(info.st_size) + (hasEvents ? static_cast<int64_t>(events.st_size) : 0);
        const int64_t changed = std::max(ChangedNs(info), hasEvents ? ChangedNs(events) : 0);
        Reach& reach = m_reach[entry.path];
        if (reach.size != size || reach.changedNs != changed) {
            reach = {size, changed, EstimateReach(entry.path, *name)};
        }
        entry.runs = reach.runs;
        seen.insert(entry.path);
        listed.push_back(std::move(entry));
    }
}

std::vector<StoredRecording> RecordingStore::List()
{
    std::vector<StoredRecording> listed;
    if (m_root.empty()) {
        return listed;
    }
    std::set<std::string> seen;
    for (const std::string& day : SortedEntries(m_root, true)) {
        if (IsDayFolderName(day)) {
            ListFolder(day, listed, seen);
        }
    }
    // Forget what was deleted.
    for (auto it = m_reach.begin(); it != m_reach.end();) {
        it = seen.count(it->first) != 0 ? std::next(it) : m_reach.erase(it);
    }
    return listed;
}

std::vector<std::string> RecordingStore::DayFolders() const
{
    std::vector<std::string> days;
    if (!m_root.empty()) {
        for (std::string& day : SortedEntries(m_root, true)) {
            if (IsDayFolderName(day)) {
                days.push_back(std::move(day));
            }
        }
    }
    return days;
}

std::vector<StoredRecording> RecordingStore::RecordingsInFolder(const std::string& day, std::stop_token stop)
{
    std::vector<StoredRecording> listed;
    if (m_root.empty() || !IsDayFolderName(day)) {
        return listed;
    }
    std::set<std::string> seen;
    ListFolder(day, listed, seen, stop);
    // Forget what was deleted from this folder.
    const std::string folder = m_root + day + '/';
    for (auto it = m_reach.lower_bound(folder); it != m_reach.end() && it->first.compare(0, folder.size(), folder) == 0;) {
        it = seen.count(it->first) != 0 ? std::next(it) : m_reach.erase(it);
    }
    return listed;
}

std::vector<std::string> RecordingStore::Days()
{
    std::set<std::string> days;
    for (const StoredRecording& entry : List()) {
        // Every day from its earliest to its latest frame of each run, by local midnight.
        for (const auto& [low, high] : entry.runs) {
            for (int64_t at = low;; at += kHalfDayMs) {
                days.insert(DayOf(std::min(at, high)));
                if (at >= high) {
                    break;
                }
            }
        }
    }
    days.erase("");
    return {days.rbegin(), days.rend()};
}

std::vector<RecordingInfo> RecordingStore::ReadReaching(int64_t fromMs, int64_t toMs, int camera)
{
    std::vector<RecordingInfo> found;
    for (const StoredRecording& entry : List()) {
        if ((camera > 0 && entry.name.camera != camera) || !entry.Reaches(fromMs, toMs)) {
            continue;
        }
        RecordingInfo info = ReadRecording(entry.path, entry.day, entry.name);
        if (info.HasFramesBetween(fromMs, toMs)) {
            found.push_back(std::move(info));
        }
    }
    return found;
}

bool RecordingStore::HoldsEvents(const std::string& path)
{
    const auto known = m_reach.find(path);
    if (known != m_reach.end() && known->second.holdsEvents >= 0) {
        return known->second.holdsEvents == 1;
    }
    const auto contents = ReadEventFile(EventFilePath(path));
    const bool holds = contents && !contents->events.empty();
    // Remembered only for a file the listing knows, so that a change of it is seen.
    if (known != m_reach.end()) {
        known->second.holdsEvents = holds ? 1 : 0;
    }
    return holds;
}

std::vector<RecordingInfo> RecordingStore::RecordingsOn(const std::string& day)
{
    const auto bounds = DayBounds(day);
    if (!bounds) {
        return {};
    }
    return ReadReaching(bounds->first, bounds->second, 0);
}

std::vector<RecordingInfo> RecordingStore::RecordingsOf(int camera, int64_t fromMs, int64_t toMs)
{
    if (camera <= 0 || toMs < fromMs) {
        return {};
    }
    auto found = ReadReaching(fromMs, toMs + 1, camera);
    std::sort(found.begin(), found.end(), [](const RecordingInfo& a, const RecordingInfo& b) {
        const int64_t aStart = a.pieces.empty() ? a.nameStartMs : a.pieces.front().startMs;
        const int64_t bStart = b.pieces.empty() ? b.nameStartMs : b.pieces.front().startMs;
        return aStart != bStart ? aStart < bStart : a.path < b.path;
    });
    return found;
}

SavedFile SaveSnapshotFile(const std::string& recordFolder, std::time_t time, int deviceIndex,
                           const std::vector<uint8_t>& jpeg)
{
    constexpr int kMostCopies = 99;
    SavedFile saved;
    for (int copy = 1; copy <= kMostCopies; ++copy) {
        saved.path = SnapshotFileName(recordFolder, time, deviceIndex, copy);
        saved.error = WriteNewFile(saved.path, jpeg.data(), jpeg.size());
        if (saved.error != EEXIST) {
            return saved;
        }
    }
    return saved;
}
