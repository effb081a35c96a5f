/*
 * Removes a file on a thread of its own, trying again until the file is gone or a stop is
 * requested, and sets m_finished either way.
 */
#include "app/DeleteFileThread.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <sys/stat.h>

// The thread may start here because m_thread is the last member: everything Run uses is built by
// then.
DeleteFileThread::DeleteFileThread(std::string path, std::chrono::milliseconds retryInterval)
    : m_path(std::move(path)), m_retryInterval(retryInterval), m_thread([this](std::stop_token stop) { Run(stop); })
{
}

void DeleteFileThread::Run(std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
        if (std::remove(m_path.c_str()) == 0) {
            break;
        }
        struct stat info {};
        if (::stat(m_path.c_str(), &info) != 0) {
            break;
        }
        std::unique_lock lock(mutex);
        // The predicate never holds, so this waits the whole interval unless a stop request cuts
        // it short.
        wake.wait_for(lock, stop, m_retryInterval, [] { return false; });
    }
    m_finished = true;
}
