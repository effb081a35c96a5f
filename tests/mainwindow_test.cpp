#include "app/CommandLine.h"
#include "app/FrameworkDialogs.h"
#include "app/Translations.h"
#include "camera/CvvImage.h"
#include "ui/ImageWindow.h"
#include "app/ProcessObjects.h"
#include "settings/Product.h"
#include "update/UpdateInfo.h"
#include "engine/MonitorSession.h"
#include "engine/GridLayout.h"
#include "engine/MonitorState.h"
#include "tests/ModalAnswerer.h"
#include "tests/TestEnvironment.h"
#include "camera/CellCanvas.h"
#include "camera/V4l2Device.h"
#include "dialogs/COptionsDlg.h"
#include "ui/AnchorLayout.h"
#include "ui/PreviewCell.h"
#include "ui/ReviewWindow.h"
#include "ui/CLumvexDlg.h"
#include "ui/WindowMessages.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolBar>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The common starting point is a 400 x 300 owner with a child whose right edge lies 290 pixels
// from the owner's right and whose bottom edge lies 230 from its bottom. The expected rectangles
// below follow from these distances.
class AnchorLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner = std::make_unique<QWidget>();
        owner->resize(400, 300);
        child = new QWidget(owner.get());
        child->setGeometry(10, 20, 100, 50);  // right edge 110, bottom edge 70
        // The owner must be set before Add is called: Add measures against it, and without one it
        // registers nothing.
        layout.SetOwner(owner.get());
    }

    // The owner is never shown, and Qt holds back resize events for a hidden widget, so Relayout
    // is called by hand.
    QRect AfterResize(int width, int height)
    {
        owner->resize(width, height);
        layout.Relayout();
        return child->geometry();
    }

    // Declared before the layout, so the layout is destroyed first, while the widgets it refers to
    // still exist.
    std::unique_ptr<QWidget> owner;
    // Owned by its Qt parent, so it dies with the owner unless a test moves it to another parent.
    QWidget* child = nullptr;
    AnchorLayout layout;
};

TEST_F(AnchorLayoutTest, FlagsDecideWhichEdgesAreFollowed)
{
    struct Case {
        int flags;
        QRect expected;  // after the owner grows from 400 x 300 to 600 x 500
    };
    // At 600 x 500 a followed right edge lands at 600 - 290 = 310 and a followed bottom edge at
    // 500 - 230 = 270. With the opposite edge followed too, the child stretches: width 310 - 10 =
    // 300, height 270 - 20 = 250. Without it the child keeps its size and moves: x = 310 - 100 =
    // 210, y = 270 - 50 = 220.
    const Case cases[] = {
        {ANCHOR_LEFT | ANCHOR_TOP | ANCHOR_RIGHT, QRect(10, 20, 300, 50)},
        {ANCHOR_LEFT | ANCHOR_RIGHT | ANCHOR_BOTTOM, QRect(10, 220, 300, 50)},
        {ANCHOR_LEFT | ANCHOR_TOP | ANCHOR_RIGHT | ANCHOR_BOTTOM, QRect(10, 20, 300, 250)},
        {ANCHOR_LEFT | ANCHOR_TOP, QRect(10, 20, 100, 50)},
        {ANCHOR_RIGHT | ANCHOR_BOTTOM, QRect(210, 220, 100, 50)},
    };
    for (const Case& c : cases) {
        // Both rectangles are put back before Add, which takes its offsets from the geometry at
        // the moment of the call.
        owner->resize(400, 300);
        child->setGeometry(10, 20, 100, 50);
        layout.Add(child, c.flags);
        EXPECT_EQ(AfterResize(600, 500), c.expected) << "flags " << c.flags;
        // Shrinking back restores the registered rectangle.
        EXPECT_EQ(AfterResize(400, 300), QRect(10, 20, 100, 50)) << "flags " << c.flags;
    }
    EXPECT_EQ(layout.Entries().size(), 1u) << "registering again replaces the entry";
}

// The second Add must drop the old offsets. The new right edge is 50, stored as 50 - 400 = -350,
// and the bottom edge 60 gives 60 - 300 = -240. At 500 x 400 they land at 150 and 160, so the
// child becomes 120 x 120; the old offsets would have made it 200 x 150.
TEST_F(AnchorLayoutTest, ReRegistrationTakesNewMeasurementsAndMovesToTheEnd)
{
    auto* other = new QWidget(owner.get());
    other->setGeometry(0, 0, 10, 10);
    layout.Add(child, ANCHOR_LEFT | ANCHOR_TOP);
    layout.Add(other, ANCHOR_LEFT | ANCHOR_TOP);
    child->setGeometry(30, 40, 20, 20);
    layout.Add(child, ANCHOR_LEFT | ANCHOR_TOP | ANCHOR_RIGHT | ANCHOR_BOTTOM);

    ASSERT_EQ(layout.Entries().size(), 2u);
    EXPECT_EQ(layout.Entries()[0].window, other);
    EXPECT_EQ(layout.Entries()[1].window, child);
    EXPECT_EQ(layout.Entries()[1].leftOffset, 30);
    EXPECT_EQ(layout.Entries()[1].rightOffset, 50 - 400);
    EXPECT_EQ(AfterResize(500, 400), QRect(30, 40, 120, 120));
}

