// The program on an English desktop: every window, menu, dialog and message
// box it opens speaks English. Run with LANGUAGE=en_US:en (tests/CMakeLists.txt).
#include "app/CommandLine.h"
#include "app/ProcessObjects.h"
#include "app/Translations.h"
#include "camera/CCameraDS.h"
#include "camera/CameraChoice.h"
#include "camera/CellCanvas.h"
#include "dialogs/AlertOptionsDialog.h"
#include "dialogs/COptionsDlg.h"
#include "dialogs/CPathDialog.h"
#include "dialogs/CSelectDevDlg.h"
#include "dialogs/CameraSettingsDialog.h"
#include "dialogs/StreamSourceDialog.h"
#include "engine/CameraSettings.h"
#include "engine/MonitorSession.h"
#include "record/EventFile.h"
#include "record/RecordingWriter.h"
#include "review/SpanExport.h"
#include "settings/Language.h"
#include "settings/Product.h"
#include "tests/RecordingFixture.h"
#include "tests/TestEnvironment.h"
#include "ui/AlertCenter.h"
#include "ui/CLumvexDlg.h"
#include "ui/PreviewCell.h"
#include "ui/ReviewWindow.h"
#include "ui/WindowMessages.h"
#include "update/UpdateCheck.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QSpinBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The language chooser names each language in its own words: the only
// Chinese an English window may show.
const QString kChineseByItsOwnName = QStringLiteral("中文");

// Names that stay as they are in every language, shown inside paths: the
// export folder, the default recording folder, recording names' times.
QString WithoutKeptNames(QString text)
{
    // The full-width colon lies in a range HoldsChinese looks for, so a recording's time is taken
    // out before the check: 10：00：00 #1.avi leaves only the number and extension. The two folder
    // names go only as whole parts of a path, with a slash on both sides; the same word in a label
    // is still reported.
    static const QRegularExpression recordingTime(QStringLiteral("\\d{2}：\\d{2}：\\d{2}"));
    text.replace(QStringLiteral("/导出/"), QStringLiteral("/"));
    text.replace(QStringLiteral("/监控录像/"), QStringLiteral("/"));
    text.remove(recordingTime);
    return text;
}

bool HoldsChinese(const QString& text)
{
    // Besides the ideographs this takes in Chinese punctuation and full-width forms, so an English
    // sentence that kept a full-width colon or an ideographic full stop is caught too.
    static const QRegularExpression cjk(
        QStringLiteral("[\\x{3000}-\\x{303f}\\x{3400}-\\x{4dbf}\\x{4e00}-\\x{9fff}"
                       "\\x{f900}-\\x{faff}\\x{ff00}-\\x{ffef}]"));
    return cjk.match(text).hasMatch();
}

// Every text a user can read in a window: titles, labels, buttons, items,
// headers, tips, menus and their actions; visible now or shown later.
class TextCollector {
public:
    void Window(QWidget* root)
    {
        // findChildren goes through all levels, hidden widgets included, but leaves out the root
        // itself, which is therefore read on its own.
        Widget(root);
        for (QWidget* child : root->findChildren<QWidget*>()) {
            Widget(child);
        }
    }

    void Actions(const QList<QAction*>& actions, const QString& where)
    {
        for (QAction* action : actions) {
            // One action can sit in a menu, a toolbar and a widget. The set lets it be read a
            // single time and ends the recursion between menus and their actions. An action whose
            // text changes later is not read again, so a test has to hand the new text to Add.
            if (m_actions.insert(action).second) {
                Add(where + " action", action->text());
                Add(where + " action tip", action->toolTip());
                Add(where + " action status tip", action->statusTip());
                if (action->menu() != nullptr) {
                    Window(action->menu());
                }
            }
        }
    }

    void Add(const QString& where, const QString& text) { m_texts.push_back({where, text}); }

