#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Pushes what the recording writers handed to the operating system down to
// the disk, every few seconds, on a thread of its own: a power cut then loses
// at most that much, and a slow disk stalls this thread instead of a camera.
// Each file is synced through a duplicate of its descriptor, so a writer can
// close its own at any time without waiting.
class DiskSync {
public:
    static DiskSync& Instance();

    explicit DiskSync(std::chrono::milliseconds period = std::chrono::seconds(5));
    ~DiskSync();
    DiskSync(const DiskSync&) = delete;
    DiskSync& operator=(const DiskSync&) = delete;

    class Handle;
    // Starts syncing the file open at `fd` (the caller keeps its descriptor).
    std::shared_ptr<Handle> Add(int fd);
    // The file is complete: sync it once more, then forget it.
    void Finish(std::shared_ptr<Handle> handle);

    // Files synced since the start, for tests.
    uint64_t SyncCount() const;

private:
    void Run(std::stop_token stop);

    const std::chrono::milliseconds m_period;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::vector<std::shared_ptr<Handle>> m_open;
    std::vector<std::shared_ptr<Handle>> m_finished;
    uint64_t m_syncs = 0;
    std::jthread m_thread;
};

class DiskSync::Handle {
public:
    explicit Handle(int fd);
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void Sync() const;

private:
    int m_fd = -1;
};