// Covers a layout that never had an owner and one whose owner is destroyed after registration. In
// the second case Relayout must leave the child as it is.
TEST_F(AnchorLayoutTest, NothingMovesWithoutAnOwner)
{
    AnchorLayout unowned;
    unowned.Add(child, ANCHOR_LEFT | ANCHOR_TOP | ANCHOR_RIGHT);
    EXPECT_TRUE(unowned.Entries().empty());

    layout.Add(child, ANCHOR_LEFT | ANCHOR_TOP | ANCHOR_RIGHT | ANCHOR_BOTTOM);
    auto orphan = std::make_unique<QWidget>();
    orphan->setGeometry(5, 5, 10, 10);
    // Without a new parent the child would be deleted together with the owner, and the last check
    // would read a dangling pointer.
    child->setParent(orphan.get());
    owner.reset();  // the owner window is gone
    layout.Relayout();
    EXPECT_EQ(child->geometry(), QRect(10, 20, 100, 50));
}

TEST(PreviewCellTest, APictureShowsInItsOwnColoursAndTheRestOfTheCellIsDark)
{
    // A camera's four-byte picture and a three-byte one (the painter's), each
    // blue on the left and red on the right, smaller than their cell: it sits
    // in the middle (10 pixels beside it, 5 above and below).
    cv::Mat fourBytes(50, 80, CV_8UC4, cv::Scalar(255, 0, 0, 255));
    fourBytes(cv::Rect(40, 0, 40, 50)).setTo(cv::Scalar(0, 0, 255, 255));
    cv::Mat threeBytes(50, 80, CV_8UC3, cv::Scalar(255, 0, 0));
    threeBytes(cv::Rect(40, 0, 40, 50)).setTo(cv::Scalar(0, 0, 255));
    for (cv::Mat picture : {fourBytes, threeBytes}) {
        QWidget area;
        area.resize(100, 60);
        auto canvas = std::make_shared<CellCanvas>();
        auto* cell = new PreviewCell(canvas, &area);
        cell->setGeometry(0, 0, 100, 60);
        canvas->SwapPicture(picture);
        const QImage shown = cell->grab().toImage();
        const int channels = picture.channels();
        EXPECT_EQ(shown.pixelColor(10, 25), QColor(0, 0, 255)) << channels << " bytes a pixel";
        EXPECT_EQ(shown.pixelColor(70, 25), QColor(255, 0, 0)) << channels << " bytes a pixel";
        for (const QPoint bar : {QPoint(95, 25), QPoint(4, 25), QPoint(50, 2), QPoint(50, 57)}) {
            EXPECT_EQ(shown.pixelColor(bar), QColor(16, 16, 16)) << "beside the picture at " << bar.x() << "," << bar.y();
        }
        EXPECT_EQ(shown.pixelColor(10, 5), QColor(0, 0, 255)) << "the picture's corner";
    }
}

// A cell that notes the newest picture there was when it began a paint:
// the paint shows that one or a newer one.
class PaintNotingCell : public PreviewCell {
public:
    using PreviewCell::PreviewCell;
    int newestPainted = -1;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const cv::Mat picture = Canvas()->Picture();
        if (!picture.empty()) {
            newestPainted = picture.at<cv::Vec4b>(0, 0)[0];
        }
        PreviewCell::paintEvent(event);
    }
};

TEST(PreviewCellTest, EveryCellShowsItsCamerasLastPictureHoweverFastTheCamerasPaint)
{
    // Cameras paint from threads of their own while the window repaints:
    // a change that comes while a repaint is due joins it, and the last one
    // of each camera must still reach the screen.
    constexpr int kCells = 4;
    constexpr int kPictures = 400;
    QWidget area;
    area.resize(kCells * 100, 100);
    std::vector<std::shared_ptr<CellCanvas>> canvases;
    std::vector<PaintNotingCell*> cells;
    for (int i = 0; i < kCells; ++i) {
        canvases.push_back(std::make_shared<CellCanvas>());
        cells.push_back(new PaintNotingCell(canvases.back(), &area));
        cells.back()->setGeometry(i * 100, 0, 100, 100);
    }
    area.show();
    std::atomic<int> running{kCells};
    std::vector<std::thread> cameras;
    for (int i = 0; i < kCells; ++i) {
        cameras.emplace_back([&, i] {
            for (int number = 0; number <= kPictures; ++number) {
                // Blue counts up to 200; the last picture alone is 255.
                const int blue = number == kPictures ? 255 : number % 200;
                cv::Mat picture(50, 80, CV_8UC4, cv::Scalar(blue, 40 * i, 0, 255));
                canvases[i]->SwapPicture(picture);
                if (number % (8 + i) == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(300 * (i + 1)));
                }
            }
            --running;
        });
    }
    while (running.load() > 0) {
        QTest::qWait(2);
    }
    for (std::thread& camera : cameras) {
        camera.join();
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(cells.begin(), cells.end(), [](const PaintNotingCell* cell) {
                return cell->newestPainted == 255;
            });
        },
        3000))
        << "a camera's last picture was never shown";
}

// Runs the program's event loop as main() does, for at most `ms`: 7 when it
// was still running then. The deadline ends with the call; one left behind
// would end the program's loop in a later test, and with it every local event
// loop after (the exit handshake's among them). Quit requests Qt queued for
// this loop go with it for the same reason.
int RunEventLoopAtMost(int ms)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    deadline.start(ms);
    const int code = QApplication::exec();
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
    return code;
}

class MainWindowTest : public IsolatedSettingsTest {
protected:
    void SetUp() override
    {
        IsolatedSettingsTest::SetUp();
        QDir().mkpath(QString::fromStdString(TempPath("rec")));
        g_settings.Load();  // the defaults: nothing an earlier test set stays behind
        g_settings.savepath = TempPath("rec/");
        g_settings.ssdevdlg = 0;  // the first session starts without asking (and finds no camera)
        g_settings.Save();
    }

