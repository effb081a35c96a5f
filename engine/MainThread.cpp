/*
 * Runs a function on the thread that owns the Qt application, either waiting for it or queueing
 * it.
 */
#include "engine/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace {

bool IsMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    // Without an application there is no thread to hand over to, so the caller runs the function
    // itself.
    return application == nullptr || QThread::currentThread() == application->thread();
}

}  // namespace

void RunOnMainThread(const std::function<void()>& function)
{
    if (IsMainThread()) {
        // A blocking queued call from the main thread to itself would deadlock.
        function();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), function, Qt::BlockingQueuedConnection);
}

void PostToMainThread(std::function<void()> function)
{
    // Without an application the call is dropped.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(application, std::move(function), Qt::QueuedConnection);
    }
}
