#pragma once

#include "camera/CameraSources.h"
#include "detect/MotionDetector.h"
#include "detect/MotionZones.h"
#include "engine/RecordingSchedule.h"

#include <string>
#include <vector>

class AppSettings;

inline constexpr int kDefaultSecondsBefore = 5;
inline constexpr int kMaxSecondsBefore = 30;
inline constexpr int kDefaultSecondsAfter = 10;
inline constexpr int kMaxSecondsAfter = 600;

// What one camera does about motion and when it records. Each camera keeps
// its own in a section of its own: a USB camera by the port it sits in
// ("cam-usb-<port>"), a network camera by its stream number
// ("cam-stream<n>"). A camera without one detects as the options say
// (section "detect") and records all the time, as before there were any.
struct CameraSettings {
    bool motion = true;
    int sensitivity = kDefaultSensitivity;
    ZoneMask zones;
    RecordingMode mode = RecordingMode::Continuous;
    WeeklySchedule schedule;
    int secondsBefore = kDefaultSecondsBefore;
    int secondsAfter = kDefaultSecondsAfter;

    // Recording on motion needs detection, whatever `motion` says.
    bool RecordsOnMotion() const;
    bool Detects() const { return motion || RecordsOnMotion(); }
    bool operator==(const CameraSettings&) const = default;
};

// The section of the camera at `deviceIndex` of `sources`; "" when there is none.
std::string CameraSettingsSection(const std::vector<CameraSource>& sources, int deviceIndex);
CameraSettings ReadCameraSettings(const AppSettings& settings, const std::string& section);
void WriteCameraSettings(AppSettings& settings, const std::string& section, const CameraSettings& camera);
// Stream `stream` of `count` was removed: the later streams' settings move down with them.
void MoveStreamSettingsDown(AppSettings& settings, int stream, int count);

// Names of the modes as the program shows them.
const char* RecordingModeName(RecordingMode mode);
