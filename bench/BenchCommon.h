#pragma once

// What the benchmark's modes share: pre-made scenes and camera buffers, how
// CPU time and memory are read (of this process or of one it started), and
// how a program of ours is started with settings of its own.

#include "camera/YuvFrame.h"

#include <opencv2/core.hpp>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// CPU time of this process (user + system), all its threads, in ms.
double ProcessCpuMs();
// CPU time of the calling thread, in ms.
double ThreadCpuMs();
// Resident memory of a process (0: this one), in MiB.
double ResidentMiB(pid_t pid = 0);
// The same and its peak, in MiB.
std::pair<double, double> ProcessMemoryMiB(pid_t pid);

// Each thread of a process: its name and the CPU it used, in seconds, to the
// nanosecond (the scheduler's own count). A tick count is too coarse here: a
// camera copied costs well under 1 % of a core, a few ticks in a second.
struct ThreadCpu {
    std::string name;
    double seconds = 0;
};
std::map<long, ThreadCpu> ThreadCpuSeconds(pid_t pid);
// CPU time (ms) a process has spent so far, all its live threads; negative
// when it is gone.
double ProcessCpuMs(pid_t pid);

// Runs the event loop for a while.
void RunEventsFor(int milliseconds);

// The settings (g_settings) of a recording in this process: into
// `recordFolder`, at `rate`, no segment cuts, the time label on.
void PrepareRecording(int rate, const std::string& recordFolder);

// lumvex beside the benchmark in the build folder.
std::string LumvexProgramPath();
// Writes `text` as the settings file a lumvex started with
// XDG_CONFIG_HOME=`configFolder` reads.
void WriteProgramSettings(const std::string& configFolder, const std::string& text);

// The median; the mean of the middle two of an even count, 0 for none.
double Median(std::vector<double> values);

// A textured still background: a gradient under `boxes` filled boxes of up to
// 1/`boxFraction` of the picture's sides, placed by `rng`.
cv::Mat TexturedBackground(cv::Size size, int boxes, int boxFraction, cv::RNG& rng);

// A scene a camera might see: a textured still background, a ball crossing
// it, and a little sensor noise on every frame.
std::vector<cv::Mat> MakeScene(int width, int height, int count, double noise = 2.0);

// The frames of a scene as the recorder holds them.
std::vector<YuvFrame> ToYuvFrames(const std::vector<cv::Mat>& scene);

std::vector<uint8_t> ToYuyv(const cv::Mat& bgr);
std::vector<uint8_t> ToJpeg(const cv::Mat& bgr);

// What a camera hands over for each frame of a scene.
struct Input {
    std::string name;  // "yuyv" or "mjpeg"
    uint32_t fourcc = 0;
    std::vector<std::vector<uint8_t>> buffers;
};
Input MakeInput(const std::string& name, const std::vector<cv::Mat>& scene);

// "640x480", as the tables print a size.
std::string SizeText(cv::Size size);
