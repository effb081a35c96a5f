#include "app/FrameworkDialogs.h"
#include "app/ProcessObjects.h"
#include "camera/V4l2Device.h"
#include "dialogs/Autostart.h"
#include "dialogs/COptionsDlg.h"
#include "dialogs/CPathDialog.h"
#include "update/DesktopEntry.h"
#include "dialogs/FolderChecks.h"
#include "tests/ModalAnswerer.h"
#include "tests/TestEnvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QRegularExpression>
#include <QTreeView>

#include <fstream>
#include <memory>
#include <sys/stat.h>

namespace {

// True for a file as well as a folder. Links are followed, so a link whose target is gone counts
// as missing, and so does a path that cannot be reached.
bool Exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

TEST(FolderChecksTest, NamesAndPathsAreCheckedByTheRules)
{
    struct Case {
        const char* path;
        int check;
    };
    const Case cases[] = {
        {"/", kFolderValid},
        {"/srv/rec", kFolderValid},
        {"/srv/录像/2016", kFolderValid},
        {"/srv/rec/", kFolderInvalid},        // only the root ends in a slash
        {"/srv/rec//new", kFolderInvalid},    // empty component
        {"srv/rec", kFolderInvalid},          // not absolute
        {"", kFolderInvalid},
        {"/srv/rec.", kFolderInvalid},        // period at an edge
        {"/srv/.rec", kFolderInvalid},
        {"/srv/ rec", kFolderInvalid},        // blank at an edge
        {"/srv/rec\t", kFolderInvalid},
        {"/srv/re?c", kFolderInvalid},
        {"/srv/re:c", kFolderInvalid},
        {"/srv/re\\c", kFolderInvalid},
        {"/srv/a|b", kFolderInvalid},
        {"/srv/a\"b", kFolderInvalid},
        {"/srv/a<b>", kFolderInvalid},
        {"/srv/a*", kFolderInvalid},
        {"/srv/a b.c", kFolderValid},
    };
    for (const Case& c : cases) {
        // The second argument asks for a check only, so none of these paths is created and the
        // result does not depend on what the machine has under /srv. The quotes in the message
        // make blanks at an edge visible.
        EXPECT_EQ(ValidateFolder(c.path, true), c.check) << '"' << c.path << '"';
    }
    // This checks a single path component, not a path. An empty one is refused, which is the same
    // rule that makes a doubled slash invalid.
    EXPECT_FALSE(IsValidFolderName(""));
    EXPECT_TRUE(IsValidFolderName("a"));
}

class FolderCreationTest : public IsolatedSettingsTest {};

TEST_F(FolderCreationTest, MissingLevelsAreCreatedOneByOne)
{
    // Only the first level exists, so creating a/b/c takes two steps.
    QDir().mkpath(QString::fromStdString(TempPath("a")));
    const std::string deep = TempPath("a/b/c");
    EXPECT_EQ(ValidateFolder(deep, true), kFolderValid);
    EXPECT_FALSE(Exists(deep)) << "check-only creates nothing";
    EXPECT_EQ(ValidateFolder(deep, false), kFolderValid);
    EXPECT_TRUE(Exists(TempPath("a/b")));
    EXPECT_TRUE(Exists(deep));
    // The root has no component to create, and it must pass in creating mode as well.
    EXPECT_EQ(ValidateFolder("/", false), kFolderValid);

    // A file in the place of a parent: the levels before it stay, the rest cannot be made.
    std::ofstream(TempPath("a/file")) << "x";
    // The name itself is allowed, so the result is a failed creation and not an invalid path.
    // Callers rely on the difference to show the right message.
    EXPECT_EQ(ValidateFolder(TempPath("a/file/d"), false), kFolderCannotCreate);
    // Names are checked level by level while folders are being made, so a fault in a later level
    // leaves the earlier ones on disk. A caller that gets an error must not assume that nothing
    // was created.
    EXPECT_EQ(ValidateFolder(TempPath("a/new/bad?"), false), kFolderInvalid);
    EXPECT_TRUE(Exists(TempPath("a/new"))) << "levels before the faulty one were made";
}

TEST_F(FolderCreationTest, ConfirmFolderAsksAndExplains)
{
    CPathDialog dialog;
    QDir().mkpath(QString::fromStdString(TempPath("a")));
    {
        ModalAnswerer boxes;
        EXPECT_EQ(dialog.ConfirmFolder(TempPath("a")), 0);
        EXPECT_EQ(dialog.ConfirmFolder("/tmp/rec/"), kFolderInvalid);
        ASSERT_EQ(boxes.Texts().size(), 1u);
        EXPECT_EQ(boxes.Texts()[0], "文件夹：\n\n/tmp/rec/\n\n不是有效的文件夹名，请重新输入。");
        EXPECT_EQ(boxes.Icons()[0], QMessageBox::Warning);
    }
    {
        ModalAnswerer boxes({QMessageBox::No});
        EXPECT_EQ(dialog.ConfirmFolder(TempPath("a/b")), -1);
        EXPECT_FALSE(Exists(TempPath("a/b")));
        ASSERT_EQ(boxes.Texts().size(), 1u);
        EXPECT_EQ(boxes.Texts()[0],
                  "文件夹：\n\n" + TempPath("a/b") + "\n\n不存在。要创建这个文件夹吗？");
        EXPECT_EQ(boxes.Icons()[0], QMessageBox::Question);
    }
    {
        ModalAnswerer boxes({QMessageBox::Yes});
        EXPECT_EQ(dialog.ConfirmFolder(TempPath("a/b/c")), 0);
        EXPECT_TRUE(Exists(TempPath("a/b/c")));
    }
    {
        std::ofstream(TempPath("a/file")) << "x";
        ModalAnswerer boxes({QMessageBox::Yes});
        EXPECT_EQ(dialog.ConfirmFolder(TempPath("a/file/d")), kFolderCannotCreate);
        ASSERT_EQ(boxes.Texts().size(), 2u);
        EXPECT_EQ(boxes.Texts()[1],
                  "文件夹：\n\n" + TempPath("a/file/d") + "\n\n无法创建，请检查路径和权限。");
    }
    EXPECT_EQ(dialog.ConfirmFolder(TempPath("a/file")), 0) << "an existing file passes: only existence counts";
}

TEST_F(FolderCreationTest, PickerFieldTreeAndOkButtonWorkTogether)
{
    QDir().mkpath(QString::fromStdString(TempPath("pick/inner")));
    // The dialog is opened with `show`, which returns at once, so the test can use the widgets and
    // read `result` afterwards. `exec` would block here.
    CPathDialog dialog(TempPath("pick"));
    dialog.show();
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Orvane摄像头监控录像软件2016");
    EXPECT_EQ(dialog.Edit()->text().toStdString(), TempPath("pick"));
    EXPECT_TRUE(dialog.OkButton()->isEnabled());

    dialog.Edit()->clear();
    EXPECT_FALSE(dialog.OkButton()->isEnabled()) << "an empty field disables OK";

    auto* model = qobject_cast<QFileSystemModel*>(dialog.Tree()->model());
    // Selecting in the tree has to fill the edit field, and that in turn has to enable OK again
    // after the clearing above.
    dialog.Tree()->setCurrentIndex(model->index(QString::fromStdString(TempPath("pick/inner"))));
    EXPECT_EQ(dialog.Edit()->text().toStdString(), TempPath("pick/inner"));
    EXPECT_TRUE(dialog.OkButton()->isEnabled());

    // OK with a missing folder that the user agrees to create.
    dialog.Edit()->setText(QString::fromStdString(TempPath("pick/new")));
    // The answerer must exist before the click: the question opens inside `click`, which does not
    // return until it is answered.
    ModalAnswerer boxes({QMessageBox::Yes});
    dialog.OkButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetPathName(), TempPath("pick/new"));
    EXPECT_TRUE(Exists(TempPath("pick/new")));
}