    // Starts the window as the program would, with the arguments going through ParseCommandLine.
    // Anything a test wants to influence the start must be in the settings store before this call.
    // The caller owns the window, and destroying it ends that run.
    std::unique_ptr<CLumvexDlg> OpenWindow(const std::vector<std::string>& arguments = {})
    {
        g_settings.Load();
        auto window = std::make_unique<CLumvexDlg>(ParseCommandLine(arguments));
        window->OnInitDialog();
        window->show();
        // Handles the events queued by the start, so sizes, texts and visibility have settled
        // before a test looks at them.
        QApplication::processEvents();
        return window;
    }

    // Two live test pictures as network cameras, recorded as soon as the window opens.
    static void AddTwoStreams(const char* firstName = nullptr)
    {
        const char* pipeline =
            "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=15/1 ! "
            "videoconvert ! video/x-raw,format=BGR ! appsink";
        g_settings.WriteString("camera", "stream0", pipeline);
        g_settings.WriteString("camera", "stream1", pipeline);
        if (firstName != nullptr) {
            g_settings.WriteString("camera", "streamname0", firstName);
        }
    }

    static void RunEventsFor(int ms)
    {
        QEventLoop wait;
        QTimer::singleShot(ms, &wait, &QEventLoop::quit);
        wait.exec();
    }

    // Right and bottom are exclusive edges, so the stored width is right - left. The values go
    // straight to the store and take effect at the next OpenWindow.
    void StoreRectangle(int left, int top, int right, int bottom)
    {
        g_settings.WriteInt("window", "left", left);
        g_settings.WriteInt("window", "top", top);
        g_settings.WriteInt("window", "right", right);
        g_settings.WriteInt("window", "bottom", bottom);
    }
};

TEST_F(MainWindowTest, MenuToolbarAndStatusBarCarryTheirTexts)
{
    auto window = OpenWindow();
    EXPECT_EQ(window->windowTitle().toStdString(), kProductTitle);

    // The texts are compared exactly, so the blanks after 选项 are part of what is expected.
    const std::pair<int, const char*> items[] = {
        {ID_MONITOR_START, "开始监控录像"}, {ID_MONITOR_STOP, "停止监控录像"},
        {ID_TAKE_PHOTO, "拍取照片"},        {ID_OPEN_RECORD_FOLDER, "打开录像文件夹"},
        {ID_TOPMOST, "窗口置顶"},           {ID_MINIMIZE_TO_TRAY, "最小化到托盘"},
        {ID_QUIT, "退出"},                  {ID_OPTIONS, "选项               "},
        {ID_VIEW_HELP, "查看帮助文件"},     {ID_VISIT_BLOG, "访问官方博客"},
        {ID_FEEDBACK, "反馈留言"},
    };
    for (const auto& [id, text] : items) {
        ASSERT_NE(window->Action(id), nullptr) << id;
        EXPECT_EQ(window->Action(id)->text().toStdString(), text) << id;
    }
    QStringList menus;
    for (QAction* menu : window->menuBar()->actions()) {
        menus << menu->text();
    }
    EXPECT_EQ(menus, QStringList({"操作&O", "设置&S", "帮助&H"}));

    QStringList buttons;
    QList<int> ids;
    // The buttons have shorter texts than the menu items and carry their command number in data(),
    // so texts, order and numbers are checked here separately from the menu.
    for (QAction* action : window->ToolBar()->actions()) {
        buttons << action->text();
        ids << action->data().toInt();
        EXPECT_FALSE(action->icon().isNull());
    }
    EXPECT_EQ(buttons, QStringList({"开始录像", "停止录像", "拍取照片", "选项设置", "更新软件", "查看帮助"}));
    EXPECT_EQ(ids, QList<int>({32787, 32788, 32789, 32792, 32803, 32804}));
    EXPECT_EQ(window->ToolBar()->height(), 60);
    // The second pane names the record folder here; once cameras are running it shows their number
    // and the grid instead.
    EXPECT_EQ(window->PaneText(1).toStdString(), "视频保存文件夹：" + TempPath("rec/"));
}

// Both sides must exceed 500, otherwise the whole stored size is dropped for 720 x 520. So 501 x
// 600 is restored, while 800 x 500 is not, although its width alone would do. The stored position
// is ignored in either case.
TEST_F(MainWindowTest, StoredSizeIsRestoredOnlyAboveFiveHundredAndAlwaysCentred)
{
    struct Case {
        int width;
        int height;
        bool restored;
    };
    const Case cases[] = {{800, 600, true}, {501, 600, true}, {500, 600, false}, {800, 500, false}};
    for (const Case& c : cases) {
        StoreRectangle(100, 100, 100 + c.width, 100 + c.height);
        auto window = OpenWindow();
        if (c.restored) {
            EXPECT_EQ(window->size(), QSize(c.width, c.height)) << c.width << "x" << c.height;
        } else {
            EXPECT_EQ(window->size(), QSize(720, 520)) << c.width << "x" << c.height;
        }
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // QRect::center rounds down for even sizes, hence the tolerance of two pixels.
        EXPECT_LE(std::abs(window->geometry().center().x() - screen.center().x()), 2);
        EXPECT_LE(std::abs(window->geometry().center().y() - screen.center().y()), 2);
        EXPECT_NE(window->pos(), QPoint(100, 100));
    }
}