    // What holds Chinese, each with where it was found.
    std::vector<std::string> Chinese() const
    {
        std::vector<std::string> found;
        for (const auto& [where, text] : m_texts) {
            // The kept names are cut for the check only; the report shows the text as the window
            // has it, with its place.
            if (HoldsChinese(WithoutKeptNames(text))) {
                found.push_back(where.toStdString() + ": " + text.toStdString());
            }
        }
        return found;
    }

    // Empty texts count as well, so this tells how many places were visited. The tests hold it
    // against a minimum, since a walk that met nothing would also find no Chinese.
    size_t Count() const { return m_texts.size(); }

private:
    void Widget(QWidget* widget)
    {
        const QString name = QString::fromLatin1(widget->metaObject()->className());
        Add(name + " title", widget->windowTitle());
        Add(name + " tip", widget->toolTip());
        Add(name + " status tip", widget->statusTip());
        Add(name + " what's this", widget->whatsThis());
        Actions(widget->actions(), name);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            Add(name, label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            Add(name, button->text());
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            Add(name, group->title());
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            Add(name + " placeholder", edit->placeholderText());
            // A read-only field inside another widget gives its placeholder but not its content.
            if (!edit->isReadOnly() || edit->parent() == nullptr) {
                Add(name, edit->text());
            }
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            for (int item = 0; item < combo->count(); ++item) {
                if (combo->itemText(item) != kChineseByItsOwnName) {
                    Add(name + " item", combo->itemText(item));
                }
            }
        } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
            Add(name + " prefix", spin->prefix());
            Add(name + " suffix", spin->suffix());
            Add(name + " special value", spin->specialValueText());
        } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            for (int tab = 0; tab < tabs->count(); ++tab) {
                Add(name + " tab", tabs->tabText(tab));
            }
        } else if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
            Items(view, name);
        }
    }

    // A view's headers, and its items unless they are the file system's own names.
    void Items(QAbstractItemView* view, const QString& name)
    {
        QAbstractItemModel* model = view->model();
        if (model == nullptr) {
            return;
        }
        // The headers are read before the test for a file system model, because they are interface
        // words even where the rows are names on the disk.
        for (int column = 0; column < model->columnCount(); ++column) {
            Add(name + " header", model->headerData(column, Qt::Horizontal).toString());
        }
        if (qobject_cast<QFileSystemModel*>(model) != nullptr) {
            return;
        }
        // A std::function, since a lambda cannot call itself by name. The walk starts at the
        // invalid index, which stands for the root, and goes down from column 0 of each row, where
        // Qt's item models by convention keep the children.
        const std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
            for (int row = 0; row < model->rowCount(parent); ++row) {
                for (int column = 0; column < model->columnCount(parent); ++column) {
                    const QModelIndex index = model->index(row, column, parent);
                    Add(name + " item", index.data(Qt::DisplayRole).toString());
                    Add(name + " item tip", index.data(Qt::ToolTipRole).toString());
                }
                walk(model->index(row, 0, parent));
            }
        };
        walk({});
    }

    std::vector<std::pair<QString, QString>> m_texts;
    std::set<QAction*> m_actions;
};

std::vector<std::string> ChineseIn(QWidget* window)
{
    // A new collector for each call, so an action met in an earlier call is read again with the
    // text it has now.
    TextCollector texts;
    texts.Window(window);
    return texts.Chinese();
}

// Reads every modal window and popup menu that opens while a step runs, then
// closes it: a message box with `answer` (or its first button), a menu, any
// other dialog with Cancel.
class ModalReader {
public:
    explicit ModalReader(QMessageBox::StandardButton answer = QMessageBox::No) : m_answer(answer)
    {
        // A modal dialog holds its caller in an event loop of its own, but timers still fire
        // there. The reader must therefore exist before the step that opens the window. The timer
        // is a member, so the connection ends together with the object the lambda points to.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Read(); });
        m_timer.start(10);
    }