TEST_F(FolderCreationTest, PickerAcceptsTheStoredFolderItOpenedWith)
{
    // The recording folder is stored with its trailing slash.
    QDir().mkpath(QString::fromStdString(TempPath("stored")));
    // The folder check refuses a path that ends in a slash, so the picker has to drop it on
    // opening. Otherwise pressing OK at once would call the stored folder invalid.
    CPathDialog dialog(TempPath("stored") + "/");
    dialog.show();
    EXPECT_EQ(dialog.Edit()->text().toStdString(), TempPath("stored"));
    ModalAnswerer boxes;
    dialog.OkButton()->click();
    EXPECT_TRUE(boxes.Texts().empty()) << (boxes.Texts().empty() ? "" : boxes.Texts().front());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
}

TEST_F(FolderCreationTest, ADialogTheWindowManagerMinimisesOrMaximisesComesBackWithItsWindow)
{
    // Openbox draws both buttons on every window and minimises a modal
    // dialog's owner with it. Our dialogs and Qt's message boxes alike.
    const std::unique_ptr<QObject> keeper(KeepDialogsInNormalState(*QCoreApplication::instance()));
    for (const bool messageBox : {false, true}) {
        for (const Qt::WindowState state : {Qt::WindowMinimized, Qt::WindowMaximized, Qt::WindowFullScreen}) {
            // `owner` is declared before `dialog`, so the dialog is destroyed first and takes
            // itself off its parent's list of children. In the reverse order the parent would
            // delete it and the `unique_ptr` would delete it again.
            QWidget owner;
            owner.show();
            std::unique_ptr<QDialog> dialog;
            if (messageBox) {
                dialog = std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("标题"),
                                                       QStringLiteral("正文"), QMessageBox::Ok, &owner);
            } else {
                dialog = std::make_unique<CPathDialog>(TempPath(""), &owner);
            }
            dialog->show();
            // Only minimising affects the owner as well. For the other two states it stays normal,
            // and the check below then just confirms that it was not disturbed.
            owner.setWindowState(state == Qt::WindowMinimized ? Qt::WindowMinimized : Qt::WindowNoState);
            dialog->setWindowState(state);
            // Runs the event loop for a moment, so that a state restored in answer to the change
            // event has taken effect before it is checked.
            QTest::qWait(50);
            EXPECT_EQ(dialog->windowState(), Qt::WindowNoState) << state << " message box " << messageBox;
            EXPECT_TRUE(dialog->isVisible()) << state << " message box " << messageBox;
            EXPECT_FALSE(owner.isMinimized()) << state << " message box " << messageBox;
        }
    }
}

