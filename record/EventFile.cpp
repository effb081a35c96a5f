#include "record/EventFile.h"

#include "engine/Ticks.h"

#include <QLoggingCategory>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

Q_LOGGING_CATEGORY(lcEventFile, "lumvex.record.events")

namespace {

constexpr const char* kSuffix = ".events.txt";
constexpr int64_t kTimeMapEveryMs = 1000;
// Frames kept for dating: seconds of any usual frame rate.
constexpr size_t kRecentFrames = 4096;

std::string LocalText(int64_t wallMs)
{
    return LocalTimeText(wallMs, "%Y-%m-%d %H:%M:%S", true);
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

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
    const std::string stem = EndsWith(recordingPath, ".avi") ? recordingPath.substr(0, recordingPath.size() - 4)
                                                             : recordingPath;
    return stem + kSuffix;
}

bool IsEventFileName(const std::string& name)
{
    return EndsWith(name, kSuffix) && name.size() > std::strlen(kSuffix);
}

std::string RecordingPathOf(const std::string& eventFilePath)
{
    if (!IsEventFileName(eventFilePath)) {
        return {};
    }
    return eventFilePath.substr(0, eventFilePath.size() - std::strlen(kSuffix)) + ".avi";
}

std::optional<EventFileContents> ReadEventFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    EventFileContents contents;
    // Starts not yet matched by their event line, per kind.
    std::array<std::optional<RecordedEvent>, kEventKinds> open{};
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof()) {
            // A last line without its newline was cut off by a crash.
            break;
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.compare(0, 5, "time\t") == 0) {
            // Most lines are these: read without a stream, a day of many cameras opens at once.
            char* end = nullptr;
            const int64_t frame = std::strtoll(line.c_str() + 5, &end, 10);
            if (end != nullptr && *end == '\t') {
                char* after = nullptr;
                const int64_t wallMs = std::strtoll(end + 1, &after, 10);
                if (after != end + 1) {
                    contents.timeMap.emplace_back(frame, wallMs);
                }
            }
            continue;
        }
        std::istringstream fields(line);
        std::string key;
        std::getline(fields, key, '\t');
        if (key == "camera") {
            std::string fps;
            fields >> contents.camera >> fps >> contents.framesPerSecond;
        } else if (key == "time") {
            int64_t frame = 0;
            int64_t wallMs = 0;
            if (fields >> frame >> wallMs) {
                contents.timeMap.emplace_back(frame, wallMs);
            }
        } else if (key == "start" || key == "event") {
            std::string kindName;
            std::getline(fields, kindName, '\t');
            const auto kind = KindNamed(kindName);
            if (!kind) {
                continue;
            }
            RecordedEvent event;
            event.kind = *kind;
            if (key == "start") {
                if (fields >> event.startFrame >> event.startMs) {
                    event.finished = false;
                    open[static_cast<size_t>(*kind)] = event;
                }
            } else if (fields >> event.startFrame >> event.endFrame >> event.startMs >> event.endMs >> event.measure) {
                contents.events.push_back(event);
                open[static_cast<size_t>(*kind)].reset();
            }
        }
    }
    // An event the recorder could not end runs to the last frame known.
    for (auto& event : open) {
        if (event) {
            event->endFrame = std::max(event->startFrame, contents.timeMap.empty() ? 0 : contents.timeMap.back().first);
            event->endMs = std::max(event->startMs, contents.timeMap.empty() ? 0 : contents.timeMap.back().second);
            contents.events.push_back(*event);
        }
    }
    std::sort(contents.events.begin(), contents.events.end(),
              [](const RecordedEvent& a, const RecordedEvent& b) { return a.startFrame < b.startFrame; });
    return contents;
}

EventFile::~EventFile()
{
    Close();
}

