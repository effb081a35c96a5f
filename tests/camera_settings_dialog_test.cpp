// The camera's own settings as a user sets them: zones painted on its
// picture by dragging, the recording mode and the weekly schedule.
#include "app/ProcessObjects.h"
#include "dialogs/CameraSettingsDialog.h"
#include "dialogs/ScheduleEditor.h"
#include "dialogs/ZoneEditor.h"
#include "engine/CameraSettings.h"
#include "tests/TestEnvironment.h"

#include <QComboBox>
#include <QCheckBox>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

class CameraSettingsDialogTest : public IsolatedSettingsTest {};

QPoint CentreOf(const ZoneEditor& editor, int column, int row)
{
    const QRect area = editor.PictureRect();
    const cv::Rect cell = ZoneMask::CellRect({area.width(), area.height()}, column, row);
    return {area.x() + cell.x + cell.width / 2, area.y() + cell.y + cell.height / 2};
}

TEST_F(CameraSettingsDialogTest, DraggingPaintsZonesAndOkStoresThemWithTheMode)
{
    const CameraSource source{CameraSource::Kind::Stream, "门口", "rtsp://127.0.0.1:1/none", "", false, ""};
    QImage picture(640, 360, QImage::Format_RGB888);
    picture.fill(QColor(90, 120, 90));
    CameraSettingsDialog dialog(source, "cam-stream0", QStringLiteral("门口 #1"), picture, QSize());
    dialog.resize(700, 760);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ZoneEditor& zones = *dialog.Zones();
    EXPECT_NEAR(static_cast<double>(zones.PictureRect().width()) / zones.PictureRect().height(), 16.0 / 9, 0.05)
        << "the picture keeps its shape";

    // A stroke from cell (2,3) to (5,3) masks the four cells it passes.
    QTest::mousePress(&zones, Qt::LeftButton, {}, CentreOf(zones, 2, 3));
    for (int column = 3; column <= 5; ++column) {
        QMouseEvent move(QEvent::MouseMove, CentreOf(zones, column, 3), zones.mapToGlobal(CentreOf(zones, column, 3)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&zones, &move);
    }
    QTest::mouseRelease(&zones, Qt::LeftButton, {}, CentreOf(zones, 5, 3));
    EXPECT_EQ(zones.Zones().MaskedCount(), 4);
    for (int column = 2; column <= 5; ++column) {
        EXPECT_TRUE(zones.Zones().Masked(column, 3)) << column;
    }
    // A stroke that starts on a masked cell clears what it passes.
    QTest::mousePress(&zones, Qt::LeftButton, {}, CentreOf(zones, 4, 3));
    QMouseEvent move(QEvent::MouseMove, CentreOf(zones, 5, 3), zones.mapToGlobal(CentreOf(zones, 5, 3)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zones, &move);
    QTest::mouseRelease(&zones, Qt::LeftButton, {}, CentreOf(zones, 5, 3));
    EXPECT_EQ(zones.Zones().MaskedCount(), 2);
    // Outside the picture nothing happens.
    QTest::mouseClick(&zones, Qt::LeftButton, {}, QPoint(zones.PictureRect().left() - 1, 2));
    EXPECT_EQ(zones.Zones().MaskedCount(), 2);

    // Recording on motion with detection off: it detects all the same, and says so.
    dialog.MotionBox()->setChecked(false);
    dialog.ModeBox()->setCurrentIndex(dialog.ModeBox()->findData(static_cast<int>(RecordingMode::Schedule)));
    ScheduleEditor& schedule = *dialog.Schedule();
    ASSERT_TRUE(schedule.isVisible()) << "the schedule shows for that mode";
    const QRect monday9 = schedule.HourRect(0, 9);
    QTest::mouseClick(&schedule, Qt::LeftButton, {}, monday9.center());
    EXPECT_EQ(schedule.Schedule().At(0, 9), HourPlan::Motion) << "the brush starts as motion";
    dialog.OnOK();

    const CameraSettings stored = ReadCameraSettings(g_settings, "cam-stream0");
    EXPECT_EQ(stored.zones.MaskedCount(), 2);
    EXPECT_TRUE(stored.zones.Masked(2, 3) && stored.zones.Masked(3, 3));
    EXPECT_EQ(stored.mode, RecordingMode::Schedule);
    EXPECT_EQ(stored.schedule.At(0, 9), HourPlan::Motion);
    EXPECT_EQ(stored.schedule.At(0, 10), HourPlan::Continuous);
    EXPECT_FALSE(stored.motion);
    EXPECT_TRUE(stored.Detects());

    // Opened again, it shows what is stored.
    CameraSettingsDialog again(source, "cam-stream0", QStringLiteral("门口 #1"), picture, QSize());
    EXPECT_EQ(again.Settings(), stored);
}

}  // namespace