    const std::vector<std::string>& Chinese() const { return m_chinese; }
    // Counts popup menus and other dialogs too, not message boxes alone.
    int Boxes() const { return m_read; }
    const QStringList& Titles() const { return m_titles; }

private:
    void Read()
    {
        QWidget* open = QApplication::activePopupWidget();
        if (open == nullptr) {
            open = QApplication::activeModalWidget();
        }
        // Closing is only posted below, so the same window may still be up at the next tick, 10 ms
        // later. The mark keeps it from being read and counted twice.
        if (open == nullptr || open->property("read").toBool()) {
            return;
        }
        open->setProperty("read", true);
        ++m_read;
        m_titles << open->windowTitle();
        for (const std::string& text : ChineseIn(open)) {
            m_chinese.push_back(text);
        }
        if (auto* box = qobject_cast<QMessageBox*>(open)) {
            QAbstractButton* button = box->button(m_answer);
            if (button == nullptr) {
                button = box->buttons().value(0);
            }
            // The click waits for the event loop, so the box does not close while Read is still at
            // work on it. If the button is deleted first, the call is dropped.
            QTimer::singleShot(0, button, &QAbstractButton::click);
        } else if (auto* menu = qobject_cast<QMenu*>(open)) {
            QTimer::singleShot(0, menu, &QMenu::close);
        } else if (auto* dialog = qobject_cast<QDialog*>(open)) {
            QTimer::singleShot(0, dialog, &QDialog::reject);
        }
    }

    QMessageBox::StandardButton m_answer;
    std::vector<std::string> m_chinese;
    QStringList m_titles;
    int m_read = 0;
    QTimer m_timer;
};

void RunEventsFor(int ms)
{
    // An event loop and not a sleep, so that timers, queued signals and painting go on while the
    // test waits.
    QEventLoop wait;
    QTimer::singleShot(ms, &wait, &QEventLoop::quit);
    wait.exec();
}

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (done()) {
            return true;
        }
        RunEventsFor(20);
    }
    // One more look after the time is up, for a condition that came true during the last 20 ms.
    return done();
}

QComboBox* LanguageChooser(const COptionsDlg& options)
{
    // The chooser is recognised by its item English, matched in full. Null means that no box has
    // such an item, so callers assert before they use the result.
    for (QComboBox* box : options.findChildren<QComboBox*>()) {
        if (box->findText(QStringLiteral("English")) >= 0) {
            return box;
        }
    }
    return nullptr;
}

std::string Lines(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& text : texts) {
        all += "\n  " + text;
    }
    return all;
}

// A macro, so that a failure names the line of the test and not of a helper. The argument is
// evaluated once, into a local called chinese; an argument that uses a variable of that name would
// refer to the macro's own.
#define EXPECT_ENGLISH(texts)                                              \
    do {                                                                   \
        const std::vector<std::string> chinese = (texts);                  \
        EXPECT_TRUE(chinese.empty()) << "Chinese left:" << Lines(chinese); \
    } while (false)

// The source texts are Chinese, and Qt gives back the source text where it finds no translation. A
// text without an English entry therefore shows up in these tests as Chinese in a window.
class EnglishWindowTest : public IsolatedSettingsTest {
protected:
    static void SetUpTestSuite()
    {
        // As the program does at start: the desktop asks for English.
        ASSERT_EQ(DesktopLanguage(), InterfaceLanguage::English) << "run with LANGUAGE=en_US:en";
        // Done before a window is built, because tr() looks a text up at the moment it is called
        // and what was fetched earlier stays as it was.
        InstallTranslations(*QCoreApplication::instance(), DesktopLanguage());
    }

    void SetUp() override
    {
        IsolatedSettingsTest::SetUp();
        QDir().mkpath(QString::fromStdString(TempPath("rec")));
        g_settings.Load();
        g_settings.savepath = TempPath("rec/");
        g_settings.ssdevdlg = 0;  // the first session starts without asking
        // OpenWindow loads the settings again, so the folder and the flag have to be stored here
        // to be there afterwards.
        g_settings.Save();
    }

    // A live test picture and a source that cannot be opened, recorded as the window opens.
    static void AddStreams()
    {
        g_settings.WriteString("camera", "stream0",
                               "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=15/1 ! "
                               "videoconvert ! video/x-raw,format=BGR ! appsink");
        g_settings.WriteString("camera", "stream1", "nosuchelement ! appsink");
    }

