#pragma once

#include "camera/YuvFrame.h"
#include "record/RecordingStore.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A piece of a recording saved as a file of its own, without re-encoding.
struct ExportResult {
    bool ok = false;
    int64_t firstFrame = 0;  // where the copy starts: the key frame at or before the one asked for
    int64_t frames = 0;
    double framesPerSecond = 0;  // the rate written into the copy
    int64_t startMs = 0;     // wall clock of the first frame copied, when known
    int64_t endMs = 0;       // and of the last
    // A later recording of another codec or size could not join the copy:
    // it ends before it.
    bool cutShort = false;
    std::string error;       // in Chinese, for the user
};

// Frames `firstFrame` to `lastFrame` of one recording file.
struct ExportPart {
    std::string path;
    int64_t firstFrame = 0;
    int64_t lastFrame = 0;
};

// Copies the parts, in order, into a new AVI `target` (never replacing a
// file) at `framesPerSecond` (0: the first file's own rate). Frames can only
// be copied from a key frame on, so the copy starts at the key frame at or
// before the first part's first frame (every frame is one with MJPG, one in
// two seconds with the others); every recording starts with one.
ExportResult ExportFrames(const std::vector<ExportPart>& parts, double framesPerSecond, const std::string& target);
ExportResult ExportSpan(const std::string& source, int64_t firstFrame, int64_t lastFrame, const std::string& target);

// Stamps the time into a picture (its wallMs says when it was taken).
using PictureLabel = std::function<void(YuvFrame& picture)>;

// What camera `camera` recorded from `fromMs` to `toMs` (wall clock), across
// its files and across midnight, into a new AVI at the rate its frames
// really had (from the time map), so it plays in real time in any player.
// A camera recorded as it sends its stream (Matroska recordings) is copied
// into a new Matroska file with its sound and its own timing; with `label`
// its pictures are stamped with the time and encoded again. The target's
// extension must be ExportExtension's.
ExportResult ExportWallSpan(RecordingStore& store, int camera, int64_t fromMs, int64_t toMs, const std::string& target,
                            const PictureLabel& label = {});
// ".mkv" when the first recording of that span is a camera's own stream, else ".avi".
std::string ExportExtension(RecordingStore& store, int camera, int64_t fromMs, int64_t toMs);

// The picture camera `camera` showed at `wallMs` (the last frame taken at or
// before it), decoded.
struct PictureResult {
    bool ok = false;
    cv::Mat bgr;
    int64_t wallMs = 0;      // when it was taken
    std::string path;        // the recording it is from
    int64_t frame = 0;
    std::string error;       // in Chinese, for the user
};
PictureResult PictureAt(RecordingStore& store, int camera, int64_t wallMs);
// Frame `frame` of the AVI recording `path`, decoded.
PictureResult DecodeFrame(const std::string& path, int64_t frame);

// Names a user can tell apart: "摄像头1 2016-05-01 14.03.22-14.05.00.avi" (the
// end's date too when it is another day), "摄像头1 2016-05-01 14.03.22.250.jpg"
// (local time); the camera is named in the interface's language ("Camera 1 ...").
std::string ExportSpanName(int camera, int64_t startMs, int64_t endMs, const std::string& extension = ".avi");
std::string ExportPictureName(int camera, int64_t wallMs);
// The same for a camera called by its name ("门口 2016-05-01 ..."). The name
// is the user's own text: a slash or a control character in it becomes "_",
// so it can never reach outside the export folder.
std::string ExportSpanName(const std::string& camera, int64_t startMs, int64_t endMs,
                           const std::string& extension = ".avi");
std::string ExportPictureName(const std::string& camera, int64_t wallMs);
