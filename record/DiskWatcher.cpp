#include "record/DiskWatcher.h"

#include "record/Recycler.h"
#include "record/Ticks.h"
#include "settings/Translate.h"

#include <QLoggingCategory>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

Q_LOGGING_CATEGORY(lcDisk, "lumvex.engine.disk")

namespace {

constexpr double kReserveSeconds = 10.0;
// What a small disk must still be able to take when the watcher acts: the
// seconds a cut and the deletion after it need, with room to spare.
constexpr double kLeastReserveSeconds = 3.0;
// After a cut, the watcher looks again this soon: the old parts can go then.
constexpr int kAfterCutMs = 200;
// A cut is asked for at most this often.
constexpr int64_t kCutEveryMs = 2000;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
// The same warning is repeated at most this often.
constexpr int64_t kWarningEveryMs = 60000;

}  // namespace

uint64_t TotalBytes(const std::string& path)
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
}

uint64_t DiskWatcher::ReserveBytes(double bytesPerSecond, uint64_t totalBytes, float minimumGiB)
{
    const double wanted = std::max(static_cast<double>(minimumGiB) * kGiB, bytesPerSecond * kReserveSeconds);
    double reserve = wanted;
    if (totalBytes > 0) {
        const double total = static_cast<double>(totalBytes);
        const double fewSeconds = std::min(bytesPerSecond * kLeastReserveSeconds, total / 2);
        reserve = std::min(reserve, std::max(total / 10, fewSeconds));
    }
    return static_cast<uint64_t>(reserve);
}

DiskWatcher::DiskWatcher(Config config)
    : m_config(std::move(config)), m_thread([this](std::stop_token stop) { Run(stop); })
{
}

DiskWatcher::~DiskWatcher()
{
    m_thread.request_stop();
    m_wake.notify_all();
}

void DiskWatcher::LookNow(bool diskFull)
{
    {
        std::lock_guard lock(m_mutex);
        m_lookNow = true;
        m_diskFull = m_diskFull || diskFull;
    }
    m_wake.notify_all();
}

void DiskWatcher::Run(std::stop_token stop)
{
    const std::string doubt = FreeSpaceDoubt(m_config.recordFolder);
    if (!doubt.empty()) {
        qCWarning(lcDisk, "the recording folder %s is on %s: the free space it reports may not be exact; the reserve "
                  "is kept anyway", m_config.recordFolder.c_str(), doubt.c_str());
    }
    uint64_t bytesBefore = m_config.bytesWritten ? m_config.bytesWritten() : 0;
    int64_t lookedAt = MonotonicMs();
    double rate = 0;
    bool soon = false;
    for (;;) {
        bool diskFull = false;
        {
            std::unique_lock lock(m_mutex);
            const int wait = soon ? std::min(kAfterCutMs, m_config.periodMs) : m_config.periodMs;
            m_wake.wait_for(lock, stop, std::chrono::milliseconds(wait), [this] { return m_lookNow; });
            if (stop.stop_requested()) {
                return;
            }
            m_lookNow = false;
            diskFull = m_diskFull;
            m_diskFull = false;
        }
        const uint64_t bytes = m_config.bytesWritten ? m_config.bytesWritten() : 0;
        const int64_t now = MonotonicMs();
        if (now - lookedAt >= m_config.periodMs / 2 || (rate == 0 && now > lookedAt)) {
            const double recent = static_cast<double>(bytes - bytesBefore) * 1000.0 / static_cast<double>(now - lookedAt);
            // Smoothed, so that one big key frame does not swing the reserve.
            rate = rate == 0 ? recent : 0.7 * rate + 0.3 * recent;
        }
        if (now - lookedAt >= m_config.periodMs / 2 || rate == 0) {
            bytesBefore = bytes;
            lookedAt = now;
        }
        soon = Look(diskFull, rate);
    }
}

bool DiskWatcher::Look(bool diskFull, double bytesPerSecond)
{
    const std::string& folder = m_config.recordFolder;
    const auto freeBytes = [&]() -> std::optional<uint64_t> {
        const auto probed = m_config.freeSpace(folder);
        // A disk that refused a write is full whatever its figures said.
        return probed || !diskFull ? probed : FreeBytes(folder);
    };
    const uint64_t reserve = ReserveBytes(bytesPerSecond, TotalBytes(folder), m_config.minimumReserveGiB);
    const float reserveGiB = static_cast<float>(static_cast<double>(reserve) / kGiB);
    const auto low = [&] {
        const auto available = freeBytes();
        return available && IsDiskSpaceLow(folder, reserveGiB, [&](const std::string&) { return available; }) == 1;
    };
    if (!low()) {
        return false;
    }
    const int64_t now = MonotonicMs();
    const bool mayWarn = m_lastWarning < 0 || now - m_lastWarning >= kWarningEveryMs;
    if (!m_config.recycle) {
        if (mayWarn) {
            m_lastWarning = now;
            Tell(TrText("DiskWatcher", "录像磁盘剩余空间不足，请清理磁盘或更换录像保存目录！"));
        }
        return false;
    }
    const std::set<std::string> inUse = m_config.filesInUse ? m_config.filesInUse() : std::set<std::string>{};
    const std::set<std::string> ours = m_config.sessionFiles ? m_config.sessionFiles() : std::set<std::string>{};
    // Enough once the disk says so, or once what was deleted adds up to it:
    // a file system may show the freed blocks only seconds later.
    const auto before = freeBytes();
    const auto removed = RecycleOldRecordings(folder, inUse, ours, [&](uint64_t freed) {
        return before && *before + freed <= reserve && low();
    });
    if (!removed.empty()) {
        // Makes the freed blocks show at the next look.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
    }
    for (const std::string& path : removed) {
        qCInfo(lcDisk, "recycled %s", path.c_str());
    }
    if (!removed.empty()) {
        const int count = static_cast<int>(removed.size());
        Tell(FillArgs(TrText("DiskWatcher", "磁盘空间不足，已删除最早的%n个录像文件（最早的：%1）", nullptr, count),
                      removed.front()));
        return false;
    }
    // Only the files being written are left: cut them before the disk
    // refuses, so their recorded parts can make room at the next look.
    if (m_config.cutRecordings && !inUse.empty() && (m_lastCut < 0 || now - m_lastCut >= kCutEveryMs)) {
        m_lastCut = now;
        ++m_cutsAsked;
        qCInfo(lcDisk, "only recordings being written are left on a disk that is nearly full: they go on in new files "
               "so that their recorded parts can be recycled");
        m_config.cutRecordings();
        return true;
    }
    if (mayWarn) {
        m_lastWarning = now;
        Tell(TrText("DiskWatcher", "录像磁盘剩余空间不足，没有可以删除的旧录像，请清理磁盘！"));
    }
    return false;
}

void DiskWatcher::Tell(const std::string& text)
{
    if (m_config.status) {
        m_config.status(text);
    }
}