    std::unique_ptr<CLumvexDlg> OpenWindow()
    {
        g_settings.Load();
        auto window = std::make_unique<CLumvexDlg>(ParseCommandLine({}));
        window->OnInitDialog();
        window->show();
        QApplication::processEvents();
        return window;
    }
};

TEST_F(EnglishWindowTest, TheMainWindowItsMenusToolbarStatusTrayAndCellsSpeakEnglish)
{
    // Before OpenWindow, whose Load and start-up have to find the two streams in the settings.
    AddStreams();
    auto window = OpenWindow();
    ASSERT_TRUE(WaitUntil([&] { return window->Cells().size() == 2; }, 10000));
    // The camera that cannot open says so in its cell; the other records.
    ASSERT_TRUE(
        WaitUntil([&] { return window->Cells()[1]->Canvas()->Text().find("GStreamer") != std::string::npos; }, 15000))
        << window->Cells()[1]->Canvas()->Text();
    ASSERT_TRUE(WaitUntil([&] { return window->TrayToolTip().contains(QStringLiteral("Recording")); }, 10000))
        << window->TrayToolTip().toStdString();

    TextCollector texts;
    texts.Window(window.get());
    // The topmost item changes its text as the menu opens; both are read.
    for (QAction* menu : window->menuBar()->actions()) {
        // Sends the signal a menu gives as it opens, so that the connected slots bring its items
        // up to date without a menu on the screen.
        emit menu->menu()->aboutToShow();
        texts.Actions(menu->menu()->actions(), QStringLiteral("menu ") + menu->text());
    }
    window->Action(ID_TOPMOST)->trigger();
    for (QAction* menu : window->menuBar()->actions()) {
        emit menu->menu()->aboutToShow();
    }
    // Through Add, because the collector has met this action already and would pass over its
    // second text. The next trigger puts the setting back.
    texts.Add(QStringLiteral("topmost item"), window->Action(ID_TOPMOST)->text());
    window->Action(ID_TOPMOST)->trigger();
    texts.Add(QStringLiteral("update command"), window->Action(ID_CHECK_UPDATE)->text());
    texts.Add(QStringLiteral("tray tip"), window->TrayToolTip());
    auto* tray = window->findChild<QSystemTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    ASSERT_NE(tray->contextMenu(), nullptr);
    // A tray icon is no widget, so the walk through child widgets does not lead from it to its
    // menu.
    texts.Window(tray->contextMenu());
    for (int pane = 0; pane < 2; ++pane) {
        texts.Add(QStringLiteral("status pane"), window->PaneText(pane));
    }
    for (PreviewCell* cell : window->Cells()) {
        texts.Add(QStringLiteral("cell"), QString::fromStdString(cell->Canvas()->Text()));
    }
    // Shown alone, and back.
    window->ShowAlone(window->Cells()[0]);
    texts.Add(QStringLiteral("status pane, one camera alone"), window->PaneText(1));
    window->ShowAlone(nullptr);
    texts.Add(QStringLiteral("status pane, every camera"), window->PaneText(1));
    EXPECT_GT(texts.Count(), 60u);
    EXPECT_ENGLISH(texts.Chinese());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Orvane Camera Surveillance Recorder 2016"));
    EXPECT_EQ(window->Action(ID_MONITOR_START)->text(), QStringLiteral("Start recording"));

    {
        // The cell's own menu, the exit question, the about box and the news of a newer version.
        ModalReader reader(QMessageBox::No);
        emit window->Cells()[0]->menuRequested(window->Cells()[0]->mapToGlobal(QPoint(10, 10)));
        EXPECT_FALSE(window->ConfirmExit()) << "answered No";
        window->Action(IDM_ABOUTBOX)->trigger();
        window->OnUpdateResult(UR_NEWER);
        EXPECT_GE(reader.Boxes(), 3);
        EXPECT_ENGLISH(reader.Chinese());
    }

    window->Action(ID_MONITOR_STOP)->trigger();
    ASSERT_TRUE(WaitUntil([&] { return window->Session().m_bStopped == 1; }, 15000));
    TextCollector stopped;
    stopped.Add(QStringLiteral("status pane after the stop"), window->PaneText(0));
    stopped.Add(QStringLiteral("status pane after the stop"), window->PaneText(1));
    stopped.Add(QStringLiteral("tray tip after the stop"), window->TrayToolTip());
    EXPECT_ENGLISH(stopped.Chinese());
    EXPECT_TRUE(window->PaneText(1).startsWith(QStringLiteral("Recordings are saved in: ")))
        << window->PaneText(1).toStdString();

    // F1 opens the English help page (not beside this test: the status bar says which one it looked for).
    for (QShortcut* shortcut : window->findChildren<QShortcut*>()) {
        if (shortcut->key() == QKeySequence(Qt::Key_F1)) {
            // Sent directly, so the test does not depend on the window having the keyboard focus.
            emit shortcut->activated();
        }
    }
    EXPECT_TRUE(window->PaneText(1).contains(QStringLiteral("help/en/index.html")))
        << window->PaneText(1).toStdString();
    EXPECT_TRUE(window->PaneText(1).startsWith(QStringLiteral("Cannot open the help")))
        << window->PaneText(1).toStdString();
    window->OnCancel();
}