TEST_F(MainWindowTest, PreviewAreaFillsTheSpaceBetweenToolbarAndStatusBar)
{
    auto window = OpenWindow();
    // One size is larger than the default window, the other narrower but taller, so the preview
    // has to follow both growing and shrinking.
    for (const QSize size : {QSize(900, 700), QSize(640, 560)}) {
        window->resize(size);
        QApplication::processEvents();
        const QRect preview = window->Preview()->geometry();
        // QRect::bottom is the last row inside the rectangle, so one more is the first row below
        // it. The checks thus allow neither a gap nor an overlap.
        EXPECT_EQ(preview.top(), window->ToolBar()->geometry().bottom() + 1);
        EXPECT_EQ(preview.bottom() + 1, window->StatusBarWidget()->geometry().top());
        EXPECT_EQ(preview.width(), window->centralWidget()->width());
    }
}

TEST_F(MainWindowTest, StayOnTopTwiceReturnsToTheFirstState)
{
    auto window = OpenWindow();
    QAction* topmost = window->Action(ID_TOPMOST);
    // The operation menu is found by position, so it must stay the first one in the menu bar.
    QMenu* operation = window->menuBar()->actions().first()->menu();

    topmost->trigger();
    EXPECT_EQ(g_settings.ReadInt("main", "topmost", -1), 1);
    EXPECT_EQ(g_settings.topmost, 1);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    // The item's text is brought up to date when its menu is about to open, so the signal is
    // emitted here in place of a click on the menu.
    emit operation->aboutToShow();
    EXPECT_EQ(topmost->text().toStdString(), "取消窗口置顶");

    topmost->trigger();
    EXPECT_EQ(g_settings.ReadInt("main", "topmost", -1), 0);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    emit operation->aboutToShow();
    EXPECT_EQ(topmost->text().toStdString(), "窗口置顶");
}

// The item follows m_bStopped, read when the menu opens. The flag is set directly, so no camera
// and no real session are needed.
TEST_F(MainWindowTest, StartItemIsEnabledOnlyWhileStopped)
{
    auto window = OpenWindow();
    QMenu* operation = window->menuBar()->actions().first()->menu();
    window->Session().m_bStopped = 0;
    emit operation->aboutToShow();
    EXPECT_FALSE(window->Action(ID_MONITOR_START)->isEnabled());
    window->Session().m_bStopped = 1;
    emit operation->aboutToShow();
    EXPECT_TRUE(window->Action(ID_MONITOR_START)->isEnabled());
}

// With no session running both commands answer in the second pane instead of a dialog, which would
// block the test. The last check makes sure that the stop request did not move the session out of
// its idle state.
TEST_F(MainWindowTest, StopAndSnapshotWhileIdleSayWhyNothingHappens)
{
    auto window = OpenWindow();
    window->Action(ID_TAKE_PHOTO)->trigger();
    EXPECT_EQ(window->PaneText(1), QStringLiteral("没有正在录像的摄像头，无法拍照。请先开始监控录像。"));
    window->Action(ID_MONITOR_STOP)->trigger();
    EXPECT_EQ(window->PaneText(1), QStringLiteral("没有正在进行的监控录像，无需停止。"));
    EXPECT_EQ(window->Session().ReadMonitorState(), MS_IDLE);
}

TEST_F(MainWindowTest, ActionsThatCannotOpenAnythingSayWhy)
{
    auto window = OpenWindow();
    // Changed after the window is open, because the actions read these fields when they are
    // triggered. An empty address and one that is not a web page lead to different messages.
    UpdateInfo.Modify([](UpdateInfoFields& fields) {
        fields.bbs.clear();
        fields.mailme = "file:///etc/passwd";
    });
    window->Action(ID_VISIT_BLOG)->trigger();
    EXPECT_EQ(window->PaneText(1), QStringLiteral("还没有取得官方博客的网址：请先点击“更新软件”取得最新信息。"));
    window->Action(ID_FEEDBACK)->trigger();
    EXPECT_TRUE(window->PaneText(1).startsWith(QStringLiteral("无法打开反馈留言"))) << window->PaneText(1).toStdString();
    // No help page beside this test program.
    QTest::keyClick(window.get(), Qt::Key_F1);
    // The answer to F1 may come after keyClick has returned, so the test gives it up to two
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->PaneText(1).startsWith(QStringLiteral("无法打开帮助")); }, 2000))
        << window->PaneText(1).toStdString();
}

TEST_F(MainWindowTest, TheTrayTellsWhetherItRecords)
{
    auto window = OpenWindow();
    // The flag is set before the signal goes out, so a handler that reads it sees the state the
    // signal announces.
    window->Session().m_bStopped = 0;
    emit window->Session().sessionStarted();
    EXPECT_TRUE(window->TrayToolTip().contains(QStringLiteral("正在录像"))) << window->TrayToolTip().toStdString();
    window->Session().m_bStopped = 1;
    emit window->Session().sessionStopped();
    EXPECT_TRUE(window->TrayToolTip().contains(QStringLiteral("未在录像")));
}

TEST_F(MainWindowTest, ShowInWindowOpensAWindowOfQtsOwn)
{
    InstallImageWindows();
    CvvImage image;
    // cv::Mat takes rows before columns, so the label must show 160 x 90. The colour is red in
    // OpenCV's blue-green-red order; had the channels not been swapped for Qt, the pixel would
    // come out blue.
    image.CopyImage(cv::Mat(90, 160, CV_8UC3, cv::Scalar(0, 0, 255)), 1);
    image.ShowInWindow("预览窗口");
    QLabel* shown = nullptr;
    // ShowInWindow hands back no widget, so the window is looked up by its title. If it were not a
    // QLabel, the cast would give null and the assertion would stop the test.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowTitle() == QStringLiteral("预览窗口") && widget->isVisible()) {
            shown = qobject_cast<QLabel*>(widget);
        }
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->pixmap().size(), QSize(160, 90));
    EXPECT_EQ(shown->pixmap().toImage().pixelColor(10, 10), QColor(255, 0, 0));
    shown->close();
    // The hook belongs to the class, not to this image, so it is taken out again for the tests
    // that follow.
    CvvImage::SetWindowShower(nullptr);
}

