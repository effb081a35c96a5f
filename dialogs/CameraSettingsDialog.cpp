/*
 * Edits the detection, masking and recording settings of one camera, kept in its own section of
 * g_settings. The constructor builds the controls, loads the section through SetSettings and may
 * start a thread that fetches a camera picture to paint the zones on. Settings() turns the
 * controls back into one value, which UpdateEnabled uses to show or hide parts after a change and
 * OnOK writes out. Widgets are touched only on the GUI thread, so the picture returns as a queued
 * call, and the destructor waits for the thread.
 */
#include "dialogs/CameraSettingsDialog.h"

#include "app/ProcessObjects.h"
#include "dialogs/DialogButtons.h"
#include "dialogs/ScheduleEditor.h"
#include "dialogs/ZoneEditor.h"
#include "engine/PictureGrab.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

namespace {

// Gives a null image for an empty or differently typed matrix. The QImage built here only borrows
// the matrix's memory, so copy() is needed for it to outlive the matrix; the step is passed
// because rows may be padded.
QImage ToImage(const cv::Mat& bgr)
{
    if (bgr.empty() || bgr.type() != CV_8UC3) {
        return {};
    }
    return QImage(bgr.data, bgr.cols, bgr.rows, static_cast<qsizetype>(bgr.step), QImage::Format_BGR888).copy();
}

}  // namespace

CameraSettingsDialog::CameraSettingsDialog(const CameraSource& source, std::string section, const QString& label,
                                           const QImage& picture, QSize grabSize, QWidget* parent)
    : QDialog(parent), m_section(std::move(section))
{
    setWindowTitle(tr("摄像头设置 - %1").arg(label));
    auto* layout = new QVBoxLayout(this);

    auto* detection = new QGroupBox(tr("移动侦测"), this);
    auto* detectionLayout = new QVBoxLayout(detection);
    auto* detectionRow = new QHBoxLayout;
    m_motion = new QCheckBox(tr("启用移动侦测"), detection);
    detectionRow->addWidget(m_motion);
    detectionRow->addSpacing(20);
    detectionRow->addWidget(new QLabel(tr("灵敏度："), detection));
    m_sensitivity = new QComboBox(detection);
    // Items are added from kMinSensitivity upward without gaps, so level and item index differ by
    // exactly that constant. Settings() and SetSettings() convert with it.
    for (int level = kMinSensitivity; level <= kMaxSensitivity; ++level) {
        const QString note = level == kMinSensitivity       ? tr("（只侦测大的移动）")
                             : level == kMaxSensitivity     ? tr("（最小的移动也侦测）")
                             : level == kDefaultSensitivity ? tr("（默认）")
                                                            : QString();
        m_sensitivity->addItem(QString::number(level) + note);
    }
    detectionRow->addWidget(m_sensitivity);
    detectionRow->addStretch();
    detectionLayout->addLayout(detectionRow);
    detectionLayout->addWidget(new QLabel(
        tr("屏蔽区域：在画面上按住鼠标拖动，涂红的格子不侦测移动、不查找人脸（如电视、屏幕、随风摆动的树）。"),
        detection));
    m_zones = new ZoneEditor(detection);
    detectionLayout->addWidget(m_zones, 1);
    auto* zoneButtons = new QHBoxLayout;
    zoneButtons->addStretch();
    auto* clear = new QPushButton(tr("全部清除"), detection);
    zoneButtons->addWidget(clear);
    detectionLayout->addLayout(zoneButtons);
    connect(clear, &QPushButton::clicked, this, [this] { m_zones->SetZones({}); });
    layout->addWidget(detection, 1);

    auto* recording = new QGroupBox(tr("录像方式"), this);
    auto* recordingLayout = new QVBoxLayout(recording);
    auto* modeRow = new QHBoxLayout;
    m_mode = new QComboBox(recording);
    for (const RecordingMode mode : {RecordingMode::Continuous, RecordingMode::Motion, RecordingMode::Schedule}) {
        // The mode travels as item data, so the order of the items need not follow the enum's
        // values.
        m_mode->addItem(QCoreApplication::translate("CameraSettings", RecordingModeName(mode)), static_cast<int>(mode));
    }
    modeRow->addWidget(m_mode);
    m_motionTimes = new QWidget(recording);
    auto* timesRow = new QHBoxLayout(m_motionTimes);
    timesRow->setContentsMargins(0, 0, 0, 0);
    timesRow->addWidget(new QLabel(tr("移动前录像"), m_motionTimes));
    m_before = new QSpinBox(m_motionTimes);
    m_before->setRange(0, kMaxSecondsBefore);
    m_before->setSuffix(tr(" 秒"));
    timesRow->addWidget(m_before);
    timesRow->addWidget(new QLabel(tr("移动后录像"), m_motionTimes));
    m_after = new QSpinBox(m_motionTimes);
    m_after->setRange(0, kMaxSecondsAfter);
    m_after->setSuffix(tr(" 秒"));
    timesRow->addWidget(m_after);
    modeRow->addWidget(m_motionTimes);
    modeRow->addStretch();
    recordingLayout->addLayout(modeRow);

    m_schedulePart = new QWidget(recording);
    auto* scheduleLayout = new QVBoxLayout(m_schedulePart);
    scheduleLayout->setContentsMargins(0, 0, 0, 0);
    auto* brushes = new QHBoxLayout;
    brushes->addWidget(new QLabel(tr("用鼠标涂抹每周的时段："), m_schedulePart));
    auto* brushGroup = new QButtonGroup(this);
    m_schedule = new ScheduleEditor(m_schedulePart);
    for (const HourPlan plan : {HourPlan::Continuous, HourPlan::Motion, HourPlan::Off}) {
        const QString text = plan == HourPlan::Continuous ? tr("连续录像")
                             : plan == HourPlan::Motion   ? tr("移动侦测录像")
                                                          : tr("不录像");
        auto* brush = new QRadioButton(text, m_schedulePart);
        const QColor colour = ScheduleEditor::ColourOf(plan);
        brush->setStyleSheet(QStringLiteral("QRadioButton { color: %1; font-weight: bold; }").arg(colour.darker(130).name()));
        brushGroup->addButton(brush);
        brushes->addWidget(brush);
        connect(brush, &QRadioButton::toggled, this, [this, plan](bool on) {
            if (on) {
                m_schedule->SetBrush(plan);
            }
        });
        if (plan == HourPlan::Motion) {
            // Done after the connect so that toggled() also hands this first brush to the schedule
            // editor.
            brush->setChecked(true);
        }
    }
    brushes->addStretch();
    scheduleLayout->addLayout(brushes);
    scheduleLayout->addWidget(m_schedule);
    recordingLayout->addWidget(m_schedulePart);
    m_note = new QLabel(recording);
    m_note->setStyleSheet(QStringLiteral("color: #a05000;"));
    m_note->setWordWrap(true);
    recordingLayout->addWidget(m_note);
    layout->addWidget(recording);

    AddOkCancelRow(this, layout, [this] { OnOK(); });
    // From here on a change runs UpdateEnabled, which reads all the controls through Settings(),
    // so these connections have to follow the building of the controls.
    connect(m_mode, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabled(); });
    connect(m_motion, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
    connect(m_schedule, &ScheduleEditor::changed, this, [this] { UpdateEnabled(); });

    SetSettings(ReadCameraSettings(g_settings, m_section));
    // Read back from the controls and not taken from the stored settings: a spin box clamps a
    // value outside its range, so this is what Settings() returns while nothing has been changed.
    m_loaded = Settings();

    // No thread is started when the caller supplied a picture or when the size has no positive
    // width and height to grab with.
    if (!picture.isNull() || grabSize.isEmpty()) {
        m_zones->SetPicture(picture, tr("（没有画面）"));
        return;
    }
    m_zones->SetPicture({}, tr("正在取得摄像头的画面…"));
    QPointer<CameraSettingsDialog> self(this);
    // The thread works on copies of the source and size and shares the cancel flag. It does not
    // look into self itself: that check belongs to the queued call, which runs on the GUI thread,
    // where the dialog may have been destroyed in the meantime and self is then null.
    m_grab = std::thread([self, source, grabSize, cancel = m_cancelGrab] {
        const cv::Mat bgr = GrabPicture(source, grabSize.width(), grabSize.height(), cancel.get());
        QImage image = ToImage(bgr);
        QMetaObject::invokeMethod(
            qApp,
            [self, image] {
                if (self) {
                    self->m_zones->SetPicture(image, tr("取不到摄像头的画面（摄像头可能正被使用）；\n屏蔽区域照样可以涂抹。"));
                }
            },
            Qt::QueuedConnection);
    });
}