TEST_F(FolderCreationTest, PickerStaysOpenOnARefusal)
{
    CPathDialog dialog(TempPath(""));
    dialog.show();
    dialog.Edit()->setText(QStringLiteral("/bad/name?"));
    ModalAnswerer boxes;
    dialog.OkButton()->click();
    EXPECT_TRUE(dialog.isVisible());
    // One box only: an invalid name is reported straight away, without first asking whether to
    // create the folder.
    EXPECT_EQ(boxes.Texts().size(), 1u);
}

class OptionsTest : public IsolatedSettingsTest {
protected:
    // The base class has to run first, so that `Load` reads this test's own settings and not those
    // of the person running it. Real cameras cannot be hidden, so they are counted and the tests
    // adapt to them.
    void SetUp() override
    {
        IsolatedSettingsTest::SetUp();
        m_devices = static_cast<int>(ListCaptureNodes().size());
        g_settings.Load();
    }

    // Adds sources that need no hardware, under the keys stream0, stream1 and so on. A second call
    // would start at stream0 again and overwrite the first ones.
    void AddStreams(int count)
    {
        for (int i = 0; i < count; ++i) {
            g_settings.WriteString("camera", "stream" + std::to_string(i), "videotestsrc ! appsink");
        }
    }

    // Capture devices found on this machine at set-up, without the streams added by a test.
    int m_devices = 0;
};

TEST_F(OptionsTest, InitialValuesFollowTheStoredSettings)
{
    // Fills up to five sources: with two cameras, three streams are added, and with five or more
    // cameras, none.
    AddStreams(5 - m_devices > 0 ? 5 - m_devices : 0);
    // A row count of 0 means that no grid is stored, and the 4 in `col` is then ignored as well.
    // The grid is the smallest square that holds the sources: 2 x 2 has only four places, so five
    // need 3 x 3.
    g_settings.row = 0;
    g_settings.col = 4;
    g_settings.rinterval = 30;
    COptionsDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("选项设置"));
    EXPECT_EQ(dialog.m_rowEdit->text(), QStringLiteral("3")) << "five sources and no stored grid give 3 x 3";
    EXPECT_EQ(dialog.m_colEdit->text(), QStringLiteral("3"));
    EXPECT_EQ(dialog.m_deviceLabel->text(), QStringLiteral("检测到您有%1个视频设备，请设置行列数：").arg(std::max(5, m_devices)));
    // The position in the list is the number of hours, with 0 for no segments, so the 25 entries
    // cover 0 to 24. A stored 30 has no entry.
    ASSERT_EQ(dialog.m_segments->count(), 25);
    EXPECT_EQ(dialog.m_segments->itemText(0), QStringLiteral("不分段"));
    EXPECT_EQ(dialog.m_segments->itemText(24), QStringLiteral("24 小时"));
    EXPECT_EQ(dialog.m_segments->currentIndex(), -1) << "30 hours selects nothing";

    g_settings.row = 2;
    g_settings.col = 3;
    g_settings.rinterval = 24;
    COptionsDlg stored;
    EXPECT_EQ(stored.m_rowEdit->text(), QStringLiteral("2"));
    EXPECT_EQ(stored.m_colEdit->text(), QStringLiteral("3"));
    EXPECT_EQ(stored.m_segments->currentIndex(), 24);
}

