/*
 * Runs posted jobs one at a time on its own thread and sends what each gives back to the
 * receiver's thread through Qt's event queue. The mutex covers the two queues and the quit flag,
 * but is let go while a job runs, so Post need not wait for a slow read.
 */
#include "ui/StoreWorker.h"

#include <QLoggingCategory>
#include <QMetaObject>

#include <exception>

Q_LOGGING_CATEGORY(lcStoreWorker, "lumvex.ui.review")

StoreWorker::StoreWorker(std::string recordFolder, QObject* receiver)
    : m_store(std::move(recordFolder)), m_receiver(receiver), m_thread([this] { Run(); })
{
}

StoreWorker::~StoreWorker()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_urgent.clear();
        m_later.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

void StoreWorker::Post(Job job, bool urgent)
{
    ++m_pending;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        (urgent ? m_urgent : m_later).push_back(std::move(job));
    }
    m_wake.notify_all();
}

void StoreWorker::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || !m_urgent.empty() || !m_later.empty(); });
        if (m_quit) {
            return;
        }
        // A later job starts only when no urgent one waits, but one already running is not
        // interrupted.
        std::deque<Job>& queue = !m_urgent.empty() ? m_urgent : m_later;
        Job job = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        Then then;
        try {
            then = job(m_store);
        } catch (const std::exception& error) {
            // Nothing read from the folder may end the program.
            qCWarning(lcStoreWorker, "reading the recording folder failed: %s", error.what());
        }
        // Queued even when the job threw, with an empty result, so that the pending count still
        // comes back down.
        QMetaObject::invokeMethod(
            m_receiver,
            [this, then = std::move(then)] {
                --m_pending;
                if (then) {
                    then();
                }
            },
            Qt::QueuedConnection);
        lock.lock();
    }
}