// English runs about twice as long as Chinese: four cameras recording, three
// of them named in the motion line, filled the tray's 127 characters before
// the count of new alerts, which was cut away whole.
TEST_F(EnglishWindowTest, TheTrayTipKeepsTheCountOfNewAlertsWhenTheNamesRunLong)
{
    // Looks a text up in the window's own context by its Chinese source. The count fills %n and
    // picks singular or plural; -1, the default, means that the text has none.
    const auto text = [](const char* source, int count = -1) {
        return QCoreApplication::translate("CLumvexDlg", source, nullptr, count);
    };
    const QString head = ProductTitle() + text("\n正在录像：%n个摄像头", 4);
    const QString alerts = text("\n有%n条新提醒（移动、信号中断或恢复）", 3);
    const auto motion = [&](const QString& names) { return text("\n最近%1分钟有移动：%2").arg(10).arg(names); };
    // The second and third rows share the same names. They fit while there are no alerts and are
    // cut once the alerts are added, so the names give way only for want of room. The last row is
    // too long by its names alone.
    const struct {
        QString names;
        QString alerts;
        bool namesWhole;
    } cases[] = {
        {QStringLiteral("Yard"), alerts, true},
        {QStringLiteral("Front door, Network camera 2, Yard"), QString(), true},
        {QStringLiteral("Front door, Network camera 2, Yard"), alerts, false},
        {QStringLiteral("Front door, Network camera 2, Network camera 3, Yard, Garage, Back door, Shop floor"), alerts,
         false},
    };
    for (const auto& c : cases) {
        const QString tip = FitTrayTip(head, motion(c.names), c.alerts, 127);
        SCOPED_TRACE(tip.toStdString());
        EXPECT_LE(tip.size(), 127);
        EXPECT_TRUE(tip.startsWith(head));
        EXPECT_TRUE(tip.endsWith(c.alerts.isEmpty() ? c.names : c.alerts)) << "the count of alerts is whole";
        EXPECT_EQ(tip.contains(c.names), c.namesWhole);
        if (!c.namesWhole) {
            EXPECT_TRUE(tip.contains(QStringLiteral("Motion in the last 10 min: Front door")));
            // The cut falls at the end of the names, so the ellipsis stands directly before the
            // alerts.
            EXPECT_TRUE(tip.contains(QChar(0x2026) + c.alerts)) << "the names end in an ellipsis";
        }
    }
    // Proves that the joined parts of the third row exceed the limit; if a shorter translation
    // made them fit, that row would no longer test the cut.
    EXPECT_GT((head + motion(cases[2].names) + alerts).size(), 127) << "the case the tip once lost its alerts in";
}