TEST_F(OptionsTest, TheTimeLabelBoxShowsWhatTheRecorderDoes)
{
    // Nothing stored: recordings carry the time, and the box says so.
    COptionsDlg fresh;
    EXPECT_TRUE(fresh.m_labelBox->isChecked());
    ModalAnswerer boxes;
    fresh.OnOK();
    // The default of -1 tells a missing key from a stored 0, so this shows that OK really wrote
    // the value.
    EXPECT_EQ(g_settings.ReadInt("main", "tmlabel", -1), 1) << "an OK without changes keeps the stamp";
    // Saving starts work on the thread pool. Waiting keeps it from running on while the rest of
    // the test changes the settings.
    QThreadPool::globalInstance()->waitForDone();

    // Only 1 ticks the box. The 2 is there to catch a test for "not zero". No `Load` comes between
    // the write and the dialog, so the box has to follow the stored value itself.
    for (const auto& [stored, checked] : {std::pair{0, false}, std::pair{1, true}, std::pair{2, false}}) {
        g_settings.WriteInt("main", "tmlabel", stored);
        COptionsDlg dialog;
        EXPECT_EQ(dialog.m_labelBox->isChecked(), checked) << stored;
    }
}

TEST_F(OptionsTest, NoSourcesGiveOneByOne)
{
    // With a real camera attached the number of sources cannot be 0, so the case cannot be set up
    // on such a machine.
    if (m_devices > 0) {
        GTEST_SKIP() << "this machine has cameras";
    }
    g_settings.row = 0;
    COptionsDlg dialog;
    EXPECT_EQ(dialog.m_rowEdit->text(), QStringLiteral("1"));
    EXPECT_EQ(dialog.m_deviceLabel->text(), QStringLiteral("检测到您有0个视频设备，请设置行列数："));
}

