/*
 * Builds the recorder's main window and turns menu, toolbar, tray and key commands into calls on
 * the MonitorSession it owns. The session reaches back through the hooks set in the constructor to
 * create, lay out and destroy preview cells, and through signals when it starts, stops or reports
 * a camera event. A request to start recording and a double click on the tray icon are posted as
 * window messages, which event() hands to their handlers. OnInitDialog has to follow the
 * constructor, since the menu, preview, status panes and tray icon are made there. Leaving runs
 * through ConfirmExit and PrepareExit, which stores the window size and waits for the session to
 * stop.
 */
#include "ui/CLumvexDlg.h"

#include "app/CommandLine.h"
#include "app/DeleteFileThread.h"
#include "app/ProcessObjects.h"
#include "app/Translations.h"
#include "camera/CCameraDS.h"
#include "camera/CameraChoice.h"
#include "record/RecordFolder.h"
#include "settings/Product.h"
#include "settings/Translate.h"
#include "camera/CellCanvas.h"
#include "camera/CCameraDS.h"
#include "dialogs/AlertOptionsDialog.h"
#include "dialogs/COptionsDlg.h"
#include "dialogs/CameraSettingsDialog.h"
#include "engine/CCaptureChannel.h"
#include "engine/CameraSettings.h"
#include "dialogs/CSelectDevDlg.h"
#include "engine/GridLayout.h"
#include "engine/MainThread.h"
#include "engine/MonitorSession.h"
#include "engine/MonitorState.h"
#include "engine/StatusText.h"
#include "record/Ticks.h"
#include "record/RecordingRepair.h"
#include "engine/Alerts.h"
#include "ui/AlertCenter.h"
#include "ui/DesktopNotifier.h"
#include "ui/PreviewCell.h"
#include "ui/ReviewWindow.h"
#include "ui/WindowMessages.h"
#include "update/OpenUrl.h"
#include "update/UpdateCheck.h"
#include "update/UpdateInfo.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>
#include <QSoundEffect>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <sys/stat.h>

// Set by the constructor and cleared by the destructor if it still names that window.
// PostStartMonitor posts through it.
CLumvexDlg* g_mainDlg = nullptr;

// The head and the alert line keep their full length and the motion line gets what is left. With a
// length of 127, a head of 30 and an alert line of 20, the room is 77: a motion line of 90
// characters is cut to 76 plus the ellipsis. With room for one character or less it is dropped
// whole.
QString FitTrayTip(const QString& head, QString motionLine, const QString& alertLine, qsizetype length)
{
    const qsizetype room = length - head.size() - alertLine.size();
    if (motionLine.size() > room) {
        motionLine = room > 1 ? motionLine.left(room - 1) + QChar(0x2026) : QString();
    }
    // This cut only bites when the head and the alert line alone are longer than the limit; the
    // room is then negative and the motion line already empty.
    return (head + motionLine + alertLine).left(length);
}

namespace {

// How far back the tray tells which cameras saw motion.
constexpr int64_t kRecentMotionMs = 10 * 60 * 1000;

constexpr int kStatusPane0Width = 150;
constexpr qsizetype kTrayTipLength = 127;
constexpr int kToolBarHeight = 60;
constexpr int kMinRestoredSize = 500;

// True for a file or a directory alike. An empty path and a failing stat both count as not
// existing.
bool PathExists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

QIcon ResourceIcon(const char* name)
{
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
}

}  // namespace

// Kept outside the unnamed namespace because Q_INIT_RESOURCE declares an external function and
// does not work inside a namespace.
static void InitResources()
{
    // The icons sit in a static library, which drops them unless asked for.
    Q_INIT_RESOURCE(lumvex);
}

// Only prepares the session and its hooks. The preview and the toolbar do not exist yet, which is
// why the hooks below check for null.
CLumvexDlg::CLumvexDlg(const CommandLine& commandLine, QWidget* parent) : QMainWindow(parent)
{
    InitResources();
    setWindowIcon(ResourceIcon("lumvex"));
    g_mainDlg = this;
    m_bHideWindow = 0;
    m_bAutoStart = 0;
    g_strExeDir = g_settings.exeDir;

    if (commandLine.mode == CommandLine::Mode::Delete) {
        m_deleteThread = std::make_unique<DeleteFileThread>(commandLine.deletePath);
    } else if (commandLine.mode == CommandLine::Mode::Auto) {
        // Read by OnStartMonitor, which skips the camera selection in this mode if the stored
        // setting auto/record is on as well.
        m_bAutoStart = 1;
    }

    SessionHooks hooks;
    // The cell and the session share one canvas: the cell is built around it, and the returned
    // pointer gives the session the same object.
    hooks.createCell = [this](int, const std::string& label, const CellRect& rect) {
        auto canvas = std::make_shared<CellCanvas>(label);
        auto* cell = new PreviewCell(canvas, m_preview);
        connect(cell, &PreviewCell::menuRequested, this, [this, cell](QPoint at) { OnCellMenu(cell, at); });
        cell->setGeometry(rect.x, rect.y, rect.width, rect.height);
        cell->SetKeepAspect(g_settings.keepaspect != 0);
        // A toggle: a double click on the cell already shown alone passes null, which brings all
        // cells back.
        connect(cell, &PreviewCell::doubleClicked, this, [this, cell] { ShowAlone(m_alone == cell ? nullptr : cell); });
        // A camera shown alone stays alone when another joins at a cut.
        cell->setVisible(m_alone == nullptr);
        // The order of creation matters: OnCellMenu takes a cell's position in this list as the
        // position of its channel in the session.
        m_cells.push_back(cell);
        return canvas;
    };
    // The cells are deleted at once, not with deleteLater, and the list is emptied so that
    // LayoutCells finds no dangling pointers.
    hooks.destroyCells = [this] {
        m_alone = nullptr;
        for (PreviewCell* cell : m_cells) {
            delete cell;
        }
        m_cells.clear();
    };
    hooks.layoutCells = [this] { LayoutCells(); };
    // Reports 0 x 0 as long as the preview has not been built.
    hooks.previewSize = [this] {
        return m_preview != nullptr ? std::pair{m_preview->width(), m_preview->height()} : std::pair{0, 0};
    };
    // Reaches the toolbar's own action, found by the command id stored as its data. The menu's
    // entry is a separate action, refreshed by UpdateMenuItems.
    hooks.enableStartButton = [this](bool enabled) {
        if (m_toolBar != nullptr) {
            for (QAction* action : m_toolBar->actions()) {
                if (action->data().toInt() == ID_MONITOR_START) {
                    action->setEnabled(enabled);
                }
            }
        }
    };
    m_session = std::make_unique<MonitorSession>(g_settings, std::move(hooks));

    // The template's size: 472 x 317 dialog units of a 9 pt font.
    resize(720, 520);
    // Room for the toolbar, the status bar and a preview that can show something.
    setMinimumSize(480, 360);
}

