/*
 * Loads and saves what each camera does about motion and recording, in a section of the settings
 * store that belongs to that camera. CameraSettingsSection derives the section's name from the
 * camera's place in the list, and reading and writing work on that name. With an empty name,
 * reading gives the general detection options plus defaults, and writing does nothing. Network
 * cameras are numbered by their order among the streams, so after one is removed
 * MoveStreamSettingsDown has to bring the others' values in line with their new numbers.
 */
#include "engine/CameraSettings.h"

#include "settings/AppSettings.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcCameraSettings, "lumvex.engine.settings")

namespace {

// These must be the keys WriteCameraSettings writes: one left out here would stay under the old
// stream number when a stream is removed.
constexpr const char* kKeys[] = {"motion", "sensitivity", "mask", "record", "schedule", "before", "after"};

// Keys of the settings store are split at '/': a port's sysfs path must not be.
std::string Escaped(const std::string& identity)
{
    std::string text;
    for (const char c : identity) {
        // The escape sign is escaped too, so two identities cannot end up as one section: a/b
        // becomes a%2Fb, while a%2Fb becomes a%252Fb.
        if (c == '%') {
            text += "%25";
        } else if (c == '/') {
            text += "%2F";
        } else if (c == '\\') {
            text += "%5C";
        } else {
            text += c;
        }
    }
    return text;
}

std::string StreamSection(int stream)
{
    return "cam-stream" + std::to_string(stream);
}

}  // namespace

bool CameraSettings::RecordsOnMotion() const
{
    return mode == RecordingMode::Motion || (mode == RecordingMode::Schedule && schedule.Uses(HourPlan::Motion));
}

const char* RecordingModeName(RecordingMode mode)
{
    switch (mode) {
    case RecordingMode::Continuous: return QT_TRANSLATE_NOOP("CameraSettings", "连续录像");
    case RecordingMode::Motion: return QT_TRANSLATE_NOOP("CameraSettings", "移动侦测录像");
    case RecordingMode::Schedule: return QT_TRANSLATE_NOOP("CameraSettings", "按计划录像");
    }
    return QT_TRANSLATE_NOOP("CameraSettings", "连续录像");
}

std::string CameraSettingsSection(const std::vector<CameraSource>& sources, int deviceIndex)
{
    if (deviceIndex < 0 || deviceIndex >= static_cast<int>(sources.size())) {
        return {};
    }
    const CameraSource& source = sources[static_cast<size_t>(deviceIndex)];
    if (source.kind == CameraSource::Kind::Stream) {
        // Only streams ahead of this one count, so numbers start at 0: in a list of USB, stream,
        // USB, stream, the last is cam-stream1.
        int stream = 0;
        for (int index = 0; index < deviceIndex; ++index) {
            stream += sources[static_cast<size_t>(index)].kind == CameraSource::Kind::Stream ? 1 : 0;
        }
        return StreamSection(stream);
    }
    // A camera with no port of its own to tell it by keeps its settings by its place in the list.
    return source.identity.empty() ? "cam-usb-#" + std::to_string(deviceIndex + 1) : "cam-usb-" + Escaped(source.identity);
}

CameraSettings ReadCameraSettings(const AppSettings& settings, const std::string& section)
{
    CameraSettings camera;
    // The general options come first and serve as the fallback for the camera's own keys below.
    // Only 1 means on; any other number reads as off.
    camera.motion = settings.ReadInt("detect", "motion", 1) == 1;
    camera.sensitivity = settings.ReadInt("detect", "sensitivity", kDefaultSensitivity);
    if (!section.empty()) {
        camera.motion = settings.ReadInt(section, "motion", camera.motion ? 1 : 0) == 1;
        camera.sensitivity = settings.ReadInt(section, "sensitivity", camera.sensitivity);
        const std::string mask = settings.ReadString(section, "mask", "");
        if (const auto zones = ZoneMask::FromText(mask)) {
            camera.zones = *zones;
        } else {
            qCWarning(lcCameraSettings, "[%s] mask=%s is no mask of %d x %d cells; nothing is masked", section.c_str(),
                      mask.c_str(), kZoneColumns, kZoneRows);
        }
        const int mode = settings.ReadInt(section, "record", 0);
        camera.mode = mode == 1 ? RecordingMode::Motion : mode == 2 ? RecordingMode::Schedule : RecordingMode::Continuous;
        const std::string schedule = settings.ReadString(section, "schedule", "");
        if (const auto weekly = WeeklySchedule::FromText(schedule)) {
            camera.schedule = *weekly;
        } else if (!schedule.empty()) {
            qCWarning(lcCameraSettings, "[%s] schedule is not %d letters C, M or -; every hour records", section.c_str(),
                      WeeklySchedule::kDays * WeeklySchedule::kHours);
        }
        camera.secondsBefore = settings.ReadInt(section, "before", kDefaultSecondsBefore);
        camera.secondsAfter = settings.ReadInt(section, "after", kDefaultSecondsAfter);
    }
    // Clamped last, so the limits hold whichever section a value came from: 900 seconds after
    // motion becomes 600.
    camera.sensitivity = std::clamp(camera.sensitivity, kMinSensitivity, kMaxSensitivity);
    camera.secondsBefore = std::clamp(camera.secondsBefore, 0, kMaxSecondsBefore);
    camera.secondsAfter = std::clamp(camera.secondsAfter, 0, kMaxSecondsAfter);
    return camera;
}

void WriteCameraSettings(AppSettings& settings, const std::string& section, const CameraSettings& camera)
{
    if (section.empty()) {
        return;
    }
    settings.WriteInt(section, "motion", camera.motion ? 1 : 0);
    settings.WriteInt(section, "sensitivity", camera.sensitivity);
    settings.WriteString(section, "mask", camera.zones.ToText());
    // The reader takes 1 as motion and 2 as schedule, so the enum's numeric values are part of the
    // stored format.
    settings.WriteInt(section, "record", static_cast<int>(camera.mode));
    settings.WriteString(section, "schedule", camera.schedule.ToText());
    settings.WriteInt(section, "before", camera.secondsBefore);
    settings.WriteInt(section, "after", camera.secondsAfter);
}

void MoveStreamSettingsDown(AppSettings& settings, int stream, int count)
{
    // The count is the one before the removal. Removing stream 1 of 4 copies section 2 to 1 and 3
    // to 2, then blanks section 3; going upwards, each section is read before it is overwritten.
    for (int index = stream; index + 1 < count; ++index) {
        for (const char* key : kKeys) {
            settings.WriteString(StreamSection(index), key, settings.ReadString(StreamSection(index + 1), key, ""));
        }
    }
    if (count > 0 && stream < count) {
        // Empty values read as the defaults.
        for (const char* key : kKeys) {
            settings.WriteString(StreamSection(count - 1), key, "");
        }
    }
}