TEST_F(OptionsTest, OkSavesEveryFieldAndWritesTheAutostartEntry)
{
    g_settings.rinterval = 30;
    COptionsDlg dialog;
    dialog.show();
    dialog.m_rowEdit->setText(QStringLiteral(" 2 "));
    dialog.m_colEdit->setText(QStringLiteral("-3"));
    dialog.m_folderEdit->setText(QStringLiteral("/data/录像"));
    dialog.m_fpsEdit->setText(QStringLiteral("\t0"));
    dialog.m_realtimeBox->setChecked(true);
    dialog.m_selectBox->setChecked(false);
    dialog.m_labelBox->setChecked(true);
    dialog.m_faceBox->setChecked(false);
    dialog.m_hideBox->setChecked(true);
    dialog.m_recordBox->setChecked(true);
    dialog.m_recycleBox->setChecked(false);
    EXPECT_FALSE(dialog.m_keepAspectBox->isChecked()) << "pictures fill their cells unless asked";
    EXPECT_EQ(dialog.m_keepAspectBox->text(), QStringLiteral("保持画面比例"));
    dialog.m_keepAspectBox->setChecked(true);
    EXPECT_TRUE(dialog.m_askExitBox->isChecked());
    dialog.m_askExitBox->setChecked(false);
    EXPECT_EQ(dialog.m_keepDaysBox->text(), QStringLiteral("不限（直到磁盘满）")) << "kept until the disk is full";
    EXPECT_FALSE(dialog.m_eventDaysBox->isEnabled()) << "no days more than that";
    dialog.m_keepDaysBox->setValue(30);
    EXPECT_TRUE(dialog.m_eventDaysBox->isEnabled());
    dialog.m_eventDaysBox->setValue(60);
    {
        ModalAnswerer boxes;
        dialog.m_runBox->click();
        ASSERT_EQ(boxes.Texts().size(), 1u);
        EXPECT_EQ(boxes.Texts()[0], AutostartNotice().toStdString());
    }
    ModalAnswerer boxes;
    dialog.OnOK();
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0], "选项配置将在下次开始录像时生效!");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    AppSettings stored(TempPath("program/"));
    stored.Load();
    EXPECT_EQ(stored.row, 2);
    EXPECT_EQ(stored.col, -3);
    EXPECT_EQ(stored.savepath, "/data/录像") << "a typed folder is stored as typed";
    EXPECT_EQ(stored.fps, 0) << "stored as typed; the engine records at 8 instead";
    EXPECT_EQ(stored.realtime, 1);
    EXPECT_EQ(stored.ssdevdlg, 0);
    EXPECT_EQ(stored.tmlabel, 1);
    EXPECT_EQ(stored.face, 0);
    EXPECT_EQ(stored.run, 1);
    EXPECT_EQ(stored.hide, 1);
    EXPECT_EQ(stored.record, 1);
    EXPECT_EQ(stored.recycle, 0);
    EXPECT_EQ(stored.keepaspect, 1);
    EXPECT_EQ(stored.askexit, 0);
    EXPECT_EQ(stored.keepdays, 30);
    EXPECT_EQ(stored.eventdays, 60);
    EXPECT_EQ(stored.rinterval, 0) << "no entry selected stores 0";

    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(Exists(AutostartEntryPath()));
}

TEST_F(OptionsTest, MotionDetectionIsSetBesideFaceRecognition)
{
    COptionsDlg dialog;
    dialog.show();
    EXPECT_EQ(dialog.m_motionBox->text(), QStringLiteral("启用移动侦测"));
    EXPECT_TRUE(dialog.m_motionBox->isChecked()) << "on unless switched off";
    // The list starts at 0 and sensitivity at 1, so the stored value is the index plus one: index
    // 4 is 5, and index 8, chosen further down, is stored as 9.
    EXPECT_EQ(dialog.m_sensitivityBox->currentIndex(), 4) << "sensitivity 5 of 10";
    EXPECT_EQ(dialog.m_sensitivityBox->count(), 10);
    EXPECT_EQ(dialog.m_motionBox->parentWidget(), dialog.m_faceBox->parentWidget()) << "in the same group";

    // Faces are looked for only where something moved: without motion both are off.
    dialog.m_motionBox->setChecked(false);
    EXPECT_FALSE(dialog.m_sensitivityBox->isEnabled());
    EXPECT_FALSE(dialog.m_faceBox->isEnabled());
    dialog.m_motionBox->setChecked(true);
    EXPECT_TRUE(dialog.m_faceBox->isEnabled());
    dialog.m_sensitivityBox->setCurrentIndex(8);
    ModalAnswerer boxes;
    dialog.OnOK();

    AppSettings stored(TempPath("program/"));
    stored.Load();
    EXPECT_EQ(stored.motion, 1);
    EXPECT_EQ(stored.sensitivity, 9);

    g_settings.WriteInt("detect", "motion", 0);
    g_settings.WriteInt("detect", "sensitivity", 99);
    // This test reloads after writing, since the motion values are taken from the loaded settings.
    // The 99 ends up as 10, the highest, which is index 9.
    g_settings.Load();
    COptionsDlg reopened;
    EXPECT_FALSE(reopened.m_motionBox->isChecked());
    EXPECT_EQ(reopened.m_sensitivityBox->currentIndex(), 9) << "a stored value out of range shows as the nearest";
}

TEST_F(OptionsTest, LettersInANumberFieldKeepEverythingUnchanged)
{
    g_settings.WriteInt("main", "fps", 12);
    g_settings.Load();
    COptionsDlg dialog;
    dialog.show();
    dialog.m_rowEdit->setText(QStringLiteral("4"));
    dialog.m_fpsEdit->setText(QStringLiteral("fast"));
    ModalAnswerer boxes;
    dialog.OnOK();
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0], "“录像帧率FPS”请输入一个整数。");
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.focusWidget(), dialog.m_fpsEdit);
    EXPECT_EQ(g_settings.row, 0);
    EXPECT_EQ(g_settings.ReadInt("main", "fps", -1), 12);
    EXPECT_EQ(g_settings.ReadInt("main", "row", -1), -1) << "nothing was saved";
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(Exists(AutostartEntryPath()));
}

