#pragma once

#include "record/RecordingStore.h"
#include "record/Recycler.h"
#include "record/RetentionRule.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

// Deletes the recordings whose days are over while a session records: once
// when it starts, then about once a minute, on a thread of its own (the first
// listing of a folder of months reads every event file's last lines; that
// must not delay a camera, the window or the low-space recycler, which stays
// the last resort when the disk fills before the days are over). Each
// deletion is logged; the status bar says how many went. Does nothing while
// the rule keeps recordings until the disk is full.
class RetentionKeeper {
public:
    struct Config {
        std::string recordFolder;
        RetentionRule rule;
        int periodMs = 60000;
        // The wall clock in ms (tests turn it); today is its local day.
        std::function<int64_t()> clock;
        std::function<std::set<std::string>()> filesInUse;  // never deleted
        std::function<void(const std::string&)> status;     // status pane 1; must not block
    };

    explicit RetentionKeeper(Config config);
    ~RetentionKeeper();
    RetentionKeeper(const RetentionKeeper&) = delete;
    RetentionKeeper& operator=(const RetentionKeeper&) = delete;

    // Looks now instead of at the next period.
    void LookNow();
    // Passes made and recordings deleted so far, for tests.
    int Passes() const { return m_passes.load(); }
    int Deleted() const { return m_deleted.load(); }

private:
    void Run(std::stop_token stop);
    void Pass(std::stop_token stop);

    Config m_config;
    RecordingStore m_store;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    bool m_lookNow = false;
    std::atomic<int> m_passes{0};
    std::atomic<int> m_deleted{0};
    std::jthread m_thread;
};

// The text the status bar shows after a pass deleted `count` recordings.
std::string RetentionStatusText(size_t count, const RetentionRule& rule);
