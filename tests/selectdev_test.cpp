#include "app/ProcessObjects.h"
#include "camera/CCameraDS.h"
#include "camera/V4l2Device.h"
#include "dialogs/CSelectDevDlg.h"
#include "dialogs/CaptureSizeDialog.h"
#include "dialogs/StreamSourceDialog.h"

#include <QComboBox>
#include "tests/ModalAnswerer.h"
#include "tests/TestEnvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QProcess>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

class SelectDevTest : public IsolatedSettingsTest {
protected:
    void SetUp() override
    {
        IsolatedSettingsTest::SetUp();
        // Three sources; this machine may have V4L2 devices in front of them.
        m_first = static_cast<int>(ListCaptureNodes().size());
        for (int i = 0; i < 3; ++i) {
            g_settings.WriteString("camera", "stream" + std::to_string(i), "videotestsrc ! appsink");
            g_settings.WriteString("camera", "streamname" + std::to_string(i), "相机" + std::to_string(i));
        }
        g_settings.WriteString("camera", "streamsize1", "1280x720");
    }

    // Clicks the middle of a cell, away from the check box at its left edge.
    static void ClickCell(QTreeWidget* list, QTreeWidgetItem* item, int column)
    {
        QRect cell = list->visualItemRect(item);
        const int left = list->header()->sectionViewportPosition(column);
        cell.setLeft(left);
        cell.setWidth(list->header()->sectionSize(column));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(cell.right() - 10, cell.center().y()));
    }

    int m_first = 0;
};

TEST_F(SelectDevTest, ListsEverySourceCheckedWithItsStoredSize)
{
    CSelectDevDlg dialog;
    dialog.OnInitDialog();
    dialog.show();
    QTreeWidget* list = dialog.List();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("请选择视频设备"));
    ASSERT_EQ(list->topLevelItemCount(), m_first + 3);
    const QStringList headers = {QStringLiteral("摄像头列表"), QStringLiteral("设置摄像头属性"), QStringLiteral("摄像头属性")};
    for (int column = 0; column < 3; ++column) {
        EXPECT_EQ(list->headerItem()->text(column), headers[column]);
    }
    EXPECT_EQ(list->columnWidth(0), 140);
    EXPECT_EQ(list->columnWidth(1), 100);

    QTreeWidgetItem* second = list->topLevelItem(m_first + 1);
    EXPECT_EQ(second->text(0).toStdString(), "相机1 #" + std::to_string(m_first + 2));
    EXPECT_EQ(second->text(1), QStringLiteral("点击设置属性"));
    EXPECT_EQ(second->foreground(1).color(), QColor(0, 0, 128));
    EXPECT_EQ(second->text(2), QStringLiteral("1280x720"));
    EXPECT_EQ(list->topLevelItem(m_first)->text(2), QStringLiteral("640x480"));
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        EXPECT_EQ(list->topLevelItem(row)->checkState(0), Qt::Checked);
    }
}

TEST_F(SelectDevTest, OkWithTheSecondUncheckedKeepsNumbersAndSizes)
{
    CSelectDevDlg dialog;
    dialog.OnInitDialog();
    dialog.show();
    QTreeWidget* list = dialog.List();
    for (int row = 0; row < m_first; ++row) {
        list->topLevelItem(row)->setCheckState(0, Qt::Unchecked);
    }
    list->topLevelItem(m_first + 1)->setCheckState(0, Qt::Unchecked);
    dialog.OnOK();

    ASSERT_EQ(dialog.m_choices.size(), 2u);
    EXPECT_EQ(dialog.m_choices[0].deviceIndex, m_first);
    EXPECT_EQ(dialog.m_choices[1].deviceIndex, m_first + 2);
    EXPECT_EQ(dialog.m_choices[1].label, "相机2 #" + std::to_string(m_first + 3));
    EXPECT_EQ(dialog.m_choices[0].width, 640);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(SelectDevTest, ClickingTheNameSelectsTheRowAndOnlyTheBoxToggles)
{
    CSelectDevDlg dialog;
    dialog.OnInitDialog();
    dialog.show();
    QTreeWidget* list = dialog.List();
    QTreeWidgetItem* item = list->topLevelItem(m_first);

    // Picking a network camera for "修改…" leaves what is recorded alone.
    ClickCell(list, item, 0);
    EXPECT_EQ(item->checkState(0), Qt::Checked);
    EXPECT_EQ(list->currentItem(), item);
    EXPECT_TRUE(dialog.EditButton()->isEnabled());
    ClickCell(list, item, 0);
    EXPECT_EQ(item->checkState(0), Qt::Checked);
    ClickCell(list, item, 2);
    EXPECT_EQ(item->checkState(0), Qt::Checked);

    // A click right on the box is the box's own toggle, once.
    const QRect cell = list->visualItemRect(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 10, cell.center().y()));
    EXPECT_EQ(item->checkState(0), Qt::Unchecked);
}

