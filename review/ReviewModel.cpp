/*
 * Builds the timeline of one day from the recording store and answers questions about it. LoadDay
 * splits each recording into spans, one per time piece, keeps those touching the day and sorts
 * them per camera by start time. The lookups in DayTimeline scan these lists and rely on that
 * order. They return pointers into the timeline, which hold only while it lives and its lists stay
 * unchanged. RecordedSpan itself converts between frame numbers and positions in the file.
 */
#include "review/ReviewModel.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

double UsableRate(double framesPerSecond)
{
    // Zero, negative, NaN and rates above 1000 all become 8, so callers can divide by the result.
    return framesPerSecond > 0 && framesPerSecond <= 1000 ? framesPerSecond : 8;
}

}  // namespace

int64_t RecordedSpan::PositionOf(int64_t frame) const
{
    // Frames count from the start of the file, not of the span, because each span carries the
    // positions of the whole recording.
    frame = std::clamp<int64_t>(frame, 0, kMostFrames);
    if (!positions.empty()) {
        // Between two known frames evenly; past the last at the file's rate.
        const auto after = std::upper_bound(positions.begin(), positions.end(), frame,
                                            [](int64_t value, const TimePoint& point) { return value < point.first; });
        // The frame lies before the first known point, so there is nothing to interpolate from.
        if (after == positions.begin()) {
            return positions.front().second;
        }
        const TimePoint& low = *std::prev(after);
        if (after == positions.end() || after->first <= low.first) {
            // With a last point of frame 100 at 12500 ms and 8 frames a second, frame 116 lies at
            // 12500 + 2000 = 14500.
            return low.second + static_cast<int64_t>(static_cast<double>(frame - low.first) * 1000.0 /
                                                     UsableRate(framesPerSecond));
        }
        // Between frame 0 at 0 ms and frame 100 at 12500 ms, frame 25 has share 0.25 and lies at
        // 3125.
        const double share = static_cast<double>(frame - low.first) / static_cast<double>(after->first - low.first);
        return low.second + static_cast<int64_t>(share * static_cast<double>(after->second - low.second));
    }
    return static_cast<int64_t>(static_cast<double>(frame) * 1000.0 / UsableRate(framesPerSecond));
}

int64_t RecordedSpan::FrameAtPosition(int64_t positionMs) const
{
    positionMs = std::clamp<int64_t>(positionMs, 0, kLatestWallMs);
    if (!positions.empty()) {
        // The last frame that starts at or a little before the position.
        const auto after = std::upper_bound(positions.begin(), positions.end(), positionMs + 1,
                                            [](int64_t value, const TimePoint& point) { return value < point.second; });
        if (after == positions.begin()) {
            return positions.front().first;
        }
        const TimePoint& low = *std::prev(after);
        if (after == positions.end() || after->second <= low.second) {
            const double frames = (static_cast<double>(positionMs - low.second) + 0.5) * UsableRate(framesPerSecond) / 1000.0;
            return low.first + std::max<int64_t>(0, static_cast<int64_t>(frames));
        }
        // The added 1 matches the search above and forgives a position rounded down. Between the
        // points (0, 0) and (100, 12500) both 3124 and 3125 give frame 25.
        const double share = static_cast<double>(positionMs - low.second + 1) / static_cast<double>(after->second - low.second);
        return std::min(after->first, low.first + static_cast<int64_t>(share * static_cast<double>(after->first - low.first)));
    }
    // A little past the frame's start counts as that frame: players report rounded positions.
    const double frame = (static_cast<double>(std::clamp<int64_t>(positionMs, 0, kLatestWallMs)) + 0.5) *
                         UsableRate(framesPerSecond) / 1000.0;
    // At 30 frames a second frame 1 starts at 33.3 ms, which PositionOf gives as 33. Here 33.5 *
    // 30 / 1000 = 1.005 leads back to 1; without the half it would be 0.99 and frame 0.
    return std::max<int64_t>(0, static_cast<int64_t>(frame));
}

RecordedSpan SpanOf(const RecordingInfo& recording, const TimePiece& piece)
{
    RecordedSpan span;
    span.path = recording.path;
    span.camera = recording.camera;
    span.startMs = piece.startMs;
    span.endMs = piece.endMs;
    span.firstFrame = piece.firstFrame;
    span.lastFrame = piece.lastFrame;
    span.framesPerSecond = recording.framesPerSecond;
    span.frames = recording.frames;
    span.piece = piece;
    span.hasEventFile = recording.hasEventFile;
    span.complete = recording.complete;
    span.positions = recording.positions;
    for (const RecordedEvent& event : recording.events) {
        // An event goes to each piece its frames touch. One over frames 90-110 is in both the
        // piece 0-99 and the piece 100-199, so code that counts events must allow for that.
        if (event.startFrame <= piece.lastFrame && event.endFrame >= piece.firstFrame) {
            span.events.push_back(event);
        }
    }
    return span;
}

