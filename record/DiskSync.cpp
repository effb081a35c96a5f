#include "record/DiskSync.h"

#include <QLoggingCategory>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

Q_DECLARE_LOGGING_CATEGORY(lcRecord)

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

DiskSync::Handle::Handle(int fd, const std::string& path)
    : m_fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), m_path(path), m_foldersPending(!path.empty())
{
}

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
    if (::fdatasync(m_fd) != 0) {
        const int error = errno;
        int none = 0;
        // The system reports a lost write once: it is kept for the writer to see.
        if (error != EINTR && m_error.compare_exchange_strong(none, error)) {
            qCWarning(lcRecord, "%s: could not be synced to the disk: %s", m_path.empty() ? "a file" : m_path.c_str(),
                      std::strerror(error));
        }
    }
    if (!m_foldersPending) {
        return 0;
    }
    m_foldersPending = false;
    // The file's folder, then the one above it (a day folder may be new too).
    int synced = SyncFolderOf(m_path) ? 1 : 0;
    const size_t slash = m_path.rfind('/');
    if (slash != std::string::npos && slash > 0 && SyncFolderOf(m_path.substr(0, slash))) {
        ++synced;
    }
    return synced;
}

std::shared_ptr<DiskSync::Handle> DiskSync::Add(int fd, const std::string& path)
{
    auto handle = std::make_shared<Handle>(fd, path);
    {
        std::lock_guard lock(m_mutex);
        m_open.push_back(handle);
    }
    // The turns get closer together.
    m_wake.notify_all();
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
    auto lastTurn = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
        // Every open file once a period, one after another.
        const size_t open = m_open.size();
        const auto nextTurn = lastTurn + m_period / static_cast<int>(std::max<size_t>(1, open));
        m_wake.wait_until(lock, stop, nextTurn, [&] { return !m_finished.empty() || m_open.size() != open; });
        if (stop.stop_requested()) {
            break;
        }
        std::vector<std::shared_ptr<Handle>> due;
        if (!m_finished.empty()) {
            // At once, outside the turns: a finished file's descriptor holds the
            // disk, the space of a file recycled meanwhile (a disk that is
            // nearly full needs it back now) or a USB disk to be unmounted.
            due.swap(m_finished);
        } else if (!m_open.empty() && std::chrono::steady_clock::now() >= nextTurn) {
            lastTurn = std::chrono::steady_clock::now();
            due.push_back(m_open.front());
            m_open.pop_front();
            m_open.push_back(due.back());
        }
        if (due.empty()) {
            continue;
        }
        lock.unlock();
        // The syncs run without the lock: a writer may add or finish a file meanwhile.
        uint64_t folders = 0;
        for (const auto& handle : due) {
            folders += static_cast<uint64_t>(handle->Sync());
        }
        const size_t synced = due.size();
        due.clear();
        lock.lock();
        m_syncs += synced;
        m_folderSyncs += folders;
    }
}