// The flag is set before the join so that a grab still running can be told to stop. The join
// cannot be left out: destroying a std::thread that is still joinable ends the program. Without a
// grab the thread was never started and is not joinable.
CameraSettingsDialog::~CameraSettingsDialog()
{
    m_cancelGrab->store(true);
    if (m_grab.joinable()) {
        m_grab.join();
    }
}

CameraSettings CameraSettingsDialog::Settings() const
{
    CameraSettings settings;
    settings.motion = m_motion->isChecked();
    settings.sensitivity = m_sensitivity->currentIndex() + kMinSensitivity;
    settings.zones = m_zones->Zones();
    settings.mode = static_cast<RecordingMode>(m_mode->currentData().toInt());
    settings.schedule = m_schedule->Schedule();
    settings.secondsBefore = m_before->value();
    settings.secondsAfter = m_after->value();
    return settings;
}

// The counterpart of Settings(). The closing UpdateEnabled is needed because a control set to the
// value it already has sends no signal.
void CameraSettingsDialog::SetSettings(const CameraSettings& settings)
{
    m_motion->setChecked(settings.motion);
    m_sensitivity->setCurrentIndex(settings.sensitivity - kMinSensitivity);
    m_zones->SetZones(settings.zones);
    m_mode->setCurrentIndex(m_mode->findData(static_cast<int>(settings.mode)));
    m_schedule->SetSchedule(settings.schedule);
    m_before->setValue(settings.secondsBefore);
    m_after->setValue(settings.secondsAfter);
    UpdateEnabled();
}

// The seconds before and after are shown for a schedule too, since its hours can be set to motion
// recording. The note appears when recording depends on motion while the detection box is
// unticked; sensitivity and zones go by Detects() and not by that box alone.
void CameraSettingsDialog::UpdateEnabled()
{
    const CameraSettings settings = Settings();
    m_motionTimes->setVisible(settings.mode != RecordingMode::Continuous);
    m_schedulePart->setVisible(settings.mode == RecordingMode::Schedule);
    m_note->setVisible(settings.RecordsOnMotion() && !settings.motion);
    m_note->setText(tr("移动侦测录像需要移动侦测：这个摄像头会照样侦测移动。"));
    m_sensitivity->setEnabled(settings.Detects());
    m_zones->setEnabled(settings.Detects());
}

// Writes the whole set even when nothing was changed. Cancel does not come through here, so it
// leaves the section as it was.
void CameraSettingsDialog::OnOK()
{
    WriteCameraSettings(g_settings, m_section, Settings());
    accept();
}
