#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>

class QSystemTrayIcon;

// Shows desktop notifications through the freedesktop notification service
// on `bus`, or as the tray icon's message where no such service answers. A
// notification clicked gives back the tag it was shown with. Nothing here
// waits for the service: a desktop that hangs does not hang the window.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    DesktopNotifier(QDBusConnection bus, QSystemTrayIcon* tray, QObject* parent = nullptr);

    void Show(const QString& title, const QString& body, qint64 tag);
    // Whether the service took the last one (false until it answered, and on a desktop without one).
    bool ServiceAnswered() const { return m_serviceAnswered; }

    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

signals:
    void clicked(qint64 tag);

private slots:
    void OnActionInvoked(uint id, const QString& action);

private:
    void ShowInTray(const QString& title, const QString& body, qint64 tag);

    QDBusConnection m_bus;
    QPointer<QSystemTrayIcon> m_tray;
    bool m_useTray = false;
    bool m_serviceAnswered = false;
    std::map<uint, qint64> m_shown;  // the service's id -> tag
    qint64 m_trayTag = -1;
};
