#pragma once

// What the benchmark's modes share: pre-made scenes and camera buffers, and
// how CPU time and memory are read.

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

// CPU time of this process (user + system), all its threads, in ms.
double ProcessCpuMs();
// CPU time of the calling thread, in ms.
double ThreadCpuMs();
double ResidentMiB();

// Runs the event loop for a while.
void RunEventsFor(int milliseconds);

// A scene a camera might see: a textured still background, a ball crossing
// it, and a little sensor noise on every frame.
std::vector<cv::Mat> MakeScene(int width, int height, int count, double noise = 2.0);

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
