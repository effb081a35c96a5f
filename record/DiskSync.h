#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Syncs the folder holding `path` (a file in it, or a folder), so that a
// file created or renamed there is found after a power cut. False when the
// folder could not be synced.
bool SyncFolderOf(const std::string& path);

// Pushes what the recording writers handed to the operating system down to
// the disk, every few seconds, on a thread of its own: a power cut then loses
// at most that much, and a slow disk stalls this thread instead of a camera.
// Open files take turns, one at a time, spread evenly over the period: a round
// of many files synced back to back keeps the disk busy long enough for
// every camera writing to it to wait at once. Each file is synced through a
// duplicate of its descriptor, so a writer can close its own at any time
// without waiting.
class DiskSync {
public:
    static DiskSync& Instance();

    explicit DiskSync(std::chrono::milliseconds period = std::chrono::seconds(5));
    ~DiskSync();
    DiskSync(const DiskSync&) = delete;
    DiskSync& operator=(const DiskSync&) = delete;

    class Handle;
    // Starts syncing the file open at `fd` (the caller keeps its descriptor).
    // A file just created at `path` is only found after a power cut once its
    // folder is synced too, and a day folder just created once the one above
    // it is: both are synced with the file's first sync.
    std::shared_ptr<Handle> Add(int fd, const std::string& path = {});
    // The file is complete: sync it once more at once, outside the turns,
    // then forget it.
    void Finish(std::shared_ptr<Handle> handle);

    // Files, and folders of new files, synced since the start, for tests.
    uint64_t SyncCount() const;
    uint64_t FolderSyncCount() const;

private:
    void Run(std::stop_token stop);

    const std::chrono::milliseconds m_period;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    // Open files in the order of their turns: the front waited longest.
    std::deque<std::shared_ptr<Handle>> m_open;
    std::vector<std::shared_ptr<Handle>> m_finished;
    uint64_t m_syncs = 0;
    uint64_t m_folderSyncs = 0;
    std::jthread m_thread;
};

class DiskSync::Handle {
public:
    Handle(int fd, const std::string& path);
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Syncs the file, and with its first sync its folders; returns how many
    // folders that was. Called by one thread at a time.
    int Sync();
    // errno of the first sync the system refused (the disk failed or filled
    // up under data it had accepted), 0 while none did. Data the disk did not
    // take is lost like a refused write, and its writer says so.
    int Error() const { return m_error.load(); }

private:
    int m_fd = -1;
    std::string m_path;
    bool m_foldersPending = false;  // a new file's folders, synced with its first sync
    std::atomic<int> m_error{0};
};
