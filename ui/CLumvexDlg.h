#pragma once

#include "ui/AnchorLayout.h"

#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class AlertCenter;
class QAction;
class QLabel;
class QMessageBox;
class QSoundEffect;
class QStatusBar;
class QSystemTrayIcon;
class QToolBar;
class DeleteFileThread;
class MonitorSession;
class PreviewCell;
class RecordingRepairer;
class ReviewWindow;
class QTimer;
struct CommandLine;

// The tray icon's tip from its lines, at most `length` characters (as the
// notification area allows): the list of cameras that saw motion is cut first
// (ending in "…"), so the count of new alerts after it stays whole.
QString FitTrayTip(const QString& head, QString motionLine, const QString& alertLine, qsizetype length);

// The program's only top-level window: menu, toolbar, status bar, preview
// area and tray icon. It turns commands into requests to the engine and, on
// exit, stops a running session and waits for it.
class CLumvexDlg : public QMainWindow {
    Q_OBJECT

public:
    explicit CLumvexDlg(const CommandLine& commandLine, QWidget* parent = nullptr);
    ~CLumvexDlg() override;

    // Runs the start-up steps that follow the window's construction.
    void OnInitDialog();

    // The exit command, the close box, log-out and SIGTERM all end here.
    // It never asks: the menu, the tray and the close box ask first
    // (ConfirmExit), log-out and signals do not.
    void OnCancel();
    // While recording, asks whether to stop and exit (unless the user said
    // not to ask again); true when the exit may go on.
    bool ConfirmExit();
    void PrepareExit();
    void LayoutCells();

    QAction* Action(int commandId) const;
    QString PaneText(int pane) const;
    QWidget* Preview() const { return m_preview; }
    QToolBar* ToolBar() const { return m_toolBar; }
    QStatusBar* StatusBarWidget() const { return m_statusBar; }
    bool TrayVisible() const;
    QString TrayToolTip() const;

    void setVisible(bool visible) override;

    // One camera alone in the preview area (a double click on its cell), or
    // the grid again (null, or the same cell once more).
    void ShowAlone(PreviewCell* cell);
    PreviewCell* CellShownAlone() const;
    // F11: the preview fills the screen without menu, toolbar and status bar.
    void ToggleFullScreen();
    bool PreviewFullScreen() const { return m_fullScreen; }
    ReviewWindow* Review() const;

    // The update button: one check at a time, on a thread of its own.
    void OnCheckUpdate();
    void OnUpdateResult(int result);
    bool UpdateCheckRunning() const { return m_updateRunning.load(); }

    MonitorSession& Session() { return *m_session; }
    AlertCenter* Alerts() const { return m_alerts; }
    // Opens the review window at `camera`'s recording of that moment.
    void OnReviewAt(int camera, int64_t wallMs);
    const std::vector<PreviewCell*>& Cells() const { return m_cells; }

    int m_bAutoStart = 0;
    int m_bHideWindow = 0;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    void OnStartMonitor();

private:
    void BuildMenu();
    void CreateToolBar();
    void LayOutAtStart();
    void SettleRecordFolder();
    void CreateTrayIcon();
    void ShowRecordingState();
    void UpdateMenuItems();
    void RestoreFromTray();
    void PostStartMonitor();

    void OnTakePhoto();
    void OnOpenRecordFolder();
    void OnTopmost();
    // Opens the review window (or brings it to the front).
    void OnReview();
    void OnOptions();
    // The cell's context menu: the camera's own settings.
    void OnCellMenu(PreviewCell* cell, QPoint globalPos);
    void OnMinimizeToTray();
    void UpdateCheckThread();
    void OnViewHelp();
    // Opens a page of the descriptor, or says in the status bar why it cannot.
    void OpenWebPage(const std::string& address, const QString& what);
    void OnAbout();
    void WinHelp();
    void ApplyTopmost(bool topmost);
    // Places the toolbar, status bar, preview and cells for the window's size.
    void PlaceChildren();
    // What texts call each camera number now (a network camera by its name).
    std::map<int, std::string> CameraNames() const;

    QWidget* m_client = nullptr;  // the client area the anchors follow
    QStatusBar* m_statusBar = nullptr;
    QLabel* m_panes[2] = {nullptr, nullptr};
    AnchorLayout m_anchor;
    QToolBar* m_toolBar = nullptr;
    QWidget* m_preview = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    // Keeps the tray's word on recent motion fresh while recording.
    QTimer* m_trayTimer = nullptr;
    QPointer<ReviewWindow> m_review;
    AlertCenter* m_alerts = nullptr;
    QSoundEffect* m_shutter = nullptr;
    std::map<int, QAction*> m_actions;
    std::unique_ptr<DeleteFileThread> m_deleteThread;
    std::unique_ptr<MonitorSession> m_session;
    std::unique_ptr<RecordingRepairer> m_repairer;
    std::thread m_updateThread;
    std::atomic<bool> m_updateRunning{false};
    std::atomic<bool> m_cancelUpdate{false};
    std::vector<PreviewCell*> m_cells;
    bool m_exitPrepared = false;
    QPointer<PreviewCell> m_alone;
    bool m_fullScreen = false;
    bool m_maximizedBeforeFullScreen = false;
    // The exit question while it is shown: a signal that ends the program meanwhile closes it.
    QPointer<QMessageBox> m_exitQuestion;
};

extern CLumvexDlg* g_mainDlg;