// The order counts here: first the update thread ends, then the repairer, the review window and
// the session, while the child widgets still exist; QMainWindow deletes those afterwards.
CLumvexDlg::~CLumvexDlg()
{
    // An update check still running is abandoned; while it ends it may need
    // this thread, so keep answering.
    m_cancelUpdate = true;
    while (m_updateRunning) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Clearing m_updateRunning is the last thing the thread does, so this join waits only for it
    // to return. A joinable std::thread must not be destroyed.
    if (m_updateThread.joinable()) {
        m_updateThread.join();
    }
    m_repairer.reset();
    // The review window has no parent to take it along.
    delete m_review;
    // The session ends before the widgets its cells live in.
    m_session.reset();
    // The sink captures this window, so it must not outlive it.
    SetStatusSink(nullptr);
    if (g_mainDlg == this) {
        g_mainDlg = nullptr;
    }
}

// Runs once after construction. BuildMenu comes before LayOutAtStart because the toolbar looks up
// the menu's actions, and the record folder is settled before the repairer is given it.
void CLumvexDlg::OnInitDialog()
{
    setWindowTitle(ProductTitle());
    // setVisible reads this flag, so it has to be set before the window is first shown.
    m_bHideWindow = g_settings.hide;
    BuildMenu();
    LayOutAtStart();
    // Only queues the request. It is handled when control is back in the event loop, by which time
    // the record folder is settled and the tray is listening for the session's start.
    PostStartMonitor();
    ApplyTopmost(g_settings.topmost != 0);
    SettleRecordFolder();
    // What the last run left unfinished is made whole meanwhile; recording does not wait for it.
    m_repairer = std::make_unique<RecordingRepairer>(m_session->m_strRecordFolder,
                                                     [](const std::string& text) { PostStatusPane(1, text); });
    CreateTrayIcon();

    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, &CLumvexDlg::WinHelp);
    auto* fullScreen = new QShortcut(QKeySequence(Qt::Key_F11), this);
    connect(fullScreen, &QShortcut::activated, this, &CLumvexDlg::ToggleFullScreen);
}

void CLumvexDlg::BuildMenu()
{
    // Makes a command, tags it with its id and files it in m_actions, where CreateToolBar, Action
    // and UpdateMenuItems find it. A null menu gives a command without a menu entry.
    const auto add = [this](QMenu* menu, int id, const QString& text, std::function<void()> handler) {
        auto* action = new QAction(text, this);
        action->setData(id);
        connect(action, &QAction::triggered, this, std::move(handler));
        if (menu != nullptr) {
            menu->addAction(action);
        }
        m_actions[id] = action;
    };

    QMenu* operation = menuBar()->addMenu(tr("操作&O"));
    add(operation, ID_MONITOR_START, tr("开始监控录像"), [this] { PostStartMonitor(); });
    // The hint appears only if the request was refused and the session is in its stopped state
    // (1); any other refusal stays silent.
    add(operation, ID_MONITOR_STOP, tr("停止监控录像"), [this] {
        if (!m_session->RequestStop() && m_session->m_bStopped == 1) {
            SetStatusPane(1, tr("没有正在进行的监控录像，无需停止。").toStdString());
        }
    });
    add(operation, ID_TAKE_PHOTO, tr("拍取照片"), [this] { OnTakePhoto(); });
    add(operation, ID_REVIEW, tr("录像回放"), [this] { OnReview(); });
    m_actions[ID_REVIEW]->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // Also the window's own: a hidden menu bar (full screen) takes its shortcuts with it.
    addAction(m_actions[ID_REVIEW]);
    operation->addSeparator();
    add(operation, ID_OPEN_RECORD_FOLDER, tr("打开录像文件夹"), [this] { OnOpenRecordFolder(); });
    add(operation, ID_TOPMOST, tr("窗口置顶"), [this] { OnTopmost(); });
    operation->addSeparator();
    add(operation, ID_MINIMIZE_TO_TRAY, tr("最小化到托盘"), [this] { OnMinimizeToTray(); });
    add(operation, ID_QUIT, tr("退出"), [this] {
        if (ConfirmExit()) {
            OnCancel();
        }
    });
    // The entries that depend on state are refreshed each time just before the menu opens, so
    // nothing has to update them in between.
    connect(operation, &QMenu::aboutToShow, this, &CLumvexDlg::UpdateMenuItems);

    QMenu* settings = menuBar()->addMenu(tr("设置&S"));
    add(settings, ID_OPTIONS, tr("选项               "), [this] { OnOptions(); });
    add(settings, ID_ALERT_OPTIONS, tr("提醒设置…"), [this] {
        AlertOptionsDialog dialog(this);
        dialog.exec();
    });

    QMenu* help = menuBar()->addMenu(tr("帮助&H"));
    add(help, ID_VIEW_HELP, tr("查看帮助文件"), [this] { OnViewHelp(); });
    add(help, ID_VISIT_BLOG, tr("访问官方博客"), [this] { OpenWebPage(UpdateInfo.Copy().bbs, tr("官方博客")); });
    add(help, ID_FEEDBACK, tr("反馈留言"),
        [this] { OpenWebPage(UpdateInfo.Copy().mailme, tr("反馈留言", "the page, in a sentence")); });
    help->addSeparator();
    // Qt windows have no system menu; the About item lives where Linux users look for it.
    add(help, IDM_ABOUTBOX, tr("关于 Lumvex(&A)..."), [this] { OnAbout(); });

    // The update command lives on the toolbar only.
    add(nullptr, ID_CHECK_UPDATE, tr("更新软件"), [this] { OnCheckUpdate(); });
}