TEST_F(SelectDevTest, WithoutAnyCameraTheListSaysSoAndHowToAddOne)
{
    if (m_first > 0) {
        GTEST_SKIP() << "this machine has a camera";
    }
    for (int i = 0; i < 3; ++i) {
        g_settings.WriteString("camera", "stream" + std::to_string(i), "");
    }
    CSelectDevDlg dialog;
    dialog.OnInitDialog();
    QTreeWidget* list = dialog.List();
    ASSERT_GE(list->topLevelItemCount(), 1);
    EXPECT_TRUE(list->topLevelItem(0)->text(0).startsWith(QStringLiteral("没有找到摄像头")));
    bool explained = false;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        explained = explained || list->topLevelItem(row)->text(0).contains(QStringLiteral("添加网络摄像头"));
    }
    EXPECT_TRUE(explained) << "it says how to add a network camera";
    dialog.OnOK();
    EXPECT_TRUE(dialog.m_choices.empty()) << "the explanation is no camera";
}

TEST_F(SelectDevTest, ANetworkCameraIsTriedBeforeItIsStored)
{
    struct Case {
        const char* address;
        bool stored;
        const char* said;
    };
    const Case cases[] = {
        {"nosuchelement ! appsink", false, "视频源描述有误"},
        {"videotestsrc is-live=true ! video/x-raw,width=320,height=240 ! videoconvert ! appsink", true, "320x240"},
    };
    for (const Case& c : cases) {
        StreamSourceDialog dialog("门口", "");
        dialog.show();
        dialog.AddressEdit()->setText(QString::fromUtf8(c.address));
        dialog.OkButton()->click();
        EXPECT_FALSE(dialog.OkButton()->isEnabled()) << "one try at a time";
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.OkButton()->isEnabled() || !dialog.isVisible(); }, 15000));
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.stored) << c.address;
        EXPECT_TRUE(dialog.StatusText().contains(QString::fromUtf8(c.said))) << dialog.StatusText().toStdString();
    }
}

TEST_F(SelectDevTest, CredentialsGoIntoTheAddressAndComeBackOut)
{
    EXPECT_EQ(WithCredentials("rtsp://192.0.2.10:554/s", "admin", "p@ss word"),
              "rtsp://admin:p%40ss%20word@192.0.2.10:554/s");
    EXPECT_EQ(WithCredentials("rtsp://old:x@192.0.2.10/s", "new", "y"), "rtsp://new:y@192.0.2.10/s");
    EXPECT_EQ(WithCredentials("rtsp://192.0.2.10/s", "", "ignored"), "rtsp://192.0.2.10/s");
    EXPECT_EQ(WithCredentials("videotestsrc ! appsink", "admin", "x"), "videotestsrc ! appsink");
    StreamSourceDialog dialog("门口", "rtsp://admin:p%40ss@192.0.2.10/s");
    EXPECT_EQ(dialog.AddressEdit()->text(), QStringLiteral("rtsp://192.0.2.10/s")) << "the password is not shown in the address";
    EXPECT_EQ(dialog.UserEdit()->text(), QStringLiteral("admin"));
    EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.Address(), "rtsp://admin:p%40ss@192.0.2.10/s");
}

TEST_F(SelectDevTest, ANewCameraIsRecordedAsItSendsAStoredOneAsItWas)
{
    // Added now: its own stream, unless its owner says otherwise.
    StreamSourceDialog added("门口", "");
    added.AddressEdit()->setText(QStringLiteral("rtsp://192.0.2.10/main"));
    added.UserEdit()->setText(QStringLiteral("admin"));
    added.PasswordEdit()->setText(QStringLiteral("p!w"));
    added.SubStreamEdit()->setText(QStringLiteral("rtsp://192.0.2.10/sub"));
    EXPECT_EQ(added.ModeBox()->currentText(), QStringLiteral("保存原始码流（不重新编码）"));
    StreamEntry entry = added.Entry();
    EXPECT_TRUE(entry.streamCopy);
    EXPECT_EQ(entry.subStream, "rtsp://admin:p%21w@192.0.2.10/sub") << "the sub-stream is behind the same password";

    // Stored before: shown re-encoding, and stored so when only its name changes.
    StreamSourceDialog stored(StreamEntry{"后门", "rtsp://admin:x@192.0.2.11/s", false, {}});
    EXPECT_EQ(stored.ModeBox()->currentText(), QStringLiteral("重新编码并叠加时间"));
    EXPECT_FALSE(stored.SubStreamEdit()->isEnabled()) << "a sub-stream serves a camera recorded as it sends";
    stored.NameEdit()->setText(QStringLiteral("后院"));
    entry = stored.Entry();
    EXPECT_FALSE(entry.streamCopy);
    EXPECT_EQ(entry.address, "rtsp://admin:x@192.0.2.11/s");

    // A pipeline or a file is always decoded.
    added.AddressEdit()->setText(QStringLiteral("videotestsrc ! appsink"));
    EXPECT_FALSE(added.ModeBox()->isEnabled());
    EXPECT_FALSE(added.Entry().streamCopy);
}

