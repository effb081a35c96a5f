/*
 * Debounces findings into Started and Ended changes: Look counts a run of hits, while a miss or
 * Idle checks whether the quiet time has passed.
 */
#include "detect/EventTracker.h"

#include <algorithm>

EventChange EventTracker::Look(int64_t timeMs, bool found, double measure)
{
    if (!found) {
        m_run = 0;
        if (!m_active) {
            m_peak = 0;
        }
        return Idle(timeMs);
    }
    if (m_active) {
        m_lastFoundMs = timeMs;
        m_peak = std::max(m_peak, measure);
        return {};
    }
    if (m_run++ == 0) {
        // With three looks needed, hits at 0, 40 and 80 ms start the event at 80, dated 0.
        m_runStartMs = timeMs;
        m_peak = 0;
    }
    m_peak = std::max(m_peak, measure);
    if (m_run < m_looksToStart) {
        return {};
    }
    m_active = true;
    m_startMs = m_runStartMs;
    m_lastFoundMs = timeMs;
    return {EventChange::Started, m_startMs, 0, m_peak};
}

EventChange EventTracker::Idle(int64_t nowMs)
{
    // With 3000 ms of quiet, a last hit at 10000 lets the event end from 13000 on, with endMs
    // 10000.
    if (m_active && nowMs - m_lastFoundMs >= m_quietMs) {
        return EndNow();
    }
    return {};
}

EventChange EventTracker::Finish()
{
    return m_active ? EndNow() : EventChange{};
}

EventChange EventTracker::EndNow()
{
    m_active = false;
    m_run = 0;
    const EventChange change{EventChange::Ended, m_startMs, m_lastFoundMs, m_peak};
    m_peak = 0;
    return change;
}
