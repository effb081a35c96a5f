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
    // A network camera recorded as it sends its stream ("streamcopy%d" 1)
    // instead of decoded, labelled and encoded again (missing or 0).
    bool streamCopy = false;
    // Its low-resolution second stream ("streamsub%d"), for the cell and for motion; "" when none.
    std::string subStream;
};

std::vector<CameraSource> ListCameraSources(const AppSettings& settings);

// One configured stream as the add/edit dialog gives it.
struct StreamEntry {
    std::string name;
    std::string address;
    bool streamCopy = false;
    std::string subStream;
};

// The configured streams kept as "stream%d", "streamname%d", "streamsize%d",
// "streamcopy%d" and "streamsub%d", numbered from 0 without a gap: adding
// appends, removing moves the later ones down.
void AddStream(AppSettings& settings, const StreamEntry& entry);
void ReplaceStream(AppSettings& settings, int stream, const StreamEntry& entry);
void RemoveStream(AppSettings& settings, int stream);

// Addresses of network cameras, which can be recorded as they send them.
bool IsNetworkCameraAddress(const std::string& address);

// A camera's name as it may be shown: control characters (a line break) become
// spaces, and a long one is cut at 40 characters with "…".
std::string CleanCameraName(const std::string& name);

// A network address with a user name and password put in ("rtsp://user:pw@host/...");
// other addresses and empty names are left as they are.
std::string WithCredentials(const std::string& address, const std::string& user, const std::string& password);

// An address or pipeline as it may be shown or logged: the password of any
// "scheme://user:password@" and of a "user-pw=" property replaced by "***".
std::string RedactAddress(const std::string& address);

// Why a source could not be opened, in Chinese, from what GStreamer or
// libavformat said ("" when nothing is known).
std::string OpenFailureReason(const std::string& error);
std::vector<CameraSource> ConfiguredStreams(const AppSettings& settings);
