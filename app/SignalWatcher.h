#pragma once

#include <QObject>

#include <functional>
#include <map>

class QSocketNotifier;

// Turns Unix signals into calls on the main thread: the handler only writes
// a byte, the event loop does the work. One watcher per process.
class SignalWatcher : public QObject {
    Q_OBJECT

public:
    explicit SignalWatcher(std::map<int, std::function<void()>> handlers);
    ~SignalWatcher() override;

private:
    static void Handler(int signal);

    std::map<int, std::function<void()>> m_handlers;
    QSocketNotifier* m_notifier = nullptr;
};