// Needs BuildMenu to have run: m_actions.at throws std::out_of_range for an id without a command.
// The toolbar is a plain child of m_client, outside the main window's own toolbar areas, so its
// place is set by hand and then kept by m_anchor.
void CLumvexDlg::CreateToolBar()
{
    m_toolBar = new QToolBar(m_client);
    m_toolBar->setObjectName(QStringLiteral("toolBar128"));
    m_toolBar->setIconSize(QSize(32, 32));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);

    struct Button {
        int id;
        const char* text;
        const char* icon;
    };
    // QT_TR_NOOP only marks the texts for the translation files; the tr call in the loop does the
    // translating.
    const Button buttons[] = {
        {ID_MONITOR_START, QT_TR_NOOP("开始录像"), "start"}, {ID_MONITOR_STOP, QT_TR_NOOP("停止录像"), "stop"},
        {ID_TAKE_PHOTO, QT_TR_NOOP("拍取照片"), "photo"},    {ID_OPTIONS, QT_TR_NOOP("选项设置"), "options"},
        {ID_CHECK_UPDATE, QT_TR_NOOP("更新软件"), "update"}, {ID_VIEW_HELP, QT_TR_NOOP("查看帮助"), "help"},
    };
    for (const Button& button : buttons) {
        // Toolbar buttons carry their own texts, so they get actions of their
        // own that trigger the menu's command.
        auto* action = new QAction(ResourceIcon(button.icon), tr(button.text), m_toolBar);
        action->setData(button.id);
        QAction* command = m_actions.at(button.id);
        connect(action, &QAction::triggered, command, &QAction::trigger);
        m_toolBar->addAction(action);
    }
    m_toolBar->setGeometry(0, 0, m_client->width(), kToolBarHeight);
}

// Gives null for an unknown id. The lookup uses find because operator[] would add an empty entry,
// and this method is const.
QAction* CLumvexDlg::Action(int commandId) const
{
    const auto found = m_actions.find(commandId);
    return found == m_actions.end() ? nullptr : found->second;
}

// Builds the client area from the outside in: toolbar at the top, status bar at the bottom,
// preview between them. Each child needs its geometry before it goes to m_anchor, because Add
// measures the distances to the owner's edges at that moment.
void CLumvexDlg::LayOutAtStart()
{
    m_client = new QWidget(this);
    setCentralWidget(m_client);
    // The main window's layout has not run yet, so the client gets its expected size by hand; the
    // offsets below are measured against it. A window of 720 x 520 with a menu bar 25 high gives
    // 720 x 495.
    m_client->resize(size().width(), size().height() - menuBar()->sizeHint().height());

    CreateToolBar();

    m_statusBar = new QStatusBar(m_client);
    m_statusBar->setSizeGripEnabled(true);
    m_panes[0] = new QLabel(m_statusBar);
    m_panes[0]->setFixedWidth(kStatusPane0Width);
    m_panes[1] = new QLabel(m_statusBar);
    m_statusBar->addWidget(m_panes[0]);
    m_statusBar->addWidget(m_panes[1], 1);
    const int statusHeight = m_statusBar->sizeHint().height();
    m_statusBar->setGeometry(0, m_client->height() - statusHeight, m_client->width(), statusHeight);
    // Texts for panes other than 0 and 1 are dropped. The sink captures this window, which is why
    // closeEvent and the destructor take it away again.
    SetStatusSink([this](int pane, const std::string& text) {
        if (pane >= 0 && pane < 2) {
            // A pane holds one line; the whole text stays in its tip, also
            // when the line is wider than the pane (English runs long).
            const QString full = QString::fromStdString(text);
            const QString line = QString(full).replace('\n', ' ').trimmed();
            QLabel* label = m_panes[pane];
            label->setText(line);
            // Measured with the label's own font against the width it has now; a later resize does
            // not measure again until the next text arrives.
            const bool cut = label->fontMetrics().horizontalAdvance(line) > label->contentsRect().width();
            label->setToolTip(full.contains('\n') || cut ? full : QString());
        }
    });

    m_anchor.SetOwner(m_client);
    // Lets eventFilter see the client's own resizes, which can happen without one of the window.
    m_client->installEventFilter(this);
    m_anchor.Add(m_toolBar, ANCHOR_LEFT | ANCHOR_TOP | ANCHOR_RIGHT);
    m_anchor.Add(m_statusBar, ANCHOR_LEFT | ANCHOR_RIGHT | ANCHOR_BOTTOM);

    m_preview = new QWidget(m_client);
    m_preview->setObjectName(QStringLiteral("preview1023"));
    m_preview->setAutoFillBackground(true);
    QPalette palette = m_preview->palette();
    palette.setColor(QPalette::Window, QColor(32, 32, 32));
    m_preview->setPalette(palette);
    const QRect toolRect = m_toolBar->geometry();
    const QRect statusRect = m_statusBar->geometry();
    m_preview->setGeometry(0, toolRect.y() + toolRect.height(), toolRect.width(),
                           statusRect.y() - (toolRect.y() + toolRect.height()));
    // Tied to all four edges, the preview takes up all growth. With a client 495 high and a status
    // bar of 22 it spans 60 to 473, a bottom offset of -22; at a client height of 695 it ends at
    // 673 and is 613 high.
    m_anchor.Add(m_preview, ANCHOR_LEFT | ANCHOR_TOP | ANCHOR_RIGHT | ANCHOR_BOTTOM);

    // Only a stored size larger than 500 x 500 is restored; the position never is.
    const int left = g_settings.ReadInt("window", "left", 0);
    const int top = g_settings.ReadInt("window", "top", 0);
    const int right = g_settings.ReadInt("window", "right", 0);
    const int bottom = g_settings.ReadInt("window", "bottom", 0);
    // PrepareExit stores right as left plus width, so the difference is the size itself: 100 and
    // 1000 give 900. Missing entries read as 0 and leave the default size. Both sides must pass;
    // 900 x 500 is not restored.
    if (right - left > kMinRestoredSize && bottom - top > kMinRestoredSize) {
        resize(right - left, bottom - top);
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // Moved only after the resize, so that the centring uses the final size.
        move(available.center() - QPoint(width() / 2, height() / 2));
    }
    // Fits the children to the client's present size; later changes arrive through resizeEvent and
    // eventFilter.
    m_anchor.Relayout();
}

