#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// Deletes one file in the background, retrying while it still exists (another
// program may hold it), until it is gone or the process ends.
class DeleteFileThread {
public:
    explicit DeleteFileThread(std::string path,
                              std::chrono::milliseconds retryInterval = std::chrono::milliseconds(1000));
    DeleteFileThread(const DeleteFileThread&) = delete;
    DeleteFileThread& operator=(const DeleteFileThread&) = delete;
    ~DeleteFileThread() = default;  // std::jthread asks the loop to stop, then joins

    bool Finished() const { return m_finished.load(); }

private:
    void Run(std::stop_token stop);

    std::string m_path;
    std::chrono::milliseconds m_retryInterval;
    std::atomic<bool> m_finished{false};
    std::jthread m_thread;
};
