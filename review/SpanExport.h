#pragma once

#include <cstdint>
#include <string>

// A piece of a recording saved as a file of its own, without re-encoding.
struct ExportResult {
    bool ok = false;
    int64_t firstFrame = 0;  // where the copy starts: the key frame at or before the one asked for
    int64_t frames = 0;
    std::string error;       // in Chinese, for the user
};

// Copies frames `firstFrame` to `lastFrame` of the AVI `source` into a new AVI
// `target` (never replacing a file). Frames can only be copied from a key
// frame on, so the copy starts at the key frame at or before `firstFrame`
// (every frame is one with MJPG, one in two seconds with the others).
ExportResult ExportSpan(const std::string& source, int64_t firstFrame, int64_t lastFrame, const std::string& target);

// Names a user can tell apart: "摄像头1 2016-05-01 14.03.22-14.05.00.avi",
// "摄像头1 2016-05-01 14.03.22.250.jpg" (local time).
std::string ExportSpanName(int camera, int64_t startMs, int64_t endMs);
std::string ExportPictureName(int camera, int64_t wallMs);
// The same for a camera called by its name ("门口 2016-05-01 ..."). The name
// is the user's own text: a slash or a control character in it becomes "_",
// so it can never reach outside the export folder.
std::string ExportSpanName(const std::string& camera, int64_t startMs, int64_t endMs);
std::string ExportPictureName(const std::string& camera, int64_t wallMs);