// The folder is a reference to the session's own member, so assigning to it is what tells the
// session where to record.
void CLumvexDlg::SettleRecordFolder()
{
    std::string& folder = m_session->m_strRecordFolder;
    const std::string stored = g_settings.ReadString("main", "savepath", "");
    folder = RecordFolderFor(stored, g_settings.exeDir);
    // The setting is written back only if the stored path is empty or cannot be found; an existing
    // one stays as the user chose it.
    if (!PathExists(stored)) {
        g_settings.savepath = folder;
        g_settings.WriteSavePath(folder);
    }
    m_panes[1]->setText(tr("视频保存文件夹：%1").arg(QString::fromStdString(folder)));
}

// The window is made on first use and then kept, with the folder known at that time. The camera
// names are handed over again at each call, since the list of cameras can change.
void CLumvexDlg::OnReview()
{
    // One review window; asked again, it comes to the front.
    if (m_review == nullptr) {
        m_review = new ReviewWindow(m_session->m_strRecordFolder);
        // Closing it never ends the program, also while this window waits in the tray.
        m_review->setAttribute(Qt::WA_QuitOnClose, false);
    }
    m_review->SetCameraNames(CameraNames());
    m_review->show();
    m_review->raise();
    m_review->activateWindow();
    if (m_alerts != nullptr) {
        m_alerts->Seen();
    }
}

// The camera counts from 1, as the keys of CameraNames do. OnReview goes first because it makes
// sure that m_review exists.
void CLumvexDlg::OnReviewAt(int camera, int64_t wallMs)
{
    OnReview();
    m_review->ShowMoment(camera, wallMs);
}

// Also joins the session to the tray and the alerts, so the session must exist already. Start,
// stop and a changed count of unseen events all lead to ShowRecordingState.
void CLumvexDlg::CreateTrayIcon()
{
    m_tray = new QSystemTrayIcon(ResourceIcon("lumvex"), this);
    // The tip is cut to 127 characters, as the notification area allows.
    m_tray->setToolTip(ProductTitle().left(kTrayTipLength));
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Opening the context menu does not count as looking; other kinds of click clear the
        // count.
        if (m_alerts != nullptr && reason != QSystemTrayIcon::Context) {
            m_alerts->Seen();
        }
        if (reason == QSystemTrayIcon::DoubleClick) {
            QCoreApplication::postEvent(this, new WindowMessage(WM_TRAY_NOTIFY, 0));
        }
    });
    auto* trayMenu = new QMenu(this);
    trayMenu->addAction(tr("录像回放"), this, [this] { OnReview(); });
    trayMenu->addAction(tr("退出"), this, [this] {
        if (ConfirmExit()) {
            OnCancel();
        }
    });
    m_tray->setContextMenu(trayMenu);
    m_tray->show();
    m_trayTimer = new QTimer(this);
    // The line about recent motion covers a sliding span of time, so it goes out of date without
    // any event. While a session runs, the icon and tip are therefore rebuilt every 5 seconds.
    m_trayTimer->setInterval(5000);
    connect(m_trayTimer, &QTimer::timeout, this, [this] { ShowRecordingState(); });
    connect(m_session.get(), &MonitorSession::sessionStarted, this, [this] {
        ShowRecordingState();
        m_trayTimer->start();
    });
    connect(m_session.get(), &MonitorSession::sessionStopped, this, [this] {
        m_trayTimer->stop();
        ShowRecordingState();
    });

    auto* notifier = new DesktopNotifier(QDBusConnection::sessionBus(), m_tray, this);
    // The alert centre gets a function, not a copy of the settings, so a change made in the alert
    // dialog needs no further call here.
    m_alerts = new AlertCenter([] { return AlertSettings::Read(g_settings); }, notifier,
                               QString::fromStdString(g_settings.exeDir) + QStringLiteral("Alert.wav"), this);
    connect(m_session.get(), &MonitorSession::cameraEvent, m_alerts, &AlertCenter::OnEvent);
    connect(m_alerts, &AlertCenter::unseenChanged, this, [this] { ShowRecordingState(); });
    connect(m_alerts, &AlertCenter::openReview, this, [this](int camera, qint64 wallMs) { OnReviewAt(camera, wallMs); });
}

// Starts from the plain icon and title at each call and adds the marks that apply now, so old
// marks do not pile up. Does nothing until the tray icon exists.
void CLumvexDlg::ShowRecordingState()
{
    if (m_tray == nullptr) {
        return;
    }
    const bool recording = m_session->m_bStopped == 0;
    QIcon icon = ResourceIcon("lumvex");
    QString tip = ProductTitle();
    QString motionLine;
    QString alertLine;
    if (recording) {
        // The same icon with a red dot: recording, seen from the tray.
        QPixmap pixmap = icon.pixmap(64, 64);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 3));
        painter.setBrush(QColor(220, 0, 0));
        painter.drawEllipse(QRect(34, 34, 28, 28));
        painter.end();
        icon = QIcon(pixmap);
        tip += tr("\n正在录像：%n个摄像头", nullptr, static_cast<int>(m_session->Channels().size()));
        // Cameras with motion in the last 600000 ms, which the tip shows as 10 minutes.
        const std::vector<int> moved = m_session->CamerasWithMotionSince(WallClockMs() - kRecentMotionMs);
        if (!moved.empty()) {
            QStringList names;
            for (int number : moved) {
                names << QString::fromStdString(m_session->CameraName(number));
            }
            motionLine = tr("\n最近%1分钟有移动：%2").arg(kRecentMotionMs / 60000).arg(names.join(tr("、", "between camera names")));
        }
    } else {
        tip += tr("\n未在录像");
    }
    const int unseen = m_alerts != nullptr ? m_alerts->Unseen() : 0;
    if (unseen > 0) {
        // An orange mark with the count, until the user looks.
        QPixmap pixmap = icon.pixmap(64, 64);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 3));
        painter.setBrush(QColor(240, 140, 0));
        // The upper left corner, so that the red dot at the lower right stays visible and both
        // states can show at once.
        painter.drawEllipse(QRect(2, 2, 34, 34));
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setBold(true);
        // Two digits need a smaller font to fit the circle: 7 is drawn at 24 pixels, 42 at 18.
        // From 100 on, an exclamation mark takes the number's place.
        font.setPixelSize(unseen > 9 ? 18 : 24);
        painter.setFont(font);
        painter.drawText(QRect(2, 2, 34, 34), Qt::AlignCenter, unseen > 99 ? QStringLiteral("!") : QString::number(unseen));
        painter.end();
        icon = QIcon(pixmap);
        alertLine = tr("\n有%n条新提醒（移动、信号中断或恢复）", nullptr, unseen);
    }
    m_tray->setIcon(icon);
    // English runs about twice as long as Chinese: the names give way first.
    m_tray->setToolTip(FitTrayTip(tip, motionLine, alertLine, kTrayTipLength));
}

