/*
 * Converts between the frame numbers of one recording and wall-clock time, and works out how long
 * a run of frames lasts when played. ClockOf gathers the file's pieces from a loaded day and sorts
 * them by first frame. PieceOf relies on that order, and TimeOf and ShownMs find their piece
 * through it.
 */
#include "review/RecordingClock.h"

#include "review/ReviewModel.h"

#include <algorithm>
#include <cmath>

namespace {

int64_t Paced(double ms)
{
    return static_cast<int64_t>(std::llround(std::clamp(ms, 0.0, static_cast<double>(kLatestWallMs))));
}

}  // namespace

const TimePiece* RecordingClock::PieceOf(int64_t frame) const
{
    const TimePiece* found = nullptr;
    for (const TimePiece& piece : pieces) {
        if (piece.firstFrame > frame) {
            break;
        }
        found = &piece;
    }
    // A frame before the first piece gets the first piece, so null means there are no pieces at
    // all.
    return found != nullptr || pieces.empty() ? found : &pieces.front();
}

int64_t RecordingClock::TimeOf(int64_t frame) const
{
    const TimePiece* piece = PieceOf(frame);
    if (piece == nullptr) {
        return 0;
    }
    if (frame <= piece->lastFrame) {
        return piece->TimeOf(frame);
    }
    const double past = static_cast<double>(std::min(frame, kMostFrames) - piece->lastFrame);
    // With lastFrame 99, endMs 10000 and 125 ms a frame, frame 103 is 4 frames past the end and
    // gets 10500.
    return piece->endMs + Paced(past * piece->msPerFrame);
}

int64_t RecordingClock::FrameAt(int64_t wallMs, bool pastTheEnd) const
{
    int64_t frame = -1;
    // No break here: after the clock was set back one moment can lie in two pieces, and the later
    // in the file wins.
    for (const TimePiece& piece : pieces) {
        if (piece.Holds(wallMs)) {
            frame = piece.FrameAt(wallMs);
        }
    }
    if (frame < 0 && pastTheEnd && !pieces.empty() && wallMs > pieces.back().endMs) {
        const TimePiece& last = pieces.back();
        const double since = static_cast<double>(std::min(wallMs, kLatestWallMs) - last.endMs);
        frame = last.lastFrame + static_cast<int64_t>(std::floor(since / std::max(1.0, last.msPerFrame)));
    }
    return frame;
}

double RecordingClock::ShownMs(int64_t from, int64_t to) const
{
    // Two pieces, frames 0-9 and 10-19 at 125 ms: from 8 to 12 adds 125 (8 to 9), 125 for the step
    // to 10, then 250, so 500 whatever the gap between them.
    double total = 0;
    int64_t frame = std::max<int64_t>(from, 0);
    while (frame < to) {
        const TimePiece* piece = PieceOf(frame);
        if (piece == nullptr) {
            return static_cast<double>(to - frame) * 1000.0 /
                   (framesPerSecond > 0 && framesPerSecond <= 1000 ? framesPerSecond : 8.0);
        }
        // Frames past the last piece go on at its pace, as TimeOf has them.
        const bool last = piece == &pieces.back();
        if (!last && frame > piece->lastFrame) {
            // Frames of a piece the day does not hold (the clock was set to another day).
            const int64_t next = std::min(to, (piece + 1)->firstFrame);
            total += static_cast<double>(next - frame) * piece->msPerFrame;
            // PieceOf chose the last piece starting at or before the frame, so the next one starts
            // later and the loop moves on.
            frame = next;
            continue;
        }
        const int64_t end = last ? to : std::min(to, piece->lastFrame);
        total += static_cast<double>(TimeOf(end) - TimeOf(frame));
        frame = end;
        if (frame < to) {
            total += piece->msPerFrame;  // into the next piece
            ++frame;
        }
    }
    return total;
}

RecordingClock ClockOf(const DayTimeline& day, int camera, const std::string& path)
{
    RecordingClock clock;
    const CameraDay* cameraDay = day.Camera(camera);
    if (cameraDay == nullptr) {
        return clock;
    }
    for (const RecordedSpan& span : cameraDay->spans) {
        if (span.path != path) {
            continue;
        }
        clock.path = path;
        clock.camera = camera;
        clock.framesPerSecond = span.framesPerSecond;
        clock.frames = span.frames;
        clock.complete = span.complete;
        clock.positions = span.positions;
        clock.pieces.push_back(span.piece);
    }
    // The day lists spans by start time, which differs from file order once the clock was set
    // back.
    std::sort(clock.pieces.begin(), clock.pieces.end(),
              [](const TimePiece& a, const TimePiece& b) { return a.firstFrame < b.firstFrame; });
    return clock;
}