TEST_F(OptionsTest, ALetterCannotBeTypedIntoANumberFieldAndAnEmptyOneIsNamed)
{
    COptionsDlg dialog;
    dialog.show();
    struct Case {
        QLineEdit* COptionsDlg::*edit;
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        {&COptionsDlg::m_rowEdit, "2a", "2"},
        {&COptionsDlg::m_colEdit, "x-3", "-3"},
        {&COptionsDlg::m_fpsEdit, "1.5e5", "155"},
    };
    for (const Case& c : cases) {
        QLineEdit* edit = dialog.*c.edit;
        edit->clear();
        QTest::keyClicks(edit, QString::fromUtf8(c.typed));
        EXPECT_EQ(edit->text(), QString::fromUtf8(c.shown)) << c.typed;
    }
    dialog.m_rowEdit->clear();
    ModalAnswerer boxes;
    dialog.OnOK();
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0], "“行”请输入一个整数。");
    EXPECT_EQ(dialog.focusWidget(), dialog.m_rowEdit);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST_F(OptionsTest, CancelAfterAFolderPickSavesNothing)
{
    QDir().mkpath(QString::fromStdString(TempPath("picked")));
    g_settings.savepath = TempPath("picked");
    COptionsDlg dialog;
    dialog.show();
    dialog.m_fpsEdit->setText(QStringLiteral("30"));
    // `OnBrowseFolder` blocks while the picker is open, so the click has to be scheduled
    // beforehand. The timer fires inside the picker's own event loop, when it is the active modal
    // window.
    QTimer::singleShot(50, [] {
        auto* picker = qobject_cast<CPathDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(picker, nullptr);
        picker->OkButton()->click();
    });
    dialog.OnBrowseFolder();
    EXPECT_EQ(dialog.m_folderEdit->text().toStdString(), TempPath("picked") + "/") << "a slash is added";
    EXPECT_EQ(dialog.m_fpsEdit->text(), QStringLiteral("30")) << "other edits survive the pick";
    dialog.reject();
    // The defaults "none" and -1 come back only if the keys were never written. The folder was set
    // in memory alone, so neither the pick nor the edited frame rate reached the store.
    EXPECT_EQ(g_settings.ReadString("main", "savepath", "none"), "none");
    EXPECT_EQ(g_settings.ReadInt("main", "fps", -1), -1);
}

TEST_F(OptionsTest, AutostartEntryStartsTheRightProgram)
{
    const std::string awkward = "/opt/My \"Cam\" $HOME\\bin/100%/lumvex";
    for (const std::string& program : {std::string("/usr/bin/lumvex"), awkward}) {
        ASSERT_EQ(SetAutoStartFor(1, program), 0);
        QFile file(QString::fromStdString(AutostartEntryPath()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(lines.filter(QStringLiteral("[Desktop Entry]")).size(), 1) << "written twice, one entry";
        EXPECT_TRUE(lines.contains(QStringLiteral("Name=Orvane摄像头监控录像软件2016")));
        EXPECT_TRUE(lines.contains(QStringLiteral("Name[en]=Orvane Camera Surveillance Recorder 2016")));
        const QStringList exec = lines.filter(QRegularExpression(QStringLiteral("^Exec=")));
        ASSERT_EQ(exec.size(), 1);
        const auto arguments = ParseExecValue(exec[0].mid(5).toStdString());
        ASSERT_TRUE(arguments.has_value());
        EXPECT_EQ(*arguments, (std::vector<std::string>{program, "/auto"}));
    }
    EXPECT_EQ(SetAutoStartFor(0, awkward), 0);
    EXPECT_FALSE(Exists(AutostartEntryPath()));
    EXPECT_EQ(SetAutoStartFor(0, awkward), 0) << "removing a missing entry reports nothing";

    EXPECT_EQ(SetAutoStart(1), 0);
    QFile file(QString::fromStdString(AutostartEntryPath()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains(QByteArray("dialogs_test\" /auto")));
}

}  // namespace
