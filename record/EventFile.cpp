/*
 * Writes and reads the tab-separated text file kept beside a recording, which dates its frames and
 * lists its motion and face events. Open comes first; FrameWritten then fills m_recent, the window
 * in which event times are turned into frame numbers. An event gets a start line early and an
 * event line when it ends, so ReadEventFile can still recover one whose end was never written.
 * Running events outlive Close and go on in the next file opened. Lines go out through WriteLine,
 * which gives up on a file after its first failed write.
 */
#include "record/EventFile.h"

#include "record/Ticks.h"
#include "record/TimeMap.h"
#include "settings/Translate.h"

#include <QLoggingCategory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

Q_LOGGING_CATEGORY(lcEventFile, "lumvex.record.events")

namespace {

constexpr const char* kSuffix = ".events.txt";
constexpr int64_t kTimeMapEveryMs = 1000;
// Frames further apart than this (and than three usual intervals) are a silence worth naming.
constexpr int64_t kUnusualGapMs = 500;
// Frames kept for dating: seconds of any usual frame rate.
constexpr size_t kRecentFrames = 4096;
// A larger file is read up to this size, not refused; a line cut there has no newline, so
// ReadEventFile drops it.
constexpr int64_t kMostEventFileBytes = 256 * 1024 * 1024;

std::string LocalText(int64_t wallMs)
{
    return LocalTimeText(wallMs, "%Y-%m-%d %H:%M:%S", true);
}

bool EndsWith(const std::string& text, const std::string& end)
{
    // The size check has to come first: with a shorter text the subtraction would wrap and compare
    // would throw std::out_of_range.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Accepts exactly the names EventKindName writes. That function calls anything but Face "motion",
// so a new kind needs a name of its own there, or its lines read back as the first kind with that
// name.
std::optional<EventKind> KindNamed(const std::string& name)
{
    for (int kind = 0; kind < kEventKinds; ++kind) {
        if (name == EventKindName(static_cast<EventKind>(kind))) {
            return static_cast<EventKind>(kind);
        }
    }
    return std::nullopt;
}

}  // namespace

const char* EventKindName(EventKind kind)
{
    return kind == EventKind::Face ? "face" : "motion";
}

std::string EventFilePath(const std::string& recordingPath)
{
    // day/a.avi and day/a.mkv both give day/a.events.txt; another extension stays in place, so
    // a.mp4 gives a.mp4.events.txt.
    const bool recording = EndsWith(recordingPath, ".avi") || EndsWith(recordingPath, ".mkv");
    return (recording ? recordingPath.substr(0, recordingPath.size() - 4) : recordingPath) + kSuffix;
}

bool IsEventFileName(const std::string& name)
{
    return EndsWith(name, kSuffix) && name.size() > std::strlen(kSuffix);
}

std::string RecordingPathOf(const std::string& eventFilePath, const char* extension)
{
    if (!IsEventFileName(eventFilePath)) {
        return {};
    }
    // The event file's name does not tell .avi from .mkv, so the caller supplies the extension
    // with its dot: a.events.txt and .mkv give a.mkv.
    return eventFilePath.substr(0, eventFilePath.size() - std::strlen(kSuffix)) + extension;
}

std::string TimeLine(int64_t frame, int64_t wallMs, int64_t positionMs)
{
    // A negative position leaves the last field out altogether, so a reader has to accept time
    // lines of four fields as well as five.
    const std::string position = positionMs >= 0 ? '\t' + std::to_string(positionMs) : std::string();
    return "time\t" + std::to_string(frame) + '\t' + std::to_string(wallMs) + '\t' + LocalText(wallMs) + position + '\n';
}

std::string RangeLine(int64_t lowMs, int64_t highMs)
{
    return "range\t" + std::to_string(lowMs) + '\t' + std::to_string(highMs) + '\t' + LocalText(lowMs) + '\t' +
           LocalText(highMs) + '\n';
}

namespace {

// The fields of one line, split at its tabs, without a copy.
class Fields {
public:
    explicit Fields(std::string_view line) : m_rest(line) {}

