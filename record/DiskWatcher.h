#pragma once

#include "record/DiskSpace.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

// Keeps room on the recording disk while a session records. It looks at the
// free space every second, on a thread of its own, on whatever file system
// the recording folder is on, against a reserve that follows the rate the
// session writes at: the disk cannot fill between two looks. When the space
// is short it deletes the oldest recordings of ours, only as many as it must
// (this session's own files last of all), or warns when recycling is off.
// When only the files being written are left, it has them cut into new files
// before the disk refuses a write, so the old parts can go: a disk too small
// for one segment of every camera records on as a ring, losing no frame. A
// writer that hit a full disk wakes it at once.
class DiskWatcher {
public:
    struct Config {
        std::string recordFolder;
        bool recycle = true;
        // The least the reserve is: 0.3 GiB on a disk that is large enough.
        float minimumReserveGiB = 0.3f;
        int periodMs = 1000;
        FreeSpaceProbe freeSpace = FreeBytes;
        std::function<uint64_t()> bytesWritten;              // by the whole session so far
        std::function<std::set<std::string>()> filesInUse;   // never deleted
        // Every file this session wrote: deleted only after all older ones.
        std::function<std::set<std::string>()> sessionFiles;
        // Asks every camera to go on in a new file (must not block).
        std::function<void()> cutRecordings;
        std::function<void(const std::string&)> status;      // status pane 1; must not block
    };

    explicit DiskWatcher(Config config);
    ~DiskWatcher();
    DiskWatcher(const DiskWatcher&) = delete;
    DiskWatcher& operator=(const DiskWatcher&) = delete;

    // Looks now instead of at the next period; `diskFull` when a write was
    // refused for want of space.
    void LookNow(bool diskFull = false);

    // The free space kept for a session writing `bytesPerSecond` on a file
    // system of `totalBytes` (0: unknown): ten seconds of writing, at least the
    // minimum, but no more than a tenth of a small disk, unless a tenth holds
    // less than a few seconds of writing: then that, up to half the disk.
    static uint64_t ReserveBytes(double bytesPerSecond, uint64_t totalBytes, float minimumGiB);

    // How often the recordings were cut to free their old parts, for tests.
    int CutsAsked() const { return m_cutsAsked.load(); }

private:
    void Run(std::stop_token stop);
    // Whether to look again soon (a cut was asked for: its old parts can go then).
    bool Look(bool diskFull, double bytesPerSecond);
    void Tell(const std::string& text);

    Config m_config;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    bool m_lookNow = false;
    bool m_diskFull = false;
    int64_t m_lastWarning = -1;
    int64_t m_lastCut = -1;
    std::atomic<int> m_cutsAsked{0};
    std::jthread m_thread;
};

uint64_t TotalBytes(const std::string& path);
