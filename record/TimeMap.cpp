#include "record/TimeMap.h"

#include <algorithm>
#include <cmath>

namespace {

double DefaultMsPerFrame(double framesPerSecond)
{
    return framesPerSecond > 0 && framesPerSecond <= 1000 ? 1000.0 / framesPerSecond : 125.0;
}

// The usual time from one frame to the next: the median over the map's
// steps, so that a gap or a step of the clock does not count.
double TypicalMsPerFrame(const std::vector<TimePoint>& map, double fallback)
{
    std::vector<double> paces;
    for (size_t i = 1; i < map.size(); ++i) {
        const int64_t frames = map[i].first - map[i - 1].first;
        const int64_t ms = map[i].second - map[i - 1].second;
        if (frames > 0 && ms > 0) {
            paces.push_back(static_cast<double>(ms) / static_cast<double>(frames));
        }
    }
    if (paces.empty()) {
        return fallback;
    }
    std::nth_element(paces.begin(), paces.begin() + static_cast<std::ptrdiff_t>(paces.size() / 2), paces.end());
    return std::max(1.0, paces[paces.size() / 2]);
}

int64_t Round(double value)
{
    return static_cast<int64_t>(std::llround(std::clamp(value, -9.0e15, 9.0e15)));
}

void Finish(TimePiece& piece, double typical)
{
    piece.firstFrame = piece.points.front().first;
    piece.startMs = piece.points.front().second;
    const TimePoint& last = piece.points.back();
    piece.msPerFrame = typical;
    if (last.first > piece.firstFrame && last.second > piece.startMs) {
        piece.msPerFrame = static_cast<double>(last.second - piece.startMs) / static_cast<double>(last.first - piece.firstFrame);
    }
    piece.lastFrame = std::max(piece.lastFrame, last.first);
    piece.endMs = last.second + Round(static_cast<double>(piece.lastFrame - last.first) * piece.msPerFrame);
}

}  // namespace

int64_t TimePiece::FrameAt(int64_t wallMs) const
{
    if (points.empty() || wallMs <= startMs) {
        return firstFrame;
    }
    const auto after = std::upper_bound(points.begin(), points.end(), wallMs,
                                        [](int64_t time, const TimePoint& point) { return time < point.second; });
    const TimePoint& before = *(after - 1);
    int64_t frame = before.first;
    if (after != points.end()) {
        if (after->second > before.second) {
            const double share = static_cast<double>(wallMs - before.second) / static_cast<double>(after->second - before.second);
            frame = before.first + static_cast<int64_t>(std::floor(share * static_cast<double>(after->first - before.first)));
        }
        // The next point's frame is taken after wallMs: never reached.
        frame = std::min(frame, after->first - 1);
    } else if (msPerFrame > 0) {
        frame = before.first + static_cast<int64_t>(std::floor(static_cast<double>(wallMs - before.second) / msPerFrame));
    }
    return std::clamp(frame, firstFrame, lastFrame);
}

int64_t TimePiece::TimeOf(int64_t frame) const
{
    if (points.empty()) {
        return startMs;
    }
    frame = std::clamp(frame, firstFrame, lastFrame);
    const auto after = std::upper_bound(points.begin(), points.end(), frame,
                                        [](int64_t value, const TimePoint& point) { return value < point.first; });
    if (after == points.begin()) {
        return points.front().second;
    }
    const TimePoint& before = *(after - 1);
    // Rounded up to the millisecond: the frame shown at its own time is itself.
    if (after != points.end()) {
        const double share = static_cast<double>(frame - before.first) / static_cast<double>(after->first - before.first);
        return before.second + Round(std::ceil(share * static_cast<double>(after->second - before.second) - 1e-9));
    }
    return before.second + Round(std::ceil(static_cast<double>(frame - before.first) * msPerFrame - 1e-9));
}

std::vector<TimePiece> SplitTimeMap(std::vector<TimePoint> map, int64_t frames, double fileFramesPerSecond)
{
    const int64_t lastFrame = frames > 0 ? std::min(frames, kMostFrames) - 1 : -1;
    // Only what can be true: frames of the file, in order, at sane times. A
    // frame named twice keeps its last time (the writer names the frame
    // before a gap again when it notices the gap).
    std::vector<TimePoint> clean;
    for (const TimePoint& point : map) {
        if (point.first < 0 || point.first > kMostFrames || (lastFrame >= 0 && point.first > lastFrame) ||
            point.second < 0 || point.second > kLatestWallMs) {
            continue;
        }
        if (!clean.empty() && point.first < clean.back().first) {
            continue;
        }
        if (!clean.empty() && point.first == clean.back().first) {
            clean.back() = point;
            continue;
        }
        clean.push_back(point);
    }
    std::vector<TimePiece> pieces;
    if (clean.empty()) {
        return pieces;
    }
    const double typical = TypicalMsPerFrame(clean, DefaultMsPerFrame(fileFramesPerSecond));
    const double gapMs = std::max<double>(kLeastGapMs, kGapFrameIntervals * typical);

    // Frames before the first point were taken at the usual pace before it.
    if (clean.front().first > 0) {
        const TimePoint first = clean.front();
        clean.insert(clean.begin(), TimePoint{0, std::max<int64_t>(0, first.second - Round(static_cast<double>(first.first) * typical))});
    }
    TimePiece piece;
    piece.points.push_back(clean.front());
    for (size_t i = 1; i < clean.size(); ++i) {
        const TimePoint& previous = clean[i - 1];
        const TimePoint& point = clean[i];
        const int64_t stepFrames = point.first - previous.first;
        const int64_t stepMs = point.second - previous.second;
        bool split = false;
        if (stepMs < 0) {
            // The clock was set back: the frames before this one belong to the old time.
            split = true;
        } else if (stepFrames == 1 && static_cast<double>(stepMs) > gapMs) {
            split = true;
        } else if (stepFrames > 1 && static_cast<double>(stepMs) - static_cast<double>(stepFrames - 1) * typical > gapMs) {
            // An older file that did not name the last frame before a silence:
            // its frames ran at the usual pace up to the silence.
            split = true;
        }
        if (split) {
            piece.lastFrame = point.first - 1;
            Finish(piece, typical);
            pieces.push_back(std::move(piece));
            piece = TimePiece{};
        }
        piece.points.push_back(point);
    }
    piece.lastFrame = std::max(piece.points.back().first, lastFrame);
    Finish(piece, typical);
    pieces.push_back(std::move(piece));
    return pieces;
}

void AddToRuns(TimeRuns& runs, int64_t previousMs, int64_t wallMs)
{
    if (runs.empty() || IsClockStep(previousMs, wallMs)) {
        runs.emplace_back(wallMs, wallMs);
    }
    runs.back().first = std::min(runs.back().first, wallMs);
    runs.back().second = std::max(runs.back().second, wallMs);
}

TimeRuns RunsOf(const std::vector<TimePoint>& map)
{
    TimeRuns runs;
    int64_t previous = -1;
    for (const TimePoint& point : map) {
        AddToRuns(runs, previous, point.second);
        previous = point.second;
    }
    return runs;
}