QString CLumvexDlg::TrayToolTip() const
{
    return m_tray != nullptr ? m_tray->toolTip() : QString();
}

bool CLumvexDlg::TrayVisible() const
{
    return m_tray != nullptr && m_tray->isVisible();
}

// QWidget::show and its variants end up here, so m_bHideWindow holds back every ordinary attempt
// to show the window. Hiding passes through.
void CLumvexDlg::setVisible(bool visible)
{
    if (visible && m_bHideWindow != 0) {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            return;
        }
        // Without a system tray a hidden window could never be reached again:
        // show it minimised instead.
        m_bHideWindow = 0;
        // The flag is cleared first because showMinimized calls setVisible again; with the flag
        // still set it would come back into this branch.
        QMainWindow::setVisible(true);
        showMinimized();
        return;
    }
    QMainWindow::setVisible(visible);
}

// The flag has to go before show(), which setVisible would otherwise swallow.
void CLumvexDlg::RestoreFromTray()
{
    m_bHideWindow = 0;
    show();
    // Removes only the minimised state; a maximised or full-screen window comes back as it was.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

// The window is hidden only if a tray icon is there to bring it back. The flag then keeps later
// show() calls from revealing it until RestoreFromTray clears it.
void CLumvexDlg::OnMinimizeToTray()
{
    if (QSystemTrayIcon::isSystemTrayAvailable() && TrayVisible()) {
        m_bHideWindow = 1;
        QMainWindow::setVisible(false);
    } else {
        showMinimized();
    }
}

// Queued, so the caller returns before any selection dialog opens. Qt takes over the posted event
// and deletes it.
void CLumvexDlg::PostStartMonitor()
{
    if (g_mainDlg != nullptr) {
        QCoreApplication::postEvent(g_mainDlg, new WindowMessage(WM_START_MONITOR, 0));
    }
}

// Handles WM_START_MONITOR. A request made while a session runs is ignored, so repeated clicks
// start nothing twice.
void CLumvexDlg::OnStartMonitor()
{
    if (m_session->m_bStopped == 0) {
        return;  // a session runs already
    }
    CSelectDevDlg selection(this);
    // Two ways to skip the dialog: automatic mode together with auto/record, or main/ssdevdlg set
    // to 0. Automatic mode with auto/record at 0 and ssdevdlg at its default of 1 still asks.
    const bool silent = (m_bAutoStart != 0 && g_settings.ReadInt("auto", "record", 0) != 0) ||
                        g_settings.ReadInt("main", "ssdevdlg", 1) == 0;
    if (silent) {
        SelectAllCameras(selection);
    } else if (selection.DoModal() != 1) {
        return;
    }
    // An empty choice stops here only if the user made it in the dialog; after a silent selection
    // the session is started with whatever list there is.
    if (!silent && selection.m_choices.empty()) {
        SetStatusPane(1, tr("没有勾选摄像头，没有开始录像。").toStdString());
        return;
    }
    m_session->StartSession(selection.m_choices);
}

bool CLumvexDlg::event(QEvent* event)
{
    // The cast to int is needed because the two window messages are not enumerators of
    // QEvent::Type.
    switch (static_cast<int>(event->type())) {
    case WM_START_MONITOR:
        OnStartMonitor();
        return true;
    case WM_TRAY_NOTIFY:
        RestoreFromTray();
        return true;
    case QEvent::WindowActivate:
        // The user is looking at the window: what the tray marked has been seen.
        if (m_alerts != nullptr) {
            m_alerts->Seen();
        }
        return QMainWindow::event(event);
    default:
        return QMainWindow::event(event);
    }
}

void CLumvexDlg::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    PlaceChildren();
}

bool CLumvexDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The client area also changes size without the window (the menu bar hides for full screen).
    if (watched == m_client && event->type() == QEvent::Resize) {
        PlaceChildren();
    }
    // The event is only observed; the base class decides, so the client still gets its own resize.
    return QMainWindow::eventFilter(watched, event);
}

// The order matters: the anchors place all children, full screen then overrides the preview's
// place, and the cells come last because their size follows from the preview.
void CLumvexDlg::PlaceChildren()
{
    m_anchor.Relayout();
    // The bars are hidden but keep their anchored places, so without this the preview would leave
    // empty strips where they were.
    if (m_fullScreen && m_preview != nullptr && m_client != nullptr) {
        m_preview->setGeometry(m_client->rect());
    }
    LayoutCells();
}

void CLumvexDlg::ToggleFullScreen()
{
    if (m_client == nullptr) {
        return;
    }
    m_fullScreen = !m_fullScreen;
    if (m_fullScreen) {
        // Noted only on the way in, before showFullScreen changes the state; on the way out it
        // decides between maximised and normal.
        m_maximizedBeforeFullScreen = isMaximized();
    }
    menuBar()->setVisible(!m_fullScreen);
    m_toolBar->setVisible(!m_fullScreen);
    m_statusBar->setVisible(!m_fullScreen);
    if (m_fullScreen) {
        showFullScreen();
    } else if (m_maximizedBeforeFullScreen) {
        showMaximized();
    } else {
        showNormal();
    }
    PlaceChildren();
}

