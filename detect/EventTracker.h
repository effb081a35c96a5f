#pragma once

#include <cstdint>

// Motion counts from three frames in a row that moved, so that one noisy frame
// is nothing; a face from one search that found it. Either ends this long after it
// was last seen.
inline constexpr int kMotionLooksToStart = 3;
inline constexpr int kFaceLooksToStart = 1;
inline constexpr int64_t kEventQuietMs = 3000;

// What one look changed about an event.
struct EventChange {
    enum What { None, Started, Ended };
    What what = None;
    int64_t startMs = 0;  // wall clock of the first look that counted
    int64_t endMs = 0;    // wall clock of the last one (Ended only)
    double peak = 0;      // the largest measure seen in the event
};

// Turns looks at single frames into events with a start and an end: an event
// starts once `looksToStart` looks in a row found something (a single noisy
// frame is nothing) and is dated from the first of them; it ends `quietMs`
// after the last look that found something, and is dated to that look.
class EventTracker {
public:
    EventTracker(int looksToStart, int64_t quietMs) : m_looksToStart(looksToStart), m_quietMs(quietMs) {}

    EventChange Look(int64_t timeMs, bool found, double measure);
    // Time passes without a look (no frames, no search): the event may end.
    EventChange Idle(int64_t nowMs);
    // Ends a running event now, dated to its last finding (the camera stops).
    EventChange Finish();

    bool Active() const { return m_active; }
    double Peak() const { return m_peak; }

private:
    EventChange EndNow();

    int m_looksToStart;
    int64_t m_quietMs;
    bool m_active = false;
    int m_run = 0;
    int64_t m_runStartMs = 0;
    int64_t m_startMs = 0;
    int64_t m_lastFoundMs = 0;
    double m_peak = 0;
};