    // An empty line or a trailing tab still yields an empty field. nullopt comes only after the
    // last field, which m_done marks because taking that field does not shorten m_rest.
    std::optional<std::string_view> Next()
    {
        if (m_done) {
            return std::nullopt;
        }
        const size_t tab = m_rest.find('\t');
        const std::string_view field = m_rest.substr(0, tab);
        if (tab == std::string_view::npos) {
            m_done = true;
        } else {
            m_rest.remove_prefix(tab + 1);
        }
        return field;
    }
    std::optional<int64_t> Integer()
    {
        const auto field = Next();
        int64_t value = 0;
        if (!field || field->empty()) {
            return std::nullopt;
        }
        // The number has to fill the whole field: 12x is refused, as are a leading plus sign and a
        // value too large for 64 bits.
        const auto [end, error] = std::from_chars(field->data(), field->data() + field->size(), value);
        if (error != std::errc() || end != field->data() + field->size()) {
            return std::nullopt;
        }
        return value;
    }
    std::optional<double> Number()
    {
        const auto field = Next();
        if (!field || field->empty() || field->size() > 32) {
            return std::nullopt;
        }
        // strtod needs a terminated string, which a view into the file is not; the limit of 32
        // characters keeps this copy small. strtod also accepts inf and nan, hence the isfinite
        // check.
        const std::string text(*field);
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size() || !std::isfinite(value)) {
            return std::nullopt;
        }
        return value;
    }

private:
    std::string_view m_rest;
    bool m_done = false;
};

bool SaneFrame(int64_t frame)
{
    return frame >= 0 && frame <= kMostFrames;
}

bool SaneTime(int64_t wallMs)
{
    return wallMs >= 0 && wallMs <= kLatestWallMs;
}

// The whole file in one read: a day of many cameras opens at once.
std::optional<std::string> ReadWhole(const std::string& path)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe, and O_NOFOLLOW refuses a symbolic
    // link as the last part of the path. The type is then checked on the descriptor, so the file
    // checked is the file read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // Years of time lines; anything larger is not an event file of ours.
    const size_t size = static_cast<size_t>(std::min<int64_t>(info.st_size, kMostEventFileBytes));
    std::string text(size, '\0');
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, text.data() + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // An error, or a file that shrank since fstat: what was read so far is kept, and the text
        // is cut to that length below.
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    text.resize(done);
    return text;
}

}  // namespace

// Goes through the text once, line by line. Unknown keys and lines with refused values are
// skipped, so a damaged line costs only itself. nullopt means the file could not be opened or is
// not a regular file; an empty file gives empty contents.
std::optional<EventFileContents> ReadEventFile(const std::string& path)
{
    const auto text = ReadWhole(path);
    if (!text) {
        return std::nullopt;
    }
    EventFileContents contents;
    // Starts not yet matched by their event line, per kind.
    std::array<std::optional<RecordedEvent>, kEventKinds> open{};
    std::string_view rest(*text);
    while (!rest.empty()) {
        const size_t newline = rest.find('\n');
        if (newline == std::string_view::npos) {
            // A last line without its newline was cut off by a crash.
            break;
        }
        std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        Fields fields(line);
        // The first Next on a new Fields always returns a field, so it needs no check before the
        // dereference.
        const std::string_view key = *fields.Next();
        if (key == "time") {
            // The fields are taken in the order of the line. Each call moves on by one even when
            // it refuses the value, so a bad frame number does not shift the time into its place.
            const auto frame = fields.Integer();
            const auto wallMs = fields.Integer();
            if (frame && wallMs && SaneFrame(*frame) && SaneTime(*wallMs)) {
                contents.timeMap.emplace_back(*frame, *wallMs);
                fields.Next();  // the local time, for people
                // Lines without a usable position still date their frame. positions can therefore
                // be shorter than timeMap, which is why its entries carry the frame number instead
                // of relying on the same index.
                const auto position = fields.Integer();
                if (position && *position >= 0 && *position <= kLatestWallMs) {
                    contents.positions.emplace_back(*frame, *position);
                }
            }
        } else if (key == "camera") {
            const auto camera = fields.Integer();
            const auto label = fields.Next();
            const auto fps = fields.Number();
            // The camera number and the frame rate are judged separately, so a bad one does not
            // cost the other.
            if (camera && *camera > 0 && *camera < 100000) {
                contents.camera = static_cast<int>(*camera);
            }
            if (label && *label == "fps" && fps && *fps > 0 && *fps <= 1000) {
                contents.framesPerSecond = *fps;
            }
        } else if (key == "start" || key == "event") {
            const auto kindName = fields.Next();
            const auto kind = kindName ? KindNamed(std::string(*kindName)) : std::nullopt;
            if (!kind) {
                continue;
            }
            RecordedEvent event;
            event.kind = *kind;
            if (key == "start") {
                const auto frame = fields.Integer();
                const auto startMs = fields.Integer();
                if (frame && startMs && SaneFrame(*frame) && SaneTime(*startMs)) {
                    event.startFrame = event.endFrame = *frame;
                    event.startMs = event.endMs = *startMs;
                    event.finished = false;
                    // A later start of the same kind replaces one still open, so at most one
                    // unfinished event per kind is recovered at the end.
                    open[static_cast<size_t>(*kind)] = event;
                }
                continue;
            }
            const auto startFrame = fields.Integer();
            const auto endFrame = fields.Integer();
            const auto startMs = fields.Integer();
            const auto endMs = fields.Integer();
            const auto measure = fields.Number();
            if (startFrame && endFrame && startMs && endMs && measure && SaneFrame(*startFrame) && SaneFrame(*endFrame) &&
                SaneTime(*startMs) && SaneTime(*endMs)) {
                event.startFrame = *startFrame;
                // An end before its start is raised to the start, here and for the times below, so
                // the range is never negative.
                event.endFrame = std::max(*startFrame, *endFrame);
                event.startMs = *startMs;
                event.endMs = std::max(*startMs, *endMs);
                event.measure = *measure;
                contents.events.push_back(event);
                // Closes whichever start of this kind is open, without comparing frames. That
                // relies on the recorder having one running event per kind.
                open[static_cast<size_t>(*kind)].reset();
            }
        }
    }
    // An event the recorder could not end runs to the last frame known.
    for (auto& event : open) {
        if (event) {
            // With a start at frame 100 and the last time line at frame 250, the event becomes 100
            // to 250. With no time line after its start, it ends where it began.
            event->endFrame = std::max(event->startFrame, contents.timeMap.empty() ? 0 : contents.timeMap.back().first);
            event->endMs = std::max(event->startMs, contents.timeMap.empty() ? 0 : contents.timeMap.back().second);
            contents.events.push_back(*event);
        }
    }
    // Event lines are written when events end, so a long motion stands after a short face that
    // began later, and the recovered events were added last. The order of events with equal start
    // frames is not defined.
    std::sort(contents.events.begin(), contents.events.end(),
              [](const RecordedEvent& a, const RecordedEvent& b) { return a.startFrame < b.startFrame; });
    return contents;
}

