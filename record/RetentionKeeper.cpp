/*
 * Deletes recordings past their days from a background thread, which makes a pass at once and then
 * again after each period or LookNow request. A pass works out today's local day, asks afresh
 * which files are in use, hands both to DeleteExpiredRecordings, then logs, counts and reports
 * what went. The mutex guards only the wake-up flag and the counters are atomic, so other threads
 * can ask for a look or read the counts while a pass runs.
 */
#include "record/RetentionKeeper.h"

#include "record/Ticks.h"
#include "settings/Translate.h"

#include <QLoggingCategory>

#include <chrono>

Q_LOGGING_CATEGORY(lcRetention, "lumvex.record.retention")

namespace {

std::string DayText(const CalendarDay& day)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.year, day.month, day.day);
    return text;
}

}  // namespace

std::string RetentionStatusText(size_t count, const RetentionRule& rule)
{
    const int n = static_cast<int>(count);
    // The second number is the sum, not the extra: a rule of 30 and 10 days fills in 30 and 40.
    if (rule.eventExtraDays > 0) {
        return FillArgs(TrText("RetentionKeeper", "已删除超过保存期限（%1天，有事件的录像%2天）的录像%n个", nullptr, n),
                        rule.keepDays, rule.keepDays + rule.eventExtraDays);
    }
    return FillArgs(TrText("RetentionKeeper", "已删除超过保存期限（%1天）的录像%n个", nullptr, n), rule.keepDays);
}

RetentionKeeper::RetentionKeeper(Config config) : m_config(std::move(config)), m_store(m_config.recordFolder)
{
    // With no thread started, the destructor has nothing to stop and LookNow merely sets a flag.
    if (m_config.rule.keepDays > 0 && !m_config.recordFolder.empty()) {
        m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
    }
}

RetentionKeeper::~RetentionKeeper()
{
    // The stop reaches both the wait in Run and a pass under way. m_thread is declared last, so it
    // is joined before the mutex, the store and the config it uses are destroyed.
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_wake.notify_all();
    }
}

void RetentionKeeper::LookNow()
{
    {
        std::lock_guard lock(m_mutex);
        // Kept as a flag so that a request made during a pass is not lost: the next wait sees it
        // and returns at once. Several requests during one pass give one more pass.
        m_lookNow = true;
    }
    m_wake.notify_all();
}

void RetentionKeeper::Run(std::stop_token stop)
{
    const RetentionRule& rule = m_config.rule;
    qCInfo(lcRetention, "recordings are kept %d day(s)%s", rule.keepDays,
           rule.eventExtraDays > 0 ? (", those with events " + std::to_string(rule.eventExtraDays) + " more").c_str()
                                   : "");
    for (;;) {
        Pass(stop);
        // Locked only after the pass, so LookNow never has to wait for deletions to finish.
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, stop, std::chrono::milliseconds(m_config.periodMs), [this] { return m_lookNow; });
        if (stop.stop_requested()) {
            return;
        }
        m_lookNow = false;
    }
}

void RetentionKeeper::Pass(std::stop_token stop)
{
    const int64_t nowMs = m_config.clock ? m_config.clock() : WallClockMs();
    const CalendarDay today = LocalDayOf(static_cast<std::time_t>(nowMs / 1000));
    const std::set<std::string> inUse = m_config.filesInUse ? m_config.filesInUse() : std::set<std::string>{};
    const auto removed = DeleteExpiredRecordings(m_store, m_config.rule, today, inUse, stop);
    for (const ExpiredRecording& recording : removed) {
        qCInfo(lcRetention, "deleted %s: its last frames are of %s%s (%.1f MiB)", recording.path.c_str(),
               DayText(recording.day).c_str(), recording.holdsEvents ? ", with events" : "",
               static_cast<double>(recording.bytes) / (1024.0 * 1024.0));
    }
    m_deleted += static_cast<int>(removed.size());
    ++m_passes;
    if (!removed.empty() && m_config.status) {
        m_config.status(RetentionStatusText(removed.size(), m_config.rule));
    }
}