TEST_F(MainWindowTest, AMessageBoxIsWideEnoughForItsWholeCaption)
{
    WidenMessageBoxesForTheirCaptions(*QCoreApplication::instance());
    // The body is a single character, so a box sized for its contents alone would be far narrower
    // than the caption.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Orvane摄像头监控录像软件2016"), QStringLiteral("好"),
                    QMessageBox::Ok);
    box.show();
    QApplication::processEvents();
    EXPECT_GE(box.width(), box.fontMetrics().horizontalAdvance(box.windowTitle()) + 100);
    box.close();
}

TEST_F(MainWindowTest, StandardButtonsSpeakChinese)
{
    QTranslator* translator = InstallQtTranslations(*QCoreApplication::instance(), InterfaceLanguage::Chinese);
    ASSERT_NE(translator, nullptr) << "qt6-translations-l10n is not installed";
    QMessageBox box(QMessageBox::Question, QStringLiteral("标题"), QStringLiteral("正文"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    EXPECT_NE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Yes"));
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

TEST_F(MainWindowTest, TheExitEndsTheProgramAlsoWhenTheWindowIsHidden)
{
    auto window = OpenWindow();
    window->hide();  // in the tray
    QTimer::singleShot(0, window.get(), [&window] { window->OnCancel(); });
    EXPECT_EQ(RunEventLoopAtMost(5000), 0) << "the event loop went on after the exit";
}

TEST_F(MainWindowTest, TheWindowCannotBeMadeTooSmallForItsCells)
{
    auto window = OpenWindow();
    window->resize(40, 30);
    EXPECT_GE(window->width(), 480);
    EXPECT_GE(window->height(), 360);
    // Even a grid far too big for the preview gives cells of at least one pixel.
    g_grid.rows = 300;
    g_grid.cols = 300;
    window->LayoutCells();
    EXPECT_GE(g_grid.cellWidth.load(), 0);
    // A window at its minimum height of 360 has fewer than 300 rows left for the preview once
    // toolbar, menu bar and status bar are taken off. Plain division by 300 would give 0, and
    // CellExtent must still answer 1.
    EXPECT_EQ(CellExtent(window->Preview()->height(), 300), 1);
    // g_grid outlives the window, so it is emptied for the next test.
    g_grid.rows = g_grid.cols = 0;
}

TEST_F(MainWindowTest, EnterAndEscapeDoNotCloseTheWindow)
{
    auto window = OpenWindow();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QTest::keyClick(window.get(), Qt::Key_Return);
    // A close that was merely posted by a key would take effect here, before visibility is
    // checked.
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, ExitStoresTheWindowRectangle)
{
    auto window = OpenWindow();
    window->resize(830, 610);
    QApplication::processEvents();
    // Taken before the exit, and without the window frame. Storing the outer rectangle and
    // restoring it as the inner one would add the frame at each start.
    const QRect inner = window->geometry();
    window->Action(ID_QUIT)->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(g_settings.ReadInt("window", "left", -1), inner.x());
    EXPECT_EQ(g_settings.ReadInt("window", "right", -1) - g_settings.ReadInt("window", "left", -1), 830);
    EXPECT_EQ(g_settings.ReadInt("window", "bottom", -1) - g_settings.ReadInt("window", "top", -1), 610);
    EXPECT_FALSE(window->TrayVisible());
    window.reset();

    // The next start, and the one after, open it at the same size: it never grows by its frame.
    for (int start = 0; start < 2; ++start) {
        auto next = OpenWindow();
        EXPECT_EQ(next->size(), QSize(830, 610)) << "start " << start;
        next->Action(ID_QUIT)->trigger();
    }
}

// OpenWindow calls show() here too, so the window itself has to stay out of sight. The tray
// message must then bring it back. postEvent takes ownership of the heap object, so the test must
// not delete it.
TEST_F(MainWindowTest, HiddenStartNeverShowsAnOrdinaryWindow)
{
    g_settings.WriteInt("auto", "hide", 1);
    auto window = OpenWindow();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_FALSE(window->isVisible());
        QCoreApplication::postEvent(window.get(), new WindowMessage(WM_TRAY_NOTIFY, 0));
        QApplication::processEvents();
        EXPECT_TRUE(window->isVisible());
    } else {
        // Without a tray the window would be unreachable: it starts minimised.
        EXPECT_TRUE(window->isMinimized());
    }
}

TEST_F(MainWindowTest, RecordsFromTheFirstStartAndFinishesEveryFileOnExit)
{
    const int first = static_cast<int>(ListCaptureNodes().size());
    if (first > 0) {
        GTEST_SKIP() << "this machine has cameras of its own; the test needs only its streams";
    }
    const char* pipeline =
        "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=15/1 ! "
        "videoconvert ! video/x-raw,format=BGR ! appsink";
    g_settings.WriteString("camera", "stream0", pipeline);
    g_settings.WriteString("camera", "stream1", pipeline);
    auto window = OpenWindow();  // its first session starts by itself
    ASSERT_EQ(window->Cells().size(), 2u);
    EXPECT_FALSE(window->Action(ID_MONITOR_START)->isEnabled() && window->Session().m_bStopped == 1);
    EXPECT_EQ(window->PaneText(0).toStdString(), "正在监控录像中……");
    EXPECT_EQ(window->PaneText(1).toStdString(), "视频设备：2个 排列布局：1行2列");

    QEventLoop wait;
    QTimer::singleShot(1500, &wait, &QEventLoop::quit);
    wait.exec();
    window->Action(ID_TAKE_PHOTO)->trigger();
    QTimer::singleShot(1000, &wait, &QEventLoop::quit);
    wait.exec();
    // The cells show the cameras, scaled to their size.
    for (PreviewCell* cell : window->Cells()) {
        EXPECT_EQ(cell->Canvas()->Snapshot().cols, cell->width());
    }

    // A hidden window's cells are not painted (the ball would have moved);
    // shown again, they are.
    const auto cellsChangeWithin = [&window, &wait](int ms) {
        const cv::Mat before = window->Cells()[0]->Canvas()->Snapshot();
        QTimer::singleShot(ms, &wait, &QEventLoop::quit);
        wait.exec();
        const cv::Mat after = window->Cells()[0]->Canvas()->Snapshot();
        return before.size() != after.size() || cv::norm(before, after, cv::NORM_INF) > 0;
    };
    window->hide();
    EXPECT_FALSE(window->Cells()[0]->Canvas()->Shown());
    // A picture being made when the window went may still arrive.
    QTimer::singleShot(200, &wait, &QEventLoop::quit);
    wait.exec();
    EXPECT_FALSE(cellsChangeWithin(700)) << "a cell nobody sees was painted";
    window->show();
    EXPECT_TRUE(window->Cells()[0]->Canvas()->Shown());
    EXPECT_TRUE(cellsChangeWithin(700));

    // Exit while recording: asked first, then the window waits until every file is finished.
    {
        ModalAnswerer boxes({QMessageBox::Yes});
        window->Action(ID_QUIT)->trigger();
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"正在录像，确定要停止录像并退出吗？"});
    }
    EXPECT_EQ(window->Session().m_bStopped, 1);
    EXPECT_TRUE(window->Cells().empty());
    const QDir folder(QString::fromStdString(TempPath("rec")));
    EXPECT_EQ(folder.entryList({QStringLiteral("*.jpg")}, QDir::Files).size(), 2);
    const QStringList days = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(days.size(), 1);
    const QDir day(folder.filePath(days[0]));
    const QStringList recordings = day.entryList({QStringLiteral("*.avi")}, QDir::Files, QDir::Name);
    ASSERT_EQ(recordings.size(), 2);
    for (const QString& name : recordings) {
        cv::VideoCapture recording(day.filePath(name).toStdString());
        ASSERT_TRUE(recording.isOpened()) << name.toStdString();
        const int indexed = static_cast<int>(recording.get(cv::CAP_PROP_FRAME_COUNT));
        int read = 0;
        cv::Mat frame;
        while (recording.read(frame)) {
            ++read;
        }
        EXPECT_GT(read, 20) << name.toStdString();
        EXPECT_EQ(read, indexed) << "readable to its last frame: " << name.toStdString();
    }
}