EventFile::~EventFile()
{
    Close();
}

// Resets all that dates frames but leaves the running events in m_running. Clearing startWritten
// makes FrameWritten write their start lines again in this file.
void EventFile::Open(const std::string& recordingPath, int camera, double framesPerSecond)
{
    Close();
    m_path = EventFilePath(recordingPath);
    m_failed = false;
    m_recent.clear();
    m_firstMs = -1;
    m_lastMappedMs = -1;
    m_lastMappedFrame = -1;
    m_lastFrame = {-1, -1};
    m_lastPosition = -1;
    m_frameGapMs = 0;
    m_runs.clear();
    for (Running& running : m_running) {
        running.startWritten = false;
    }
    // The recording's name was chosen so that this one is free too: nothing
    // is replaced, and a link put there is not followed out of the folder.
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        // m_fd stays negative, so FrameWritten, WriteLine and Close return at once until the next
        // Open succeeds.
        qCWarning(lcEventFile, "cannot create %s: %s", m_path.c_str(), std::strerror(errno));
        return;
    }
    m_sync = DiskSync::Instance().Add(m_fd, m_path);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
    // name.
    const std::string name = recordingPath.substr(recordingPath.rfind('/') + 1);
    // The comments are for people, in the interface's language; the keywords
    // and numbers that readers go by are the same in any.
    std::string header = FillArgs(TrText("EventFile", "# Lumvex 事件文件：摄像头%1的录像“%2”中的移动和人脸\n"
                                                      "# time 帧号 时间(毫秒) 本地时间 [在文件中的位置(毫秒)] | start 类别 开始帧 开始时间(毫秒) 本地时间 |"
                                                      " event 类别 开始帧 结束帧 开始(毫秒) 结束(毫秒) 量 本地开始 本地结束\n"),
                                  camera, name);
    // The longest text fits: 13 fixed characters, up to 11 for the number and 13 for the rate. %g
    // keeps six digits, so 29.97002997 is written as 29.97.
    char keywords[64];
    std::snprintf(keywords, sizeof keywords, "camera\t%d\tfps\t%g\n", camera, framesPerSecond);
    WriteLine(header + keywords);
}

