#pragma once

#include <QEvent>

// The main window's posted messages, as Qt event types with their old numbers.
// (The synchronous ones, 1035 and 1036, are blocking calls into the main
// thread: RunOnMainThread.)
inline constexpr QEvent::Type WM_START_MONITOR = static_cast<QEvent::Type>(1034);
inline constexpr QEvent::Type WM_TRAY_NOTIFY = static_cast<QEvent::Type>(1037);

// Command ids, kept as the ids of the window's actions.
enum CommandId {
    ID_MONITOR_START = 32787,
    ID_MONITOR_STOP = 32788,
    ID_TAKE_PHOTO = 32789,
    ID_OPEN_RECORD_FOLDER = 32790,
    ID_TOPMOST = 32791,
    ID_OPTIONS = 32792,
    ID_VISIT_BLOG = 32795,
    ID_FEEDBACK = 32796,
    ID_QUIT = 32801,
    ID_MINIMIZE_TO_TRAY = 32802,
    ID_CHECK_UPDATE = 32803,
    ID_VIEW_HELP = 32804,
    ID_REVIEW = 32805,
    ID_ALERT_OPTIONS = 32806,
    IDM_ABOUTBOX = 16,
};

// An event that only carries a number (wParam).
class WindowMessage : public QEvent {
public:
    WindowMessage(QEvent::Type type, quintptr wParam) : QEvent(type), m_wParam(wParam) {}
    quintptr WParam() const { return m_wParam; }

private:
    quintptr m_wParam;
};
