#include "camera/CameraSources.h"

#include "camera/V4l2Device.h"
#include "settings/AppSettings.h"

std::vector<CameraSource> ConfiguredStreams(const AppSettings& settings)
{
    std::vector<CameraSource> streams;
    for (int index = 0;; ++index) {
        const std::string key = "stream" + std::to_string(index);
        const std::string address = settings.ReadString("camera", key, "");
        if (address.empty()) {
            break;
        }
        CameraSource source;
        source.kind = CameraSource::Kind::Stream;
        source.location = address;
        source.name = settings.ReadString("camera", "streamname" + std::to_string(index), "");
        if (source.name.empty()) {
            source.name = "网络摄像头 " + std::to_string(index + 1);
        }
        streams.push_back(source);
    }
    return streams;
}

std::vector<CameraSource> ListCameraSources(const AppSettings& settings)
{
    std::vector<CameraSource> sources;
    for (const V4l2Node& node : ListCaptureNodes()) {
        sources.push_back({CameraSource::Kind::V4l2, node.card, node.path, node.sortKey});
    }
    for (CameraSource& stream : ConfiguredStreams(settings)) {
        sources.push_back(std::move(stream));
    }
    return sources;
}
