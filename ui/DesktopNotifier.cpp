/*
 * Sends each alert to the desktop's notification service over D-Bus, or to the tray icon once the
 * bus is found disconnected or a call has failed. Show starts the call and returns; the reply
 * arrives later in a watcher, which stores the caller's tag under the id the service gave. A click
 * comes back by that id through OnActionInvoked, or from the tray icon with the tag last shown
 * there, and both end in the clicked signal.
 */
#include "ui/DesktopNotifier.h"

#include "settings/Product.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QSystemTrayIcon>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcNotify, "lumvex.ui.notify")

namespace {

constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kShownMs = 10000;
// Ids the service gave, kept to match its clicks: the oldest go.
constexpr size_t kMostRemembered = 64;

}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QSystemTrayIcon* tray, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_tray(tray)
{
    if (!m_bus.isConnected()) {
        m_useTray = true;
    } else {
        m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                      QStringLiteral("ActionInvoked"), this, SLOT(OnActionInvoked(uint, QString)));
    }
    if (m_tray) {
        connect(m_tray, &QSystemTrayIcon::messageClicked, this, [this] {
            if (m_trayTag >= 0) {
                emit clicked(m_trayTag);
            }
        });
    }
}

void DesktopNotifier::Show(const QString& title, const QString& body, qint64 tag)
{
    if (m_useTray) {
        ShowInTray(title, body, tag);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("lumvex"));
    hints.insert(QStringLiteral("category"), QStringLiteral("device"));
    // The 0 is the id to replace, so each call makes a new notification. Actions go as pairs of
    // key and label: OnActionInvoked gets the key back, the label is for the user.
    call << ProductTitle() << uint(0) << QStringLiteral("lumvex") << title << body
         << QStringList{QStringLiteral("default"), tr("查看录像回放")} << hints << kShownMs;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, title, body, tag] {
        const QDBusPendingReply<uint> reply = *watcher;
        watcher->deleteLater();
        if (reply.isError()) {
            // No notification service on this desktop: the tray says it from now on.
            qCInfo(lcNotify, "no desktop notification service (%s); alerts show at the tray icon",
                   qUtf8Printable(reply.error().message()));
            m_useTray = true;
            // The message whose call failed is handed to the tray, so the alert that found the
            // service missing is not dropped with it.
            ShowInTray(title, body, tag);
            return;
        }
        m_serviceAnswered = true;
        m_shown[reply.value()] = tag;
        while (m_shown.size() > kMostRemembered) {
            m_shown.erase(m_shown.begin());
        }
    });
}

void DesktopNotifier::ShowInTray(const QString& title, const QString& body, qint64 tag)
{
    if (!m_tray) {
        return;
    }
    // The tray's click signal carries no id, so a single tag is kept and a newer message replaces
    // it.
    m_trayTag = tag;
    m_tray->showMessage(title, body, QSystemTrayIcon::Warning, kShownMs);
}

void DesktopNotifier::OnActionInvoked(uint id, const QString& action)
{
    // The signal can also report other programs' notifications, so an id not in m_shown is
    // ignored.
    const auto found = m_shown.find(id);
    if (found == m_shown.end() || (action != QStringLiteral("default") && !action.isEmpty())) {
        return;
    }
    emit clicked(found->second);
}
