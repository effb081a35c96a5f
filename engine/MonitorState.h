#pragma once

#include <atomic>
#include <cstdint>

// The one word through which the window's commands reach the camera workers.
// Values keep their numbers; every write is an exchange, every read a load.
enum MonitorStateValue : int32_t {
    MS_IDLE = 0,
    MS_RUNNING = 1,
    MS_STOP = 4,
    MS_STOPPED = 5,
    MS_SNAPSHOT = 8,
};

extern std::atomic<int32_t> MonitorState;

// Counts snapshot requests, so that every running camera answers each one even
// when another worker has already set the state word back to running.
extern std::atomic<uint32_t> g_snapshotRequests;

// Counts stop requests, so that a session can tell a stop asked for while its
// cameras were still opening from one left over from before it started.
extern std::atomic<uint32_t> g_stopRequests;

inline int32_t ReadMonitorState() { return MonitorState.load(); }
inline void SetMonitorRunning() { MonitorState.exchange(MS_RUNNING); }
inline void SetMonitorStopped() { MonitorState.exchange(MS_STOPPED); }
// Sets the word back to running only if it still asks for a snapshot: a stop
// that came in meanwhile must not be lost.
inline void AnswerSnapshot()
{
    int32_t expected = MS_SNAPSHOT;
    MonitorState.compare_exchange_strong(expected, MS_RUNNING);
}
inline void RequestStop()
{
    ++g_stopRequests;
    MonitorState.exchange(MS_STOP);
}
inline void RequestSnapshot()
{
    ++g_snapshotRequests;
    MonitorState.exchange(MS_SNAPSHOT);
}