void EventFile::Open(const std::string& recordingPath, int camera, double framesPerSecond)
{
    Close();
    m_path = EventFilePath(recordingPath);
    m_failed = false;
    m_recent.clear();
    m_firstMs = -1;
    m_lastMappedMs = -1;
    m_lastMappedFrame = -1;
    for (Running& running : m_running) {
        running.startWritten = false;
    }
    // The recording's name was new, so is this one; a left-over of a deleted
    // recording of the same name describes nothing and is replaced.
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        qCWarning(lcEventFile, "cannot create %s: %s", m_path.c_str(), std::strerror(errno));
        return;
    }
    m_sync = DiskSync::Instance().Add(m_fd, m_path);
    const std::string name = recordingPath.substr(recordingPath.rfind('/') + 1);
    char header[512];
    std::snprintf(header, sizeof header,
                  "# Lumvex 事件文件：摄像头%d的录像“%s”中的移动和人脸\n"
                  "# time 帧号 时间(毫秒) 本地时间 | start 类别 开始帧 开始时间(毫秒) 本地时间 |"
                  " event 类别 开始帧 结束帧 开始(毫秒) 结束(毫秒) 量 本地开始 本地结束\n"
                  "camera\t%d\tfps\t%g\n",
                  camera, name.c_str(), camera, framesPerSecond);
    WriteLine(header);
}

void EventFile::FrameWritten(int64_t frame, int64_t wallMs)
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
    if (m_lastMappedMs < 0 || wallMs - m_lastMappedMs >= kTimeMapEveryMs || wallMs < m_lastMappedMs) {
        m_lastMappedMs = wallMs;
        m_lastMappedFrame = frame;
        WriteTime(frame, wallMs);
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

void EventFile::Began(EventKind kind, int64_t startMs)
{
    Running& running = m_running[static_cast<size_t>(kind)];
    running = Running{true, false, startMs, 0};
    if (m_fd >= 0 && !m_recent.empty()) {
        WriteStart(kind);
    }
}

void EventFile::Measure(EventKind kind, double measure)
{
    Running& running = m_running[static_cast<size_t>(kind)];
    running.measure = std::max(running.measure, measure);
}

void EventFile::Ended(EventKind kind, int64_t endMs)
{
    Running& running = m_running[static_cast<size_t>(kind)];
    if (!running.active) {
        return;
    }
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
        }
        // The last frame's time, so a reader knows where the file ends.
        if (m_recent.back().first != m_lastMappedFrame) {
            WriteTime(m_recent.back().first, m_recent.back().second);
        }
    }
    DiskSync::Instance().Finish(std::move(m_sync));
    ::close(m_fd);
    m_fd = -1;
    m_recent.clear();
}

void EventFile::WriteTime(int64_t frame, int64_t wallMs)
{
    WriteLine("time\t" + std::to_string(frame) + '\t' + std::to_string(wallMs) + '\t' + LocalText(wallMs) + '\n');
}

void EventFile::WriteStart(EventKind kind)
{
    Running& running = m_running[static_cast<size_t>(kind)];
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
    const int64_t startFrame = FrameAtOrAfter(startMs);
    endFrame = std::max(endFrame, startFrame);
    endMs = std::max(endMs, startMs);
    char measure[32];
    std::snprintf(measure, sizeof measure, kind == EventKind::Motion ? "%.1f" : "%.0f", running.measure);
    WriteLine(std::string("event\t") + EventKindName(kind) + '\t' + std::to_string(startFrame) + '\t' +
              std::to_string(endFrame) + '\t' + std::to_string(startMs) + '\t' + std::to_string(endMs) + '\t' +
              measure + '\t' + LocalText(startMs) + '\t' + LocalText(endMs) + '\n');
}

int64_t EventFile::FrameAtOrAfter(int64_t wallMs) const
{
    for (const auto& [frame, time] : m_recent) {
        if (time >= wallMs) {
            return frame;
        }
    }
    return m_recent.empty() ? 0 : m_recent.back().first;
}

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
    // One write per line: a crash cuts at most the line being written.
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(m_fd, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            m_failed = true;
            qCWarning(lcEventFile, "%s: writing failed: %s; its events are not kept", m_path.c_str(),
                      std::strerror(errno));
            return;
        }
        done += static_cast<size_t>(written);
    }
}
