#include "camera/CameraChoice.h"

#include "settings/AppSettings.h"
#include "settings/Translate.h"
#include "camera/CCameraDS.h"
#include "camera/CaptureSize.h"

#include <map>
#include <mutex>

std::string CameraLabel(const std::string& name, int deviceIndex)
{
    return name + " #" + std::to_string(deviceIndex + 1);
}

std::string CameraDisplayName(int deviceIndex, const std::vector<CameraSource>& sources)
{
    if (deviceIndex >= 0 && deviceIndex < static_cast<int>(sources.size()) &&
        sources[deviceIndex].kind == CameraSource::Kind::Stream && !sources[deviceIndex].name.empty()) {
        return sources[deviceIndex].name;
    }
    return FillArgs(TrText("CameraChoice", "摄像头%1"), deviceIndex + 1);
}

std::string CaptureSizeKey(int deviceIndex, const std::vector<CameraSource>& sources)
{
    int streams = 0;
    for (int index = 0; index < static_cast<int>(sources.size()); ++index) {
        if (sources[index].kind != CameraSource::Kind::Stream) {
            continue;
        }
        if (index == deviceIndex) {
            // A stream keeps its size with its own entry, whatever number the
            // USB cameras plugged in at the moment give it.
            return "streamsize" + std::to_string(streams);
        }
        ++streams;
    }
    return "size" + std::to_string(deviceIndex);
}

std::string StoredCaptureSize(int deviceIndex, const std::vector<CameraSource>& sources)
{
    return g_settings.ReadString("camera", CaptureSizeKey(deviceIndex, sources), "640x480");
}

std::string StoredCaptureSize(int deviceIndex)
{
    return StoredCaptureSize(deviceIndex, CCameraDS::Sources());
}

namespace {

std::mutex g_deliveredMutex;
std::map<std::string, std::string> g_delivered;

}  // namespace

void NoteDeliveredSize(const std::string& location, int width, int height)
{
    std::lock_guard lock(g_deliveredMutex);
    if (width <= 0 || height <= 0) {
        g_delivered.erase(location);
        return;
    }
    g_delivered[location] = std::to_string(width) + "x" + std::to_string(height);
}

std::string DeliveredSize(const std::string& location)
{
    std::lock_guard lock(g_deliveredMutex);
    const auto found = g_delivered.find(location);
    return found == g_delivered.end() ? std::string() : found->second;
}

std::vector<CameraChoice> AllCameraChoices()
{
    std::vector<CameraChoice> choices;
    const auto sources = CCameraDS::Sources();
    for (int index = 0; index < static_cast<int>(sources.size()); ++index) {
        const CaptureSize size = ParseCaptureSize(StoredCaptureSize(index, sources));
        choices.push_back({index, size.width, size.height, CameraLabel(sources[index].name, index)});
    }
    return choices;
}
