#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a call on the main thread, so that the
// program ends the orderly way instead of dying in the middle of a recording.
class SignalExit : public QObject {
    Q_OBJECT

public:
    explicit SignalExit(std::function<void()> onSignal);
    ~SignalExit() override;

private:
    static void Handler(int signal);

    std::function<void()> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;
};
