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
// free space every second, on a thread of its own, against a reserve that
// follows the rate the session writes at: the disk cannot fill between two
// looks. When the space is short it deletes the oldest recordings of ours,
// only as many as it must, or warns when recycling is off. A writer that hit
// a full disk wakes it at once.
class DiskWatcher {
public:
    struct Config {
        std::string recordFolder;
        bool recycle = true;
        // The least the reserve is: 0.3 GiB on a disk that is large enough.
        float minimumReserveGiB = 0.3f;
        int periodMs = 1000;
        FreeSpaceProbe freeSpace = FixedDiskFreeBytes;
        std::function<uint64_t()> bytesWritten;              // by the whole session so far
        std::function<std::set<std::string>()> filesInUse;   // never deleted
        std::function<void(const std::string&)> status;      // status pane 1; must not block
    };

    explicit DiskWatcher(Config config);
    ~DiskWatcher();
    DiskWatcher(const DiskWatcher&) = delete;
    DiskWatcher& operator=(const DiskWatcher&) = delete;

    // Looks now instead of at the next period; `diskFull` when a write was
    // refused for want of space, which counts whatever kind of disk it is.
    void LookNow(bool diskFull = false);

    // The free space kept for a session writing `bytesPerSecond` on a file
    // system of `totalBytes` (0: unknown): ten seconds of writing, at least the
    // minimum, but never more than a tenth of a small disk.
    static uint64_t ReserveBytes(double bytesPerSecond, uint64_t totalBytes, float minimumGiB);

private:
    void Run(std::stop_token stop);
    void Look(bool diskFull, double bytesPerSecond);
    void Tell(const std::string& text);

    Config m_config;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    bool m_lookNow = false;
    bool m_diskFull = false;
    int64_t m_lastWarning = -1;
    std::jthread m_thread;
};

// Free bytes this user may write on the file system holding `path`, whatever
// its kind; nullopt when the query fails.
std::optional<uint64_t> AvailableBytes(const std::string& path);
uint64_t TotalBytes(const std::string& path);