// Answers the exit question with `answer`, ticking "不再询问" first when asked to.
class ExitQuestionAnswerer {
public:
    ExitQuestionAnswerer(QMessageBox::StandardButton answer, bool dontAskAgain)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, answer, dontAskAgain] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box->property("answered").toBool()) {
                return;
            }
            box->setProperty("answered", true);
            m_texts.push_back(box->text().toStdString());
            if (box->checkBox() != nullptr) {
                m_checkBoxText = box->checkBox()->text().toStdString();
                box->checkBox()->setChecked(dontAskAgain);
            }
            QTimer::singleShot(0, box->button(answer), &QAbstractButton::click);
        });
        m_timer.start(10);
    }
    const std::vector<std::string>& Texts() const { return m_texts; }
    const std::string& CheckBoxText() const { return m_checkBoxText; }

private:
    QTimer m_timer;
    std::vector<std::string> m_texts;
    std::string m_checkBoxText;
};

TEST_F(MainWindowTest, ExitingWhileRecordingAsksFirstUnlessToldNotTo)
{
    AddTwoStreams();
    auto window = OpenWindow();
    ASSERT_EQ(window->Session().m_bStopped, 0) << "recording from the start";

    // "No" from the menu and from the close box: recording goes on, the window stays.
    for (const bool closeBox : {false, true}) {
        ExitQuestionAnswerer boxes(QMessageBox::No, false);
        if (closeBox) {
            EXPECT_FALSE(window->close());
        } else {
            window->Action(ID_QUIT)->trigger();
        }
        ASSERT_EQ(boxes.Texts(), std::vector<std::string>{"正在录像，确定要停止录像并退出吗？"}) << closeBox;
        EXPECT_EQ(boxes.CheckBoxText(), "不再询问");
        EXPECT_TRUE(window->isVisible()) << closeBox;
        EXPECT_EQ(window->Session().m_bStopped, 0) << closeBox;
        EXPECT_TRUE(window->TrayVisible());
    }
    EXPECT_EQ(g_settings.ReadInt("main", "askexit", -1), 1) << "nothing changes while the answer is no";

    // "Yes" with "不再询问": recording stops, the window goes, and the choice is kept.
    {
        ExitQuestionAnswerer boxes(QMessageBox::Yes, true);
        EXPECT_TRUE(window->close());
        EXPECT_EQ(boxes.Texts().size(), 1u);
    }
    EXPECT_EQ(window->Session().m_bStopped, 1);
    EXPECT_FALSE(window->TrayVisible());
    EXPECT_EQ(g_settings.ReadInt("main", "askexit", -1), 0);
    window.reset();

    // The next start asks no more.
    auto next = OpenWindow();
    ASSERT_EQ(next->Session().m_bStopped, 0);
    {
        ModalAnswerer none;
        next->Action(ID_QUIT)->trigger();
        EXPECT_TRUE(none.Texts().empty());
    }
    EXPECT_EQ(next->Session().m_bStopped, 1);
    next.reset();

    // A signal or a log-out (OnCancel) never asks, whatever is stored.
    g_settings.WriteInt("main", "askexit", 1);
    auto signalled = OpenWindow();
    ASSERT_EQ(signalled->Session().m_bStopped, 0);
    {
        ModalAnswerer none;
        signalled->OnCancel();
        EXPECT_TRUE(none.Texts().empty());
    }
    EXPECT_EQ(signalled->Session().m_bStopped, 1);
}