PreviewCell* CLumvexDlg::CellShownAlone() const
{
    return m_alone;
}

ReviewWindow* CLumvexDlg::Review() const
{
    return m_review;
}

// Null means all cameras. LayoutCells does the actual showing and hiding from m_alone.
void CLumvexDlg::ShowAlone(PreviewCell* cell)
{
    m_alone = cell;
    LayoutCells();
    if (cell != nullptr) {
        // Only the first line of the cell's text goes into the message. Without a line break, find
        // returns npos and substr keeps the whole text.
        const std::string text = cell->Canvas()->Text();
        SetStatusPane(1, tr("单独显示：%1（再次双击画面返回多画面）")
                             .arg(QString::fromStdString(text.substr(0, text.find('\n'))))
                             .toStdString());
    } else {
        SetStatusPane(1, tr("显示全部摄像头").toStdString());
    }
}

// Called after each change of size, of the cells or of the one shown alone. It also refreshes the
// shared cell size in g_grid, even while a single cell fills the preview.
void CLumvexDlg::LayoutCells()
{
    if (m_cells.empty() || m_preview == nullptr) {
        return;
    }
    const int cols = g_grid.cols.load();
    const int rows = g_grid.rows.load();
    g_grid.cellWidth = CellExtent(m_preview->width(), cols);
    g_grid.cellHeight = CellExtent(m_preview->height(), rows);
    // A cell that is no longer listed must not stay the chosen one: the loop would hide all the
    // others and show nothing. A null m_alone is not found either and simply stays null.
    const bool aloneListed = std::find(m_cells.begin(), m_cells.end(), m_alone.data()) != m_cells.end();
    if (!aloneListed) {
        m_alone = nullptr;
    }
    for (size_t index = 0; index < m_cells.size(); ++index) {
        PreviewCell* cell = m_cells[index];
        if (m_alone != nullptr) {
            // The others are hidden, and a hidden cell is not painted.
            if (cell == m_alone) {
                cell->setGeometry(m_preview->rect());
            }
            cell->setVisible(cell == m_alone);
        } else {
            const CellRect rect = CellRectAt(static_cast<int>(index), cols, g_grid.cellWidth, g_grid.cellHeight);
            cell->setGeometry(rect.x, rect.y, rect.width, rect.height);
            cell->setVisible(true);
        }
        cell->update();
    }
}

void CLumvexDlg::keyPressEvent(QKeyEvent* event)
{
    // Neither Enter nor Esc may end the program; Esc leaves full screen.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        if (event->key() == Qt::Key_Escape && m_fullScreen) {
            ToggleFullScreen();
        }
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// Reads the stored topmost setting, which OnTopmost writes, and allows a start only in the stopped
// state.
void CLumvexDlg::UpdateMenuItems()
{
    const bool topmost = g_settings.ReadInt("main", "topmost", 0) != 0;
    m_actions[ID_TOPMOST]->setText(topmost ? tr("取消窗口置顶") : tr("窗口置顶"));
    m_actions[ID_MONITOR_START]->setEnabled(m_session->m_bStopped == 1);
}

void CLumvexDlg::ApplyTopmost(bool topmost)
{
    // Remembered so that a window hidden in the tray stays hidden when the flag changes.
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
    // Changing a window flag hides the window; bring it back as it was.
    if (wasVisible) {
        show();
    }
}

void CLumvexDlg::OnTopmost()
{
    const int topmost = g_settings.ReadInt("main", "topmost", 0) == 0 ? 1 : 0;
    ApplyTopmost(topmost != 0);
    // Both copies are kept in step: UpdateMenuItems reads the stored value, OnInitDialog the field
    // in g_settings.
    g_settings.WriteInt("main", "topmost", topmost);
    g_settings.topmost = topmost;
}

void CLumvexDlg::OnTakePhoto()
{
    const QString sound = QString::fromStdString(g_settings.exeDir) + QStringLiteral("TakePhoto.wav");
    if (QFileInfo::exists(sound)) {
        // Made once and kept as a member, because play() returns at once and the effect has to
        // live on while it sounds.
        if (m_shutter == nullptr) {
            m_shutter = new QSoundEffect(this);
            m_shutter->setSource(QUrl::fromLocalFile(sound));
        }
        m_shutter->play();
    } else {
        QApplication::beep();
    }
    if (!m_session->RequestSnapshot()) {
        SetStatusPane(1, tr("没有正在录像的摄像头，无法拍照。请先开始监控录像。").toStdString());
    }
}

void CLumvexDlg::OnOpenRecordFolder()
{
    OpenLocalPath(m_session->m_strRecordFolder, [this](const std::string& reason) {
        SetStatusPane(1, tr("无法打开录像文件夹：%1").arg(QString::fromStdString(reason)).toStdString());
    });
}

// The addresses come from UpdateInfo. While one is still empty, the user is told to run the update
// command instead.
void CLumvexDlg::OpenWebPage(const std::string& address, const QString& what)
{
    if (address.empty()) {
        SetStatusPane(1, tr("还没有取得%1的网址：请先点击“更新软件”取得最新信息。").arg(what).toStdString());
    } else {
        // The pointer turns null when the window is destroyed, so a failure reported after that is
        // dropped.
        const QPointer<CLumvexDlg> self(this);
        OpenWebAddress(address, [self, what](const std::string& reason) {
            if (self) {
                SetStatusPane(1, tr("无法打开%1：%2。").arg(what, QString::fromStdString(reason)).toStdString());
            }
        });
    }
}

void CLumvexDlg::OnOptions()
{
    COptionsDlg options(this);
    if (options.exec() != QDialog::Accepted) {
        return;
    }
    // How the live pictures sit in their cells changes at once; the rest waits for the next recording.
    for (PreviewCell* cell : m_cells) {
        cell->SetKeepAspect(g_settings.keepaspect != 0);
    }
}

