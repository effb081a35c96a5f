#pragma once

#include "camera/YuvFrame.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

struct AVFrame;
struct SwsContext;

// Pixel layout conversions through libswscale. One converter keeps its
// scaler between frames, so a worker or a source owns one for each direction
// it converts in. Not shared between threads.
class PixelConverter {
public:
    PixelConverter() = default;
    ~PixelConverter();
    PixelConverter(const PixelConverter&) = delete;
    PixelConverter& operator=(const PixelConverter&) = delete;

    // Packed 4:2:2 (V4L2's YUYV) of `stride` bytes a row.
    bool FromYuyv(const uint8_t* data, size_t bytes, int width, int height, int stride, YuvFrame& out);
    // 8-bit BGR, 3 or 4 channels, or grey.
    bool FromBgr(const cv::Mat& bgr, YuvFrame& out);
    // Any picture a libavcodec decoder gives (full-range JPEG layouts included).
    bool FromAvFrame(const AVFrame* frame, YuvFrame& out);
    // Raw pixels in any layout libavutil knows (AVPixelFormat), as a GStreamer
    // sink hands them: planes and their strides. `fullRange`: Y'CbCr levels
    // of 0 to 255 (JPEG's), not the usual 16 to 235.
    bool FromPlanes(int pixelFormat, const uint8_t* const planes[4], const int strides[4], int width, int height,
                    YuvFrame& out, bool fullRange = false);

    // The whole picture as 8-bit BGR (snapshots).
    bool ToBgr(const YuvFrame& frame, cv::Mat& bgr);
    // Into an AVFrame of another layout or size (an encoder that wants full range).
    bool ToAvFrame(const YuvFrame& frame, AVFrame* out);

private:
    bool Scale(int sourceFormat, int sourceRange, const uint8_t* const planes[4], const int strides[4], int width,
               int height, int targetFormat, int targetRange, uint8_t* const targets[4], const int targetStrides[4],
               int targetWidth, int targetHeight);

    SwsContext* m_context = nullptr;
    int m_range[2] = {-1, -1};
};