TEST_F(MainWindowTest, ASignalWhileTheExitQuestionIsShownStillEndsTheProgram)
{
    AddTwoStreams();
    auto window = OpenWindow();
    ASSERT_EQ(window->Session().m_bStopped, 0);
    bool questionShown = false;
    QTimer::singleShot(0, window.get(), [&window] { window->Action(ID_QUIT)->trigger(); });
    // SIGTERM arrives while the user has not answered yet.
    QTimer::singleShot(300, window.get(), [&window, &questionShown] {
        questionShown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
        window->OnCancel();
    });
    EXPECT_EQ(RunEventLoopAtMost(8000), 0) << "the program went on after the signal";
    EXPECT_TRUE(questionShown);
    EXPECT_EQ(window->Session().m_bStopped, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the question went with the program";
}

// Closing the main window while the review window is open ends the program,
// also while recording: no process may stay behind holding the lock and recording nothing.
TEST_F(MainWindowTest, ClosingTheMainWindowWithTheReviewOpenEndsTheProgram)
{
    for (const bool recording : {false, true}) {
        if (recording) {
            AddTwoStreams();
        }
        auto window = OpenWindow();
        ASSERT_EQ(window->Session().m_bStopped, recording ? 0 : 1);
        window->Action(ID_REVIEW)->trigger();
        ASSERT_NE(window->Review(), nullptr);
        ASSERT_TRUE(window->Review()->isVisible());
        ExitQuestionAnswerer boxes(QMessageBox::Yes, false);
        QTimer::singleShot(0, window.get(), [&window] { window->close(); });
        EXPECT_EQ(RunEventLoopAtMost(5000), 0) << "the program went on without its main window (recording " << recording << ")";
        EXPECT_EQ(boxes.Texts().size(), recording ? 1u : 0u);
        EXPECT_FALSE(window->isVisible());
        EXPECT_TRUE(window->Review() == nullptr || !window->Review()->isVisible());
        EXPECT_FALSE(window->TrayVisible());
        EXPECT_EQ(window->Session().m_bStopped, 1);
    }
}

TEST_F(MainWindowTest, ClosingTheReviewWhileTheWindowWaitsInTheTrayKeepsRecording)
{
    AddTwoStreams();
    auto window = OpenWindow();
    ASSERT_EQ(window->Session().m_bStopped, 0);
    window->Action(ID_REVIEW)->trigger();
    window->hide();  // in the tray
    QTimer::singleShot(0, window.get(), [&window] { window->Review()->close(); });
    EXPECT_EQ(RunEventLoopAtMost(1000), 7) << "closing the review ended the program";
    EXPECT_EQ(window->Session().m_bStopped, 0);
    ExitQuestionAnswerer boxes(QMessageBox::Yes, false);
    window->OnCancel();
}

TEST_F(MainWindowTest, ADoubleClickShowsOneCameraAloneAndF11FillsTheScreen)
{
    AddTwoStreams();
    auto window = OpenWindow();
    ASSERT_EQ(window->Cells().size(), 2u);
    PreviewCell* first = window->Cells()[0];
    PreviewCell* second = window->Cells()[1];
    const QRect gridPlace = second->geometry();
    RunEventsFor(700);
    EXPECT_EQ(second->Canvas()->Snapshot().cols, second->width()) << "painted at the cell's size";

    QTest::mouseDClick(second, Qt::LeftButton);
    EXPECT_EQ(window->CellShownAlone(), second);
    EXPECT_EQ(second->geometry(), window->Preview()->rect()) << "alone it fills the preview area";
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(first->Canvas()->Shown()) << "a camera nobody sees is not painted";
    RunEventsFor(700);
    EXPECT_EQ(second->Canvas()->Snapshot().cols, window->Preview()->width()) << "painted at its new size, not the grid's";
    EXPECT_EQ(second->Canvas()->Snapshot().rows, window->Preview()->height());
    EXPECT_TRUE(window->PaneText(1).contains(QStringLiteral("再次双击"))) << window->PaneText(1).toStdString();

    // The window changes size: the camera shown alone follows it.
    window->resize(900, 700);
    QApplication::processEvents();
    EXPECT_EQ(second->geometry(), window->Preview()->rect());

    QTest::mouseDClick(second, Qt::LeftButton);
    EXPECT_EQ(window->CellShownAlone(), nullptr);
    EXPECT_EQ(window->PaneText(1), QStringLiteral("显示全部摄像头"));
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->Canvas()->Shown());
    EXPECT_EQ(second->width(), CellExtent(window->Preview()->width(), 2)) << "back in the grid";
    EXPECT_EQ(second->y(), gridPlace.y());

    // F11: the preview fills the window, without menu, toolbar and status bar; Esc or F11 again brings them back.
    for (const bool escape : {false, true}) {
        QTest::keyClick(window.get(), Qt::Key_F11);
        EXPECT_TRUE(window->PreviewFullScreen());
        EXPECT_TRUE(window->windowState() & Qt::WindowFullScreen);
        EXPECT_FALSE(window->ToolBar()->isVisible());
        EXPECT_FALSE(window->StatusBarWidget()->isVisible());
        EXPECT_FALSE(window->menuBar()->isVisible());
        QApplication::processEvents();
        EXPECT_EQ(window->Preview()->geometry(), window->centralWidget()->rect());
        if (escape) {
            // The menu's shortcut still works without the menu bar.
            QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
            ASSERT_NE(window->Review(), nullptr);
            window->Review()->close();
            window->activateWindow();
        }
        QTest::keyClick(window.get(), escape ? Qt::Key_Escape : Qt::Key_F11);
        EXPECT_FALSE(window->PreviewFullScreen());
        EXPECT_FALSE(window->windowState() & Qt::WindowFullScreen);
        EXPECT_TRUE(window->ToolBar()->isVisible());
        QApplication::processEvents();
        EXPECT_EQ(window->Preview()->geometry().top(), window->ToolBar()->geometry().bottom() + 1);
    }
    ExitQuestionAnswerer boxes(QMessageBox::Yes, false);
    window->OnCancel();
}