void EventFile::FrameWritten(int64_t frame, int64_t wallMs, int64_t positionMs)
{
    if (m_fd < 0) {
        return;
    }
    m_recent.emplace_back(frame, wallMs);
    if (m_recent.size() > kRecentFrames) {
        m_recent.pop_front();
    }
    if (m_firstMs < 0) {
        m_firstMs = wallMs;
    }
    // A silence of the camera or a step of the clock: the frames either side
    // of it are both named, so a reader places the gap or the step exactly.
    bool unusual = false;
    if (m_lastFrame.first >= 0) {
        const int64_t sinceLast = wallMs - m_lastFrame.second;
        // At a usual gap of 40 ms the limit is max(500, 120) = 500 ms; at 500 ms it is 1500 ms.
        // Until a usual gap is known, only a step back counts as unusual.
        unusual = sinceLast < 0 || (m_frameGapMs > 0 && sinceLast > std::max(kUnusualGapMs, 3 * m_frameGapMs));
        if (sinceLast >= 0 && !unusual) {
            // A running average in which a new interval weighs one eighth: 40 followed by 48 gives
            // (280 + 48) / 8 = 41. Unusual intervals are left out, so a silence does not raise the
            // limit for the next one.
            m_frameGapMs = m_frameGapMs == 0 ? sinceLast : (7 * m_frameGapMs + sinceLast) / 8;
        }
        if (unusual && m_lastMappedFrame != m_lastFrame.first) {
            WriteTime(m_lastFrame.first, m_lastFrame.second, m_lastPosition);
        }
    }
    if (unusual || m_lastMappedMs < 0 || wallMs - m_lastMappedMs >= kTimeMapEveryMs) {
        // Set for unusual frames too: after the clock steps back an hour, the old value would hold
        // back the regular time lines for that hour.
        m_lastMappedMs = wallMs;
        m_lastMappedFrame = frame;
        WriteTime(frame, wallMs, positionMs);
    }
    // Has to run before m_lastFrame is replaced, since it takes the previous frame's time, which
    // is -1 at the first frame of a file.
    AddToRuns(m_runs, m_lastFrame.second, wallMs);
    m_lastFrame = {frame, wallMs};
    m_lastPosition = positionMs;
    for (Running& running : m_running) {
        // An event with no first frame yet takes the first one written at or after its start;
        // later frames do not move it.
        if (running.active && running.startFrame < 0 && wallMs >= running.startMs) {
            running.startFrame = frame;
        }
    }
    // Events that ran on from the last file start here; one that began
    // before a file was started on it (recording on motion, whose file begins
    // with the seconds before) at its own frame.
    for (int kind = 0; kind < kEventKinds; ++kind) {
        const Running& running = m_running[static_cast<size_t>(kind)];
        if (running.active && !running.startWritten && wallMs >= running.startMs) {
            WriteStart(static_cast<EventKind>(kind));
        }
    }
}

// Replaces the whole state of the kind, so an event still running has to go through Ended first to
// get its event line. With no file open or no frame written yet, only the state is kept and
// FrameWritten writes the start line later.
void EventFile::Began(EventKind kind, int64_t startMs)
{
    Running& running = m_running[static_cast<size_t>(kind)];
    running = Running{true, false, startMs, 0};
    // Begun a few frames ago: its first frame is among the recent ones; else it is the next one written.
    for (const auto& [frame, time] : m_recent) {
        if (time >= startMs) {
            running.startFrame = frame;
            break;
        }
    }
    // When no recent frame is as late as startMs, the start line names the newest frame, while the
    // event line will use the next one written.
    if (m_fd >= 0 && !m_recent.empty()) {
        WriteStart(kind);
    }
}

void EventFile::Measure(EventKind kind, double measure)
{
    Running& running = m_running[static_cast<size_t>(kind)];
    // The event line carries the largest value given. One given while no event runs is lost, as
    // Began replaces the state.
    running.measure = std::max(running.measure, measure);
}

void EventFile::Ended(EventKind kind, int64_t endMs)
{
    Running& running = m_running[static_cast<size_t>(kind)];
    if (!running.active) {
        return;
    }
    // An event that began and ended while no file was open has no start line, and so gets no event
    // line either.
    if (running.startWritten) {
        WriteEvent(kind, FrameAtOrBefore(endMs), endMs);
    }
    running = Running{};
}

