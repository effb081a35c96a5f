#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

// The values of the state word keep their numbers.
enum MonitorStateValue : int32_t {
    MS_IDLE = 0,
    MS_RUNNING = 1,
    MS_STOP = 4,
    MS_STOPPED = 5,
    MS_SNAPSHOT = 8,
};

// The state word of one session, through which the window's requests reach
// its workers; the session owns it, so nothing of one session can leak into
// the next. A stop stands: nothing asked after it replaces it.
class MonitorStateWord {
public:
    int32_t Read() const { return m_state.load(); }
    void SetRunning() { m_state.exchange(MS_RUNNING); }
    void SetStopped() { m_state.exchange(MS_STOPPED); }
    void RequestStop() { m_state.exchange(MS_STOP); }

    // False when a stop is pending: the snapshot is not taken.
    bool RequestSnapshot()
    {
        int32_t current = m_state.load();
        do {
            if (current == MS_STOP || current == MS_STOPPED) {
                return false;
            }
        } while (!m_state.compare_exchange_weak(current, MS_SNAPSHOT));
        ++m_snapshots;
        return true;
    }
    // A worker has saved its picture: back to running, unless a stop came meanwhile.
    void AnswerSnapshot()
    {
        int32_t expected = MS_SNAPSHOT;
        m_state.compare_exchange_strong(expected, MS_RUNNING);
    }
    // Counts snapshot requests, so that every running camera answers each one
    // even when another worker has already set the word back to running.
    uint32_t Snapshots() const { return m_snapshots.load(); }

    // A segment cut: every camera goes on in a new file named with `when`.
    void RequestCut(std::time_t when)
    {
        m_cutTime.store(static_cast<int64_t>(when));
        m_cuts.fetch_add(1, std::memory_order_release);
    }
    uint32_t Cuts() const { return m_cuts.load(std::memory_order_acquire); }
    std::time_t CutTime() const { return static_cast<std::time_t>(m_cutTime.load()); }

private:
    std::atomic<int32_t> m_state{MS_IDLE};
    std::atomic<uint32_t> m_snapshots{0};
    std::atomic<uint32_t> m_cuts{0};
    std::atomic<int64_t> m_cutTime{0};
};