TEST_F(EnglishWindowTest, ThePlaybackWindowItsButtonsAndItsExportsSpeakEnglish)
{
    // Two cameras' recordings of a morning, the first with motion in it.
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    for (int camera = 1; camera <= 2; ++camera) {
        const std::string path = TempPath("rec/2016-05-01/10：00：00 #" + std::to_string(camera) + ".avi");
        QDir().mkpath(QString::fromStdString(TempPath("rec/2016-05-01")));
        RecordingWriter writer;
        ASSERT_EQ(writer.Open(path, "XVID", 8, 160, 120), RecordingWriter::OpenResult::Opened);
        EventFile events;
        events.Open(path, camera, 8);
        // At 8 frames a second the frames are 125 ms apart, and 40 of them last 5 seconds. Camera
        // 1 has motion from frame 10 to frame 20, that is from 1250 to 2500 ms after the start.
        // Events are told before the frame of the same moment is reported as written.
        for (int frame = 0; frame < 40; ++frame) {
            writer.Write(NumberedFrame(frame, 160, 120));
            const int64_t ms = start + frame * 125;
            if (camera == 1 && frame == 10) {
                events.Began(EventKind::Motion, ms);
            }
            if (camera == 1 && frame == 20) {
                events.Measure(EventKind::Motion, 4);
                events.Ended(EventKind::Motion, ms);
            }
            events.FrameWritten(frame, ms);
        }
        // Both files are finished before the window below is given the folder, so it meets
        // complete recordings.
        writer.Close();
        events.Close();
    }
    ReviewWindow window(TempPath("rec/"));
    // Camera 1 stays without a name, so the window has one camera of each sort to show.
    window.SetCameraNames({{2, "Front door"}});
    window.resize(1000, 700);
    window.show();
    QApplication::processEvents();
    TextCollector texts;
    texts.Window(&window);
    window.ShowMoment(1, start + 1000);
    RunEventsFor(300);
    texts.Window(&window);
    // Every button, its dialogs and boxes, and what the window says after each.
    ModalReader reader(QMessageBox::Ok);
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        // Asked just before each click, since an earlier button may have hidden or disabled this
        // one. A click that opens a modal dialog returns once the reader has closed it.
        if (button->isVisible() && button->isEnabled()) {
            button->click();
            RunEventsFor(100);
            texts.Window(&window);
        }
    }
    EXPECT_GT(texts.Count(), 40u);
    EXPECT_ENGLISH(texts.Chinese());
    EXPECT_GE(reader.Boxes(), 1) << "the export dialog";
    EXPECT_ENGLISH(reader.Chinese());
    // Exported files are named in the interface's language; the folder keeps its name.
    EXPECT_EQ(ExportSpanName(1, start, start + 5000).rfind("Camera 1 2016-05-01 10.00.00-10.00.05", 0), 0u);
    EXPECT_EQ(ExportPictureName(2, start).rfind("Camera 2 2016-05-01 10.00.00", 0), 0u);
    const QStringList exported = QDir(QString::fromStdString(TempPath("rec/导出"))).entryList(QDir::Files);
    for (const QString& name : exported) {
        EXPECT_FALSE(HoldsChinese(name)) << name.toStdString();
    }
}

TEST(EnglishHelpTest, TheEnglishHelpPageHasEverySectionOfTheChineseOneInEnglish)
{
    const auto read = [](const char* name) {
        QFile file(QStringLiteral(LUMVEX_HELP_DIR "/") + QLatin1String(name));
        // EXPECT and not ASSERT: the lambda returns a value, and ASSERT works only in functions
        // that return nothing. A page that cannot be opened goes on as an empty text.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        return QString::fromUtf8(file.readAll());
    };
    const QString chinese = read("index.html");
    const QString english = read("en/index.html");
    const auto sections = [](const QString& page) {
        QStringList ids;
        static const QRegularExpression id(QStringLiteral("id=\"([^\"]+)\""));
        for (auto match = id.globalMatch(page); match.hasNext();) {
            ids << match.next().captured(1);
        }
        return ids;
    };
    // Two pages without an id would be equal too. The lists keep the order of the page, so a
    // section that was moved fails just as a missing one does.
    EXPECT_FALSE(sections(chinese).isEmpty());
    EXPECT_EQ(sections(english), sections(chinese));
    // File and folder names stay Chinese (in <code>), and so does the language's own name.
    QString prose = english;
    prose.remove(QRegularExpression(QStringLiteral("<code>[^<]*</code>")));
    prose.remove(QStringLiteral("“中文”"));
    EXPECT_FALSE(HoldsChinese(prose)) << prose.toStdString();
    EXPECT_TRUE(english.contains(QStringLiteral("<html lang=\"en\">")));
}