void EventFile::Close()
{
    if (m_fd < 0) {
        return;
    }
    // The file ends inside a running event: its part here is complete, the
    // rest goes into the next recording's file.
    if (!m_recent.empty()) {
        for (int kind = 0; kind < kEventKinds; ++kind) {
            Running& running = m_running[static_cast<size_t>(kind)];
            if (running.active && running.startWritten) {
                WriteEvent(static_cast<EventKind>(kind), m_recent.back().first, m_recent.back().second);
            }
            running.startWritten = false;
            // The number belongs to a frame of this file. The event stays active, and FrameWritten
            // finds its first frame in the next file.
            running.startFrame = -1;
        }
        // The last frame's time, so a reader knows where the file ends.
        if (m_recent.back().first != m_lastMappedFrame) {
            WriteTime(m_recent.back().first, m_recent.back().second, m_lastPosition);
        }
        // Where its frames lie in time, so a folder of many days is listed without reading every map.
        for (const auto& [low, high] : m_runs) {
            // Written only on closing, so a file whose recorder crashed lacks these lines and has
            // to be placed by its time lines.
            WriteLine(RangeLine(low, high));
        }
    }
    // Handed over after the last line, so that the final sync covers everything written above.
    DiskSync::Instance().Finish(std::move(m_sync));
    ::close(m_fd);
    m_fd = -1;
    // Keeps a Began that arrives between two files from picking a frame of the closed one.
    m_recent.clear();
}

void EventFile::WriteTime(int64_t frame, int64_t wallMs, int64_t positionMs)
{
    WriteLine(TimeLine(frame, wallMs, positionMs));
}

void EventFile::WriteStart(EventKind kind)
{
    Running& running = m_running[static_cast<size_t>(kind)];
    // An event may be older than the file: begun at 5000 with the first frame at 8000, it is
    // written as starting at 8000. WriteEvent does the same, so both lines agree.
    const int64_t startMs = std::max(running.startMs, m_firstMs);
    const int64_t frame = FrameAtOrAfter(startMs);
    WriteLine(std::string("start\t") + EventKindName(kind) + '\t' + std::to_string(frame) + '\t' +
              std::to_string(startMs) + '\t' + LocalText(startMs) + '\n');
    running.startWritten = true;
}

void EventFile::WriteEvent(EventKind kind, int64_t endFrame, int64_t endMs)
{
    const Running& running = m_running[static_cast<size_t>(kind)];
    const int64_t startMs = std::max(running.startMs, m_firstMs);
    // The stored frame is preferred because m_recent forgets: 4096 frames at 25 per second are
    // about 164 seconds, and a longer event's first frame is gone from it by the end.
    const int64_t startFrame = running.startFrame >= 0 ? running.startFrame : FrameAtOrAfter(startMs);
    // An event can fit between two frames. With frame 10 at 400 ms and frame 11 at 440 ms, one
    // from 410 to 430 starts at frame 11 but ends at frame 10; the end is raised to 11.
    endFrame = std::max(endFrame, startFrame);
    endMs = std::max(endMs, startMs);
    char measure[32];
    std::snprintf(measure, sizeof measure, kind == EventKind::Motion ? "%.1f" : "%.0f", running.measure);
    WriteLine(std::string("event\t") + EventKindName(kind) + '\t' + std::to_string(startFrame) + '\t' +
              std::to_string(endFrame) + '\t' + std::to_string(startMs) + '\t' + std::to_string(endMs) + '\t' +
              measure + '\t' + LocalText(startMs) + '\t' + LocalText(endMs) + '\n');
}

// Looks from the oldest frame on, one by one: a clock that stepped back leaves the times unsorted,
// which rules out a binary search. A time after all kept frames gives the newest one, and no
// frames give 0.
int64_t EventFile::FrameAtOrAfter(int64_t wallMs) const
{
    for (const auto& [frame, time] : m_recent) {
        if (time >= wallMs) {
            return frame;
        }
    }
    return m_recent.empty() ? 0 : m_recent.back().first;
}

// Looks from the newest frame back; a time before all kept frames gives the oldest one still kept.
int64_t EventFile::FrameAtOrBefore(int64_t wallMs) const
{
    for (auto it = m_recent.rbegin(); it != m_recent.rend(); ++it) {
        if (it->second <= wallMs) {
            return it->first;
        }
    }
    return m_recent.empty() ? 0 : m_recent.front().first;
}

void EventFile::WriteLine(const std::string& line)
{
    if (m_fd < 0 || m_failed) {
        return;
    }
    if (m_beforeEachLine) {
        m_beforeEachLine();
    }
    // One write per line: a crash cuts at most the line being written.
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(m_fd, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write of 0 bytes counts as a failure too, or the loop could spin forever. Part of
            // the line may already be in the file, and writing nothing more until the next Open
            // keeps later lines from being joined to it.
            m_failed = true;
            qCWarning(lcEventFile, "%s: writing failed: %s; its events are not kept", m_path.c_str(),
                      std::strerror(errno));
            return;
        }
        done += static_cast<size_t>(written);
    }
}