std::vector<RecordedSpan> SpansOf(const RecordingInfo& recording)
{
    // A recording without time pieces yields no spans and so does not show up in a day.
    std::vector<RecordedSpan> spans;
    for (const TimePiece& piece : recording.pieces) {
        spans.push_back(SpanOf(recording, piece));
    }
    return spans;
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
        // Both ends count. Where one span ends at the very moment the next starts, the later match
        // replaces the earlier, so the next one is returned.
        if (span.startMs <= wallMs && wallMs <= span.endMs) {
            found = &span;
        }
    }
    return found;
}

const RecordedSpan* DayTimeline::NextSpan(int camera, const RecordedSpan& span) const
{
    const CameraDay* day = Camera(camera);
    if (day == nullptr) {
        return nullptr;
    }
    // Writing i + 1 < size keeps an empty list from wrapping below zero and leaves out the last
    // span, which has no successor.
    for (size_t i = 0; i + 1 < day->spans.size(); ++i) {
        // Matched by path and first frame rather than by address, so a copy of the span works too.
        if (day->spans[i].path == span.path && day->spans[i].firstFrame == span.firstFrame) {
            return &day->spans[i + 1];
        }
    }
    return nullptr;
}

const RecordedSpan* DayTimeline::NextRecording(int camera, const std::string& path) const
{
    const CameraDay* day = Camera(camera);
    if (day == nullptr) {
        return nullptr;
    }
    // The latest end is needed, not that of the last span listed: a file can have several spans in
    // the day. It stays -1 when the path is not in the day, and the result is then null.
    int64_t lastEnd = -1;
    for (const RecordedSpan& span : day->spans) {
        if (span.path == path) {
            lastEnd = std::max(lastEnd, span.endMs);
        }
    }
    for (const RecordedSpan& span : day->spans) {
        // A recording that began before this one ended is passed over. The list is in start order,
        // so the first match is the earliest.
        if (span.path != path && lastEnd >= 0 && span.startMs >= lastEnd) {
            return &span;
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
            // This leaves an event that reaches over several pieces to the one it starts in, so it
            // is considered once.
            if (event.startFrame < span.firstFrame || event.startFrame > span.lastFrame) {
                continue;  // it starts in another stretch of the file
            }
            // Half a second of grace backwards, so that "previous" from an
            // event's start goes to the one before it.
            const bool beside = after ? event.startMs > wallMs : event.startMs < wallMs - 500;
            // With an event at 10000, going back from 10300 passes it over (10000 is not below
            // 9800), while going back from 10600 finds it.
            if (beside && (!nearest || (after ? event.startMs < *nearest : event.startMs > *nearest))) {
                nearest = event.startMs;
            }
        }
    }
    return nearest;
}

std::vector<std::string> RecordedDays(RecordingStore& store)
{
    return store.Days();
}

std::vector<std::string> RecordedDays(const std::string& recordFolder)
{
    RecordingStore store(recordFolder);
    return store.Days();
}

DayTimeline LoadDay(RecordingStore& store, const std::string& day)
{
    DayTimeline timeline;
    timeline.day = day;
    const auto bounds = DayBounds(day);
    // A day that cannot be turned into bounds gives a timeline with its name and no cameras.
    if (!bounds) {
        return timeline;
    }
    timeline.dayStartMs = bounds->first;
    timeline.dayEndMs = bounds->second;
    // The map keeps camera numbers in order, so timeline.cameras comes out sorted by number.
    std::map<int, CameraDay> cameras;
    for (const RecordingInfo& recording : store.RecordingsOn(day)) {
        for (RecordedSpan& span : SpansOf(recording)) {
            // A span across midnight appears in both days with its full times, not cut. One that
            // starts exactly at dayEndMs belongs to the next day only.
            if (span.startMs < timeline.dayEndMs && span.endMs >= timeline.dayStartMs) {
                // Indexing creates the entry on first use, so its number has to be set here.
                cameras[span.camera].camera = span.camera;
                cameras[span.camera].spans.push_back(std::move(span));
            }
        }
    }
    for (auto& [number, camera] : cameras) {
        // SpanAt and NextRecording need start order. The path settles equal starts between files,
        // and the stable sort keeps pieces of one file with equal starts in their given order.
        std::stable_sort(camera.spans.begin(), camera.spans.end(), [](const RecordedSpan& a, const RecordedSpan& b) {
            return a.startMs != b.startMs ? a.startMs < b.startMs : a.path < b.path;
        });
        timeline.cameras.push_back(std::move(camera));
    }
    return timeline;
}

DayTimeline LoadDay(const std::string& recordFolder, const std::string& day)
{
    RecordingStore store(recordFolder);
    return LoadDay(store, day);
}