TEST_F(EnglishWindowTest, TheOptionsAndTheirMessagesSpeakEnglish)
{
    COptionsDlg options;
    options.show();
    EXPECT_ENGLISH(ChineseIn(&options));
    ModalReader reader(QMessageBox::Ok);
    // A field without a number, the autostart notice, and the word that the options apply later.
    options.m_rowEdit->setText(QString());
    options.OnOK();
    options.m_rowEdit->setText(QStringLiteral("2"));
    options.m_runBox->setChecked(true);
    // Called by hand, because setChecked sends toggled but not clicked.
    options.OnAutoRunClicked();
    options.OnOK();
    EXPECT_EQ(reader.Boxes(), 3) << reader.Titles().join(',').toStdString();
    EXPECT_ENGLISH(reader.Chinese());
}

TEST_F(EnglishWindowTest, TheLanguageChosenInTheOptionsIsStoredForTheNextStart)
{
    // Each round changes what the one before it stored, from English to Chinese and then to item
    // 0, which follows the desktop. That last case expects English only because the test runs on
    // an English desktop.
    const struct {
        int item;
        std::string stored;
        InterfaceLanguage next;
    } cases[] = {{2, "en", InterfaceLanguage::English},
                 {1, "zh", InterfaceLanguage::Chinese},
                 {0, "", InterfaceLanguage::English}};
    for (const auto& c : cases) {
        COptionsDlg options;
        QComboBox* language = LanguageChooser(options);
        ASSERT_NE(language, nullptr);
        EXPECT_EQ(language->itemText(1), kChineseByItsOwnName) << "each language by its own name";
        language->setCurrentIndex(c.item);
        ModalReader reader(QMessageBox::Ok);
        options.OnOK();
        // The fallback ? is none of the values expected here, so a key that was not written cannot
        // pass for a stored choice.
        EXPECT_EQ(g_settings.ReadString("main", "language", "?"), c.stored);
        // The desktop here is English: "follow the system" gives English.
        EXPECT_EQ(ConfiguredLanguage(g_settings), c.next);
        COptionsDlg again;
        ASSERT_NE(LanguageChooser(again), nullptr);
        EXPECT_EQ(LanguageChooser(again)->currentIndex(), c.item) << "the dialog shows what is stored";
    }
}

TEST_F(EnglishWindowTest, TheCameraSelectionItsDialogsAndQuestionsSpeakEnglish)
{
    {
        // No camera at all: the list says how to add one.
        CSelectDevDlg empty;
        empty.OnInitDialog();
        empty.show();
        // A machine with a camera of its own lists it, so the text for an empty list can be read
        // only where Sources finds none.
        if (CCameraDS::Sources().empty()) {
            EXPECT_ENGLISH(ChineseIn(&empty));
        }
    }
    g_settings.WriteString("camera", "stream0", "videotestsrc ! appsink");
    CSelectDevDlg selection;
    selection.OnInitDialog();
    selection.show();
    EXPECT_ENGLISH(ChineseIn(&selection));
    QTreeWidget* list = selection.List();
    // The stream stored above makes sure that there is a row; the last one serves for the steps
    // that follow.
    const int row = list->topLevelItemCount() - 1;
    list->setCurrentItem(list->topLevelItem(row));
    ModalReader reader(QMessageBox::No);
    // The capture size, a new network camera, the camera's own settings.
    selection.OnListClicked(list->topLevelItem(row), 1);
    selection.OnAddStream();
    selection.OnCameraSettings();
    // OK with nothing ticked: the question, answered "go back".
    for (int item = 0; item < list->topLevelItemCount(); ++item) {
        // The machine's own cameras may be in the list too, so each row is unticked and not just
        // the stream's.
        list->topLevelItem(item)->setCheckState(0, Qt::Unchecked);
    }
    selection.OnOK();
    EXPECT_EQ(reader.Boxes(), 4) << reader.Titles().join(',').toStdString();
    EXPECT_ENGLISH(reader.Chinese());
}