TEST_F(SelectDevTest, StreamsAreAddedEditedAndRemovedFromTheList)
{
    CSelectDevDlg dialog;
    dialog.OnInitDialog();
    dialog.show();
    QTreeWidget* list = dialog.List();
    ASSERT_EQ(list->topLevelItemCount(), m_first + 3);
    QTimer::singleShot(0, [] {
        auto* stream = qobject_cast<StreamSourceDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(stream, nullptr);
        stream->NameEdit()->setText(QStringLiteral("后门"));
        stream->AddressEdit()->setText(
            QStringLiteral("videotestsrc is-live=true ! video/x-raw,width=160,height=120 ! videoconvert ! appsink"));
        stream->OkButton()->click();
    });
    dialog.OnAddStream();
    ASSERT_EQ(list->topLevelItemCount(), m_first + 4);
    EXPECT_EQ(g_settings.ReadString("camera", "streamname3", ""), "后门");
    EXPECT_TRUE(list->topLevelItem(m_first + 3)->text(0).startsWith(QStringLiteral("后门")));

    // The second stream goes; the later ones move up, with their sizes.
    list->setCurrentItem(list->topLevelItem(m_first + 1));
    EXPECT_TRUE(dialog.RemoveButton()->isEnabled());
    dialog.OnRemoveStream();
    ASSERT_EQ(list->topLevelItemCount(), m_first + 3);
    EXPECT_EQ(g_settings.ReadString("camera", "streamname1", ""), "相机2");
    EXPECT_EQ(g_settings.ReadString("camera", "streamname2", ""), "后门");
    EXPECT_EQ(g_settings.ReadString("camera", "stream3", ""), "");
    EXPECT_EQ(g_settings.ReadString("camera", "streamsize1", ""), "") << "the removed stream's size went with it";
}

TEST_F(SelectDevTest, QuickClicksOnTheCheckBoxEachToggleIt)
{
    CSelectDevDlg dialog;
    dialog.OnInitDialog();
    dialog.show();
    QTreeWidget* list = dialog.List();
    QTreeWidgetItem* item = list->topLevelItem(m_first);
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.rect = list->visualItemRect(item);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    ASSERT_TRUE(box.isValid());
    // A quick second click reaches the view as a double click, then a release.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_EQ(item->checkState(0), Qt::Unchecked) << "one click on the box";
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, box.center());
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_EQ(item->checkState(0), Qt::Checked) << "the quick second click toggles too";
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_EQ(item->checkState(0), Qt::Unchecked) << "and the third";
    dialog.reject();
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowMinimizeButtonHint)) << "a modal dialog is not minimised";
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
}

TEST_F(SelectDevTest, ClickingSetPropertiesStoresTheChosenSize)
{
    CSelectDevDlg dialog;
    dialog.OnInitDialog();
    dialog.show();
    QTreeWidget* list = dialog.List();
    QTreeWidgetItem* item = list->topLevelItem(m_first + 2);
    QTimer::singleShot(50, [] {
        auto* sizes = qobject_cast<CaptureSizeDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(sizes, nullptr);
        auto* combo = sizes->findChild<QComboBox*>();
        ASSERT_TRUE(combo->isEditable()) << "a stream's size is typed freely";
        combo->setEditText(QStringLiteral(" 800 x 600 "));
        sizes->accept();
    });
    ClickCell(list, item, 1);
    EXPECT_EQ(item->text(2), QStringLiteral("800x600"));
    EXPECT_EQ(g_settings.ReadString("camera", "streamsize2", ""), "") << "nothing is stored before OK";
    EXPECT_EQ(item->checkState(0), Qt::Checked) << "column 1 does not toggle the box";
    dialog.OnOK();
    EXPECT_EQ(g_settings.ReadString("camera", "streamsize2", ""), "800x600");
}

