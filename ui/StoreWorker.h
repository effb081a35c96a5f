#pragma once

#include "record/RecordingStore.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// The review window's reads and writes of the recording store, one after
// another on a thread of their own, so that the window never waits on the
// disk: listing days, reading a day, exporting. A job runs with the store
// (only this thread touches it) and gives back what to do with its result,
// which runs on the thread of `receiver` (which owns the worker, so it is
// there while a job runs; results it had no time for are dropped with it). Jobs the
// user waits for go before those that only fill in (marks on the day list).
class StoreWorker {
public:
    using Then = std::function<void()>;
    using Job = std::function<Then(RecordingStore&)>;

    StoreWorker(std::string recordFolder, QObject* receiver);
    // The job running is finished, the ones waiting are dropped.
    ~StoreWorker();
    StoreWorker(const StoreWorker&) = delete;
    StoreWorker& operator=(const StoreWorker&) = delete;

    void Post(Job job, bool urgent = true);
    // Jobs posted whose results have not been handled yet (on the receiver's thread).
    int Pending() const { return m_pending; }

private:
    void Run();

    RecordingStore m_store;
    QObject* m_receiver;
    int m_pending = 0;  // the receiver's thread only
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_urgent;
    std::deque<Job> m_later;
    bool m_quit = false;
    std::thread m_thread;  // last: it starts once the rest is there
};