// The keys are camera numbers counted from 1: device index 0 becomes camera 1, the numbering
// OnReviewAt uses too.
std::map<int, std::string> CLumvexDlg::CameraNames() const
{
    const std::vector<CameraSource> sources = CCameraDS::Sources();
    std::map<int, std::string> names;
    for (int index = 0; index < static_cast<int>(sources.size()); ++index) {
        names[index + 1] = CameraDisplayName(index, sources);
    }
    return names;
}

// Finds the channel behind a cell by position, offers its settings or its recording and, if
// settings were changed during a recording, offers to start the session again.
void CLumvexDlg::OnCellMenu(PreviewCell* cell, QPoint globalPos)
{
    const auto found = std::find(m_cells.begin(), m_cells.end(), cell);
    const std::vector<CCaptureChannel*> channels = m_session->Channels();
    const size_t index = static_cast<size_t>(found - m_cells.begin());
    // Cells and channels are separate lists. If the cell is gone or has no channel at its
    // position, no menu appears.
    if (found == m_cells.end() || index >= channels.size()) {
        return;
    }
    const int deviceIndex = channels[index]->m_nDeviceIndex;
    QMenu menu(this);
    QAction* settings = menu.addAction(tr("侦测与录像设置…"));
    QAction* review = menu.addAction(tr("查看这个摄像头的录像"));
    QAction* chosen = menu.exec(globalPos);
    // Closing the menu without a choice gives null, which matches neither action and leaves at the
    // next test. The review opens 60000 ms back, one minute before now.
    if (chosen == review) {
        OnReviewAt(deviceIndex + 1, WallClockMs() - 60000);
        return;
    }
    if (chosen != settings) {
        return;
    }
    const auto sources = CCameraDS::Sources();
    const std::string section = CameraSettingsSection(sources, deviceIndex);
    if (section.empty()) {
        return;
    }
    // The picture the cell shows: the camera is busy recording, it cannot be opened twice.
    const cv::Mat pixels = cell->Canvas()->Snapshot();
    QImage picture;
    // Format_BGR888 below expects exactly three 8-bit channels per pixel; for anything else the
    // dialog gets a null picture.
    if (!pixels.empty() && pixels.type() == CV_8UC3) {
        // The QImage only borrows the matrix's memory, with step as the true length of a row.
        // scaled() can return the same data if the size already fits, so copy() gives the picture
        // pixels of its own.
        picture = QImage(pixels.data, pixels.cols, pixels.rows, static_cast<qsizetype>(pixels.step),
                         QImage::Format_BGR888)
                      .scaled(channels[index]->m_nWidth, channels[index]->m_nHeight)
                      .copy();
    }
    CameraSettingsDialog dialog(sources[static_cast<size_t>(deviceIndex)], section,
                                QString::fromStdString(cell->Canvas()->Text()).section('\n', 0, 0), picture, QSize(),
                                this);
    // The state is read again because the session may have ended while the dialog was open; then
    // there is nothing to restart.
    if (dialog.exec() != QDialog::Accepted || m_session->m_bStopped != 0) {
        return;
    }
    // A session keeps the settings it started with.
    const auto answer = QMessageBox::question(
        this, ProductTitle(),
        tr("设置已保存。要让它现在生效，需要重新开始监控录像（每个摄像头各开始一个新的录像文件）。\n现在重新开始吗？"));
    if (answer != QMessageBox::Yes) {
        SetStatusPane(1, tr("摄像头设置已保存，下次开始监控录像时生效。").toStdString());
        return;
    }
    // Taken down as plain values while the session still runs, so that the restart uses the same
    // cameras at the same sizes.
    std::vector<CameraChoice> choices;
    for (const CCaptureChannel* channel : channels) {
        // A device index beyond the present list of sources gets an empty name, and CameraLabel is
        // left with the index.
        choices.push_back({channel->m_nDeviceIndex, channel->m_nWidth, channel->m_nHeight,
                           CameraLabel(channel->m_nDeviceIndex < static_cast<int>(sources.size())
                                           ? sources[static_cast<size_t>(channel->m_nDeviceIndex)].name
                                           : std::string(),
                                       channel->m_nDeviceIndex)});
    }
    // The handler has to undo its own connection, but the handle exists only once connect has
    // returned; the shared pointer carries it in. Running once is essential: otherwise each later
    // stop by the user would start recording again.
    auto restart = std::make_shared<QMetaObject::Connection>();
    *restart = connect(m_session.get(), &MonitorSession::sessionStopped, this, [this, restart, choices] {
        disconnect(*restart);
        m_session->StartSession(choices);
        SetStatusPane(1, tr("摄像头设置已生效，录像已重新开始。").toStdString());
    });
    // Comes after connect, so that the stop cannot be signalled before the handler listens.
    m_session->RequestStop();
}

// The exchange tests and sets the flag in one step; UpdateCheckThread clears it when it ends.
void CLumvexDlg::OnCheckUpdate()
{
    // A second click while a check runs does nothing.
    if (m_updateRunning.exchange(true)) {
        return;
    }
    // The previous thread has finished its work but still has to be joined: assigning to a
    // joinable std::thread ends the program through std::terminate.
    if (m_updateThread.joinable()) {
        m_updateThread.join();
    }
    m_updateThread = std::thread([this] { UpdateCheckThread(); });
}

// Runs on its own thread, so message boxes are passed to the main thread. m_cancelUpdate goes
// along with the request and is tested again afterwards, so a cancelled check reports nothing.
void CLumvexDlg::UpdateCheckThread()
{
    HttpOptions options;
    options.cancel = &m_cancelUpdate;
    const UpdateResult result = RunUpdateCheck(ConfiguredUpdateAddresses(), options);
    if (!m_cancelUpdate) {
        if (result == UR_UP_TO_DATE) {
            SetStatusPane(0, tr("当前版本已经是最新!").toStdString());
            // Shown without holding up the window; dropped if the window is gone by then.
            QMetaObject::invokeMethod(this, [this] {
                auto* box = new QMessageBox(QMessageBox::NoIcon, ProductTitle(),
                                            tr("当前版本已经是最新!"), QMessageBox::Ok, this);
                // No one keeps a pointer to the box, so it deletes itself when closed.
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->setWindowModality(Qt::NonModal);
                box->setObjectName(QStringLiteral("upToDateBox"));
                box->show();
            }, Qt::QueuedConnection);
        } else {
            if (result == UR_FAILED) {
                SetStatusPane(0, TrText("ProcessObjects", g_strUpdateFailed));
            }
            RunOnMainThread([this, result] { OnUpdateResult(result); });
        }
    }
    // Must stay the last step, on every path: the destructor waits for it, and a new check is
    // refused until then.
    m_updateRunning = false;
}