TEST_F(EnglishWindowTest, TheFolderPickerTheAlertsAndTheCameraSettingsSpeakEnglish)
{
    CPathDialog picker(TempPath("rec"));
    picker.show();
    EXPECT_ENGLISH(ChineseIn(&picker));
    AlertOptionsDialog alerts;
    alerts.show();
    EXPECT_ENGLISH(ChineseIn(&alerts));
    CameraSource source;
    source.kind = CameraSource::Kind::Stream;
    source.location = "videotestsrc ! appsink";
    source.name = "Front door";
    CameraSettingsDialog camera(source, "cam-stream0", QStringLiteral("Front door #1"), QImage(), QSize(), nullptr);
    camera.show();
    for (int mode = 0; mode < camera.ModeBox()->count(); ++mode) {
        camera.ModeBox()->setCurrentIndex(mode);  // each mode shows parts of its own
        EXPECT_ENGLISH(ChineseIn(&camera));
    }

    ModalReader reader(QMessageBox::No);
    // A folder that does not exist (the question), a name that is no folder, a program that does not run.
    picker.ConfirmFolder(TempPath("rec/new"));
    picker.ConfirmFolder(std::string("relative"));
    // A file made this way gets no execute permission, so it exists and yet cannot be run, which
    // brings the third message.
    QFile notes(QString::fromStdString(TempPath("notes.txt")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();
    alerts.ProgramField()->setText(notes.fileName());
    alerts.OnOK();
    EXPECT_EQ(reader.Boxes(), 3) << reader.Titles().join(',').toStdString();
    EXPECT_ENGLISH(reader.Chinese());
}

TEST_F(EnglishWindowTest, NotificationsAndCameraNamesSpeakEnglish)
{
    TextCollector texts;
    for (const auto kind :
         {CameraEvent::Kind::MotionStarted, CameraEvent::Kind::SignalLost, CameraEvent::Kind::SignalBack}) {
        // With and without a camera name, so that both wordings of each event are read.
        for (const std::string& name : {std::string(), std::string("Front door")}) {
            const auto [title, body] = AlertCenter::Texts({kind, 2, name, 1462082602000, 0});
            texts.Add(QStringLiteral("notification title"), title);
            texts.Add(QStringLiteral("notification text"), body);
        }
    }
    EXPECT_ENGLISH(texts.Chinese());
    EXPECT_EQ(AlertCenter::Texts({CameraEvent::Kind::SignalLost, 2, "Front door", 0, 0}).first,
              QStringLiteral("Camera 2 (Front door): signal lost"));
    // The event above carries the camera's number as shown, 2, while CameraDisplayName counts from
    // 0, so 0 is Camera 1.
    EXPECT_EQ(CameraDisplayName(0, {}), "Camera 1");
    EXPECT_EQ(ProductTitle(), QString::fromUtf8(kEnglishProductTitle)) << "the autostart entry's Name[en] is the same";
    for (const auto mode : {RecordingMode::Continuous, RecordingMode::Motion, RecordingMode::Schedule}) {
        // RecordingModeName gives the source text, which is also the key of its translation;
        // without an entry translate returns it unchanged and the check fails.
        EXPECT_FALSE(HoldsChinese(QCoreApplication::translate("CameraSettings", RecordingModeName(mode))));
    }
}

}  // namespace