TEST_F(SelectDevTest, TheSizeColumnShowsWhatTheCameraReallyDelivered)
{
    // The first stream asks for 640x480 (nothing stored) but delivered 320x240 when it last ran.
    NoteDeliveredSize("videotestsrc ! appsink", 320, 240);
    CSelectDevDlg dialog;
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.List()->topLevelItem(m_first)->text(2), QStringLiteral("320x240"));
    EXPECT_EQ(dialog.List()->topLevelItem(m_first + 1)->text(2), QStringLiteral("320x240"));
    EXPECT_EQ(dialog.List()->topLevelItem(m_first + 2)->text(2), QStringLiteral("320x240"));
    NoteDeliveredSize("videotestsrc ! appsink", 0, 0);
}

TEST_F(SelectDevTest, ASizeNoCameraDeliversIsRefusedAndCancelStoresNothing)
{
    CSelectDevDlg dialog;
    dialog.OnInitDialog();
    dialog.show();
    QTreeWidget* list = dialog.List();
    QTreeWidgetItem* item = list->topLevelItem(m_first + 2);
    QTimer::singleShot(50, [] {
        auto* sizes = qobject_cast<CaptureSizeDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(sizes, nullptr);
        auto* combo = sizes->findChild<QComboBox*>();
        combo->setEditText(QStringLiteral("9999x1"));
        sizes->findChildren<QPushButton*>().front()->click();
        EXPECT_TRUE(sizes->isVisible()) << "a size no camera delivers is not taken";
        EXPECT_FALSE(sizes->ErrorText().isEmpty());
        combo->setEditText(QStringLiteral("1024x576"));
        sizes->findChildren<QPushButton*>().front()->click();
    });
    ClickCell(list, item, 1);
    EXPECT_EQ(item->text(2), QStringLiteral("1024x576"));
    dialog.reject();
    EXPECT_EQ(g_settings.ReadString("camera", "streamsize2", ""), "") << "Cancel stores nothing";
}

TEST_F(SelectDevTest, OkWithNothingTickedSaysNothingWillBeRecorded)
{
    CSelectDevDlg dialog;
    dialog.OnInitDialog();
    dialog.show();
    QTreeWidget* list = dialog.List();
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        list->topLevelItem(row)->setCheckState(0, Qt::Unchecked);
    }
    {
        ModalAnswerer boxes({QMessageBox::No});
        dialog.OnOK();
        ASSERT_EQ(boxes.Texts().size(), 1u);
        EXPECT_NE(boxes.Texts()[0].find("不会录像"), std::string::npos) << boxes.Texts()[0];
        EXPECT_TRUE(dialog.isVisible()) << "back to the list";
        EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
    {
        ModalAnswerer boxes({QMessageBox::Yes});
        dialog.OnOK();
        EXPECT_EQ(boxes.Texts().size(), 1u);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.m_choices.empty());
    }
    // One camera ticked: no question.
    CSelectDevDlg again;
    again.OnInitDialog();
    again.show();
    for (int row = 0; row < again.List()->topLevelItemCount() - 1; ++row) {
        again.List()->topLevelItem(row)->setCheckState(0, Qt::Unchecked);
    }
    ModalAnswerer none;
    again.OnOK();
    EXPECT_TRUE(none.Texts().empty());
    EXPECT_EQ(again.m_choices.size(), 1u);
}

TEST_F(SelectDevTest, CancelChoosesNothing)
{
    CSelectDevDlg dialog;
    QTimer::singleShot(0, &dialog, &QDialog::reject);
    EXPECT_EQ(dialog.DoModal(), 2);
    EXPECT_TRUE(dialog.m_choices.empty());
}

TEST_F(SelectDevTest, SilentSelectionTakesEverySourceWithLabels)
{
    CSelectDevDlg dialog;
    ASSERT_EQ(SelectAllCameras(dialog), m_first + 3);
    EXPECT_EQ(dialog.m_choices[m_first + 1].width, 1280);
    EXPECT_EQ(dialog.m_choices[m_first + 1].height, 720);
    EXPECT_EQ(dialog.m_choices[m_first + 2].label, "相机2 #" + std::to_string(m_first + 3));
}

TEST_F(SelectDevTest, TaskSwitchConfirmsAtOnce)
{
    if (!TaskSwitchGiven()) {
        GTEST_SKIP() << "runs as selectdev_task_test, with \"task\" as the first argument";
    }
    CSelectDevDlg dialog;
    EXPECT_EQ(dialog.DoModal(), 1) << "it must not wait for the user";
    EXPECT_EQ(dialog.m_choices.size(), static_cast<size_t>(m_first + 3));
}

TEST_F(SelectDevTest, ListCamerasPrintsOneLinePerSource)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(ConfigDir()));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(LUMVEX_BINARY), {QStringLiteral("--list-cameras")});
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), m_first + 3);
    EXPECT_EQ(lines[m_first + 2], QStringLiteral("%1\t相机2\tvideotestsrc ! appsink").arg(m_first + 3));
}

}  // namespace