// Acts on a newer version only; a failure has already been reported in the status pane. The
// download page opens once the user has closed the message.
void CLumvexDlg::OnUpdateResult(int result)
{
    if (result != UR_NEWER) {
        return;
    }
    QMessageBox::information(this, ProductTitle(),
                             tr("发现有更新的版本，请到官网下载最新版本!"));
    OpenUrl(UpdateInfo.Copy().downurl);
}

void CLumvexDlg::OnViewHelp()
{
    OpenWebPage(UpdateInfo.Copy().help, tr("帮助页面"));
}

void CLumvexDlg::WinHelp()
{
    const char* page = InstalledLanguage() == InterfaceLanguage::English ? "help/en/index.html" : "help/index.html";
    // The folder and the page are joined without a separator, so exeDir has to end in one, as it
    // does for the sound files.
    OpenLocalPath(g_settings.exeDir + page, [this](const std::string& reason) {
        SetStatusPane(1, tr("无法打开帮助：%1").arg(QString::fromStdString(reason)).toStdString());
    });
}

void CLumvexDlg::OnAbout()
{
    QMessageBox::about(this, ProductTitle(),
                       tr("%1\n版本 %2").arg(ProductTitle(),
                                                         QString::fromLatin1(kProgramVersion)));
}

// Gives the line as shown, with line breaks already turned into spaces. Empty for a pane other
// than 0 and 1 and before LayOutAtStart.
QString CLumvexDlg::PaneText(int pane) const
{
    return (pane >= 0 && pane < 2 && m_panes[pane] != nullptr) ? m_panes[pane]->text() : QString();
}

// Reached from both OnCancel and closeEvent, often in a single exit; the flag makes the second
// call return at once. ConfirmExit reads the same flag.
void CLumvexDlg::PrepareExit()
{
    if (m_exitPrepared) {
        return;
    }
    m_exitPrepared = true;

    // The rectangle inside the frame: it is what the next start restores (with
    // resize, before any frame exists), so the window keeps its size instead
    // of growing by the frame at every start.
    const QRect inner = geometry();
    g_settings.WriteInt("window", "left", inner.x());
    g_settings.WriteInt("window", "top", inner.y());
    // Right and bottom are stored as position plus size: x 100 and width 900 give 1000, and the
    // next start gets 900 back. QRect::right() would give 999 and lose a pixel at every start.
    g_settings.WriteInt("window", "right", inner.x() + inner.width());
    g_settings.WriteInt("window", "bottom", inner.y() + inner.height());

    if (m_tray != nullptr) {
        m_tray->hide();
    }

    // A recording is only complete once its writer is closed.
    m_session->StopAndWait();
}

// True means the exit may go on. Nothing is asked if the exit is already prepared, if no session
// is running or if the user switched the question off.
bool CLumvexDlg::ConfirmExit()
{
    if (m_exitPrepared) {
        return true;
    }
    if (m_session->m_bStopped != 0 || g_settings.ReadInt("main", "askexit", 1) == 0) {
        return true;
    }
    // Asked from the tray the window may be hidden: the box then stands alone.
    QMessageBox box(QMessageBox::Question, ProductTitle(),
                    tr("正在录像，确定要停止录像并退出吗？"), QMessageBox::Yes | QMessageBox::No,
                    isVisible() ? this : nullptr);
    // Closing the box must never count as the last window closing.
    box.setAttribute(Qt::WA_QuitOnClose, false);
    box.setDefaultButton(QMessageBox::No);
    auto* dontAsk = new QCheckBox(tr("不再询问"), &box);
    box.setCheckBox(dontAsk);
    // Lets OnCancel close the box while exec() is still waiting in its own event loop.
    m_exitQuestion = &box;
    const int answer = box.exec();
    m_exitQuestion = nullptr;
    if (m_exitPrepared) {
        return false;  // a signal or a log-out ended the program meanwhile
    }
    if (answer != QMessageBox::Yes) {
        return false;
    }
    // Reached only after a Yes, so ticking the box and answering No does not switch the question
    // off.
    if (dontAsk->isChecked()) {
        g_settings.askexit = 0;
        g_settings.WriteInt("main", "askexit", 0);
    }
    // Recording may have ended meanwhile; the exit goes on either way.
    return true;
}

// Leaves without asking; callers that want the question use ConfirmExit first.
void CLumvexDlg::OnCancel()
{
    // done() only tells the waiting exec() to end. ConfirmExit goes on after this method has
    // returned, finds m_exitPrepared set and gives false, so its caller does not exit a second
    // time.
    if (m_exitQuestion != nullptr) {
        m_exitQuestion->done(QMessageBox::No);
    }
    PrepareExit();
    // Leads into closeEvent, where ConfirmExit agrees at once because the exit is already
    // prepared.
    QMainWindow::close();
    // A window hidden in the tray closes without being the last visible one,
    // so closing alone would leave the process running, invisible, holding
    // the single-instance lock.
    QCoreApplication::quit();
}

void CLumvexDlg::closeEvent(QCloseEvent* event)
{
    if (!ConfirmExit()) {
        // Ignoring the event keeps the window open and the recording running.
        event->ignore();
        return;
    }
    PrepareExit();
    SetStatusSink(nullptr);
    event->accept();
    // No other window of ours may keep the process (and its lock) alive once
    // the recorder is gone: the review window goes with it, and so does the program.
    if (m_review != nullptr) {
        m_review->close();
    }
    // At once, not queued: a quit still queued when the event loop has ended
    // would stop every later local event loop (the exit handshake's among them).
    QCoreApplication::quit();
}