TEST_F(MainWindowTest, KeepingTheProportionsLetterboxesEveryCell)
{
    g_settings.WriteInt("main", "keepaspect", 1);
    AddTwoStreams();
    auto window = OpenWindow();
    ASSERT_EQ(window->Cells().size(), 2u);
    window->resize(1200, 500);  // cells far wider than 4:3
    RunEventsFor(800);
    for (PreviewCell* cell : window->Cells()) {
        EXPECT_TRUE(cell->KeepAspect());
        const cv::Mat picture = cell->Canvas()->Snapshot();
        const auto [width, height] = PictureSize(320, 240, cell->width(), cell->height(), true);
        EXPECT_EQ(picture.cols, width);
        EXPECT_EQ(picture.rows, height);
        EXPECT_EQ(picture.rows, cell->height()) << "bars beside, not above";
        EXPECT_LT(picture.cols, cell->width());
    }
    // Switched off in the options: at once, the next pictures fill their cells again.
    QTimer::singleShot(100, [] {
        auto* options = qobject_cast<COptionsDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(options, nullptr);
        options->m_keepAspectBox->setChecked(false);
        options->OnOK();
    });
    {
        ModalAnswerer boxes;  // "选项配置将在下次开始录像时生效!"
        window->Action(ID_OPTIONS)->trigger();
    }
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(g_settings.keepaspect, 0);
    RunEventsFor(800);
    for (PreviewCell* cell : window->Cells()) {
        EXPECT_FALSE(cell->KeepAspect());
        EXPECT_EQ(cell->Canvas()->Snapshot().cols, cell->width());
        EXPECT_EQ(cell->Canvas()->Snapshot().rows, cell->height());
    }
    ExitQuestionAnswerer boxes(QMessageBox::Yes, false);
    window->OnCancel();
}

// The toolbar's help button says why nothing opens, as F1 does.
TEST_F(MainWindowTest, HelpWithoutABrowserSaysWhy)
{
    const QByteArray path = qgetenv("PATH");
    QDir().mkpath(QString::fromStdString(TempPath("bin")));
    struct Case {
        const char* opener;  // a stand-in for xdg-open, or none
        const char* said;
    };
    const Case cases[] = {
        {nullptr, "无法打开帮助页面：没有可用的浏览器（未安装 xdg-open）。"},
        {"#!/bin/sh\nexit 3\n", "无法打开帮助页面：桌面上没有可用的浏览器。"},
    };
    for (const Case& c : cases) {
        const QString opener = QString::fromStdString(TempPath("bin/xdg-open"));
        QFile::remove(opener);
        if (c.opener != nullptr) {
            QFile file(opener);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.opener);
            file.close();
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        qputenv("PATH", QByteArray::fromStdString(TempPath("bin")));
        UpdateInfo.Modify([](UpdateInfoFields& fields) { fields.help = "http://127.0.0.1:9/help/"; });
        auto window = OpenWindow();
        QAction* button = nullptr;
        for (QAction* action : window->ToolBar()->actions()) {
            button = action->data().toInt() == ID_VIEW_HELP ? action : button;
        }
        ASSERT_NE(button, nullptr);
        button->trigger();
        const bool said = QTest::qWaitFor([&] { return window->PaneText(1) == QString::fromUtf8(c.said); }, 3000);
        qputenv("PATH", path);
        EXPECT_TRUE(said) << window->PaneText(1).toStdString();
    }
}

TEST_F(MainWindowTest, AMissingRecordFolderIsReplacedByTheDefaultAndStored)
{
    // Replaces the folder made in SetUp by one that is never created. The default must then appear
    // in the session, in memory and in the store, or the next start would meet the missing folder
    // again.
    g_settings.WriteSavePath(TempPath("gone/"));
    auto window = OpenWindow();
    EXPECT_EQ(window->Session().m_strRecordFolder, g_settings.GetDefaultRecordFolder());
    EXPECT_EQ(g_settings.savepath, window->Session().m_strRecordFolder);
    EXPECT_EQ(g_settings.ReadString("main", "savepath", ""), window->Session().m_strRecordFolder);
}

// The switch is recognised in upper case as well, but has no effect after delete, where it is just
// another argument. Each window is a temporary that is gone before the next one opens.
TEST_F(MainWindowTest, AutoSwitchAndDeleteModeSetTheStartFlags)
{
    EXPECT_EQ(OpenWindow({"/AUTO"})->m_bAutoStart, 1);
    EXPECT_EQ(OpenWindow({"delete", "/nonexistent/x", "/auto"})->m_bAutoStart, 0);
    EXPECT_EQ(OpenWindow({"task"})->m_bAutoStart, 0);
}

}  // namespace
