#pragma once

#include "camera/CameraSources.h"
#include "engine/CameraSettings.h"

#include <QDialog>
#include <QImage>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;
class QSpinBox;
class QWidget;
class ScheduleEditor;
class ZoneEditor;

// "摄像头设置": one camera's motion detection (on/off, sensitivity, the zones
// painted on its picture) and how it records (continuously, on motion with
// seconds before and after, or by a weekly schedule). OK stores them in the
// camera's own section.
class CameraSettingsDialog : public QDialog {
    Q_OBJECT

public:
    // `picture` is what the camera shows now; without one, and with a
    // `grabSize`, one picture at that size is read from the camera meanwhile.
    CameraSettingsDialog(const CameraSource& source, std::string section, const QString& label, const QImage& picture,
                         QSize grabSize, QWidget* parent = nullptr);
    ~CameraSettingsDialog() override;

    CameraSettings Settings() const;
    void SetSettings(const CameraSettings& settings);
    void OnOK();

    ZoneEditor* Zones() const { return m_zones; }
    ScheduleEditor* Schedule() const { return m_schedule; }
    QComboBox* ModeBox() const { return m_mode; }
    QCheckBox* MotionBox() const { return m_motion; }

private:
    void UpdateEnabled();

    std::string m_section;
    QCheckBox* m_motion = nullptr;
    QComboBox* m_sensitivity = nullptr;
    ZoneEditor* m_zones = nullptr;
    QComboBox* m_mode = nullptr;
    QSpinBox* m_before = nullptr;
    QSpinBox* m_after = nullptr;
    QWidget* m_motionTimes = nullptr;
    QWidget* m_schedulePart = nullptr;
    ScheduleEditor* m_schedule = nullptr;
    QLabel* m_note = nullptr;
    CameraSettings m_loaded;
    std::shared_ptr<std::atomic<bool>> m_cancelGrab = std::make_shared<std::atomic<bool>>(false);
    std::thread m_grab;
};
