#pragma once

#include <string>
#include <vector>

class AppSettings;

// One place frames can come from. V4L2 devices come first, in their stable
// order; then the streams configured in section "camera" as "stream%d"
// (an address OpenCV can open: rtsp://, http://, a file, or a GStreamer
// pipeline ending in appsink) with their names in "streamname%d".
struct CameraSource {
    enum class Kind { V4l2, Stream };
    Kind kind = Kind::V4l2;
    std::string name;
    std::string location;  // the node path or the stream address
    std::string identity;  // a V4L2 camera's USB port (by-path link or sysfs path), stable across re-plugs
};

std::vector<CameraSource> ListCameraSources(const AppSettings& settings);
std::vector<CameraSource> ConfiguredStreams(const AppSettings& settings);
