#pragma once

#include "engine/Alerts.h"
#include "engine/CameraEvents.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

class DesktopNotifier;
class QSoundEffect;

// What the window does with the session's events: a desktop notification
// and a sound for motion starting and a signal lost or back (at most one per
// camera per minute), the event program for every event, and a count of
// what the user has not looked at yet, for the tray icon's mark. The mark
// follows the notification's setting: switched off, nothing is counted.
class AlertCenter : public QObject {
    Q_OBJECT

public:
    // Reads the settings at each event, so that a change applies to the next one.
    AlertCenter(std::function<AlertSettings()> settings, DesktopNotifier* notifier, QString soundPath,
                QObject* parent = nullptr);
    ~AlertCenter() override;

    void OnEvent(const CameraEvent& event);
    int Unseen() const { return m_unseen; }
    // The user looked (the window came to the front, the tray icon was clicked).
    void Seen();

    // The title and text of an event's notification.
    static std::pair<QString, QString> Texts(const CameraEvent& event);

    // Knob for tests: the clock the limit of one per minute counts on.
    std::function<int64_t()> m_clock;

signals:
    void unseenChanged(int unseen);
    // A notification was clicked: show that camera's recording at that moment.
    void openReview(int camera, qint64 wallMs);

private:
    std::function<AlertSettings()> m_settings;
    DesktopNotifier* m_notifier;
    QString m_soundPath;
    QSoundEffect* m_sound = nullptr;
    AlertLimiter m_limiter;
    std::unique_ptr<EventProgram> m_program;
    std::string m_programPath;
    int m_programTimeout = 0;
    int m_unseen = 0;
    qint64 m_nextTag = 0;
    std::map<qint64, std::pair<int, int64_t>> m_tags;  // tag -> camera, moment
};
