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

inline int32_t ReadMonitorState() { return MonitorState.load(); }
inline void SetMonitorRunning() { MonitorState.exchange(MS_RUNNING); }
inline void SetMonitorStopped() { MonitorState.exchange(MS_STOPPED); }
inline void RequestStop() { MonitorState.exchange(MS_STOP); }
inline void RequestSnapshot() { MonitorState.exchange(MS_SNAPSHOT); }
