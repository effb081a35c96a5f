/*
 * Keeps two lists of files under one mutex: those still being written and those finished. One
 * thread syncs the open ones once per period and the finished ones as soon as it is woken, then
 * forgets the latter. A writer calls Add at the start and Finish at the end; the shared handles
 * keep a descriptor open until its last sync has run.
 */
#include "record/DiskSync.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

DiskSync& DiskSync::Instance()
{
    static DiskSync instance;
    return instance;
}

// The thread is the last member, so the mutex and the lists exist before Run uses them.
DiskSync::DiskSync(std::chrono::milliseconds period)
    : m_period(period), m_thread([this](std::stop_token stop) { Run(stop); })
{
}

DiskSync::~DiskSync()
{
    m_thread.request_stop();
    m_wake.notify_all();
    // Joined explicitly, because only after that may the loop below use the list without the lock
    // and call Sync from this thread.
    m_thread.join();
    // What was finished but not yet synced still gets its sync.
    for (const auto& handle : m_finished) {
        handle->Sync();
    }
}

bool SyncFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // Keeps the slash, so /a.avi gives / rather than an empty name.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// A failed duplication leaves -1, which Sync and the destructor skip.
DiskSync::Handle::Handle(int fd, const std::string& path) : m_fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), m_path(path) {}

DiskSync::Handle::~Handle()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

int DiskSync::Handle::Sync()
{
    if (m_fd < 0) {
        return 0;
    }
    ::fdatasync(m_fd);
    if (m_path.empty()) {
        return 0;
    }
    // The file's folder, then the one above it (a day folder may be new too).
    int synced = SyncFolderOf(m_path) ? 1 : 0;
    // Cutting the slash makes the day folder an entry of the one above: /rec/2016-05-01/a.avi
    // becomes /rec/2016-05-01, whose folder is /rec/.
    const size_t slash = m_path.rfind('/');
    if (slash != std::string::npos && slash > 0 && SyncFolderOf(m_path.substr(0, slash))) {
        ++synced;
    }
    // Cleared even if a folder failed, so the folders are tried once per file.
    m_path.clear();
    return synced;
}

std::shared_ptr<DiskSync::Handle> DiskSync::Add(int fd, const std::string& path)
{
    auto handle = std::make_shared<Handle>(fd, path);
    std::lock_guard lock(m_mutex);
    m_open.push_back(handle);
    return handle;
}

void DiskSync::Finish(std::shared_ptr<Handle> handle)
{
    if (!handle) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // Erased first, since the move on the next line empties the handle.
        m_open.erase(std::remove(m_open.begin(), m_open.end(), handle), m_open.end());
        m_finished.push_back(std::move(handle));
    }
    // At once, so the descriptor does not hold the disk (a USB disk to be unmounted) any longer than that.
    m_wake.notify_all();
}

uint64_t DiskSync::SyncCount() const
{
    std::lock_guard lock(m_mutex);
    return m_syncs;
}

uint64_t DiskSync::FolderSyncCount() const
{
    std::lock_guard lock(m_mutex);
    return m_folderSyncs;
}

void DiskSync::Run(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    auto nextRound = std::chrono::steady_clock::now() + m_period;
    while (!stop.stop_requested()) {
        m_wake.wait_until(lock, stop, nextRound, [this] { return !m_finished.empty(); });
        if (stop.stop_requested()) {
            break;
        }
        std::vector<std::shared_ptr<Handle>> due = m_finished;
        // A wake-up for a finished file leaves the open ones alone until their round is due.
        if (std::chrono::steady_clock::now() >= nextRound) {
            due.insert(due.end(), m_open.begin(), m_open.end());
            nextRound = std::chrono::steady_clock::now() + m_period;
        }
        m_finished.clear();
        lock.unlock();
        // The syncs run without the lock: a writer may add or finish a file meanwhile.
        uint64_t folders = 0;
        for (const auto& handle : due) {
            folders += handle->Sync();
        }
        const size_t synced = due.size();
        // Done before locking again: dropping a last reference closes its descriptor, and Add and
        // Finish need not wait for that.
        due.clear();
        lock.lock();
        m_syncs += synced;
        m_folderSyncs += folders;
    }
}
