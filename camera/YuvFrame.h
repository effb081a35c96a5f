#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

// One picture in the layout the recording encoders take: 8-bit planar
// Y'CbCr 4:2:0, BT.601 limited range, chroma planes of half width and height
// (rounded up). Every source's frames become this once, so the recording, the
// time label, the preview and motion detection all work on the camera's own
// pixels instead of a BGR copy. Planes share their pixels by reference count.
struct YuvFrame {
    cv::Mat y;
    cv::Mat u;
    cv::Mat v;
    // When it was taken, wall clock in ms since 1970; 0 when not known.
    int64_t wallMs = 0;

    int Width() const { return y.cols; }
    int Height() const { return y.rows; }
    bool Empty() const { return y.empty(); }

    // Gives the frame planes of this size, keeping its buffers when the size
    // stays and nobody else holds them.
    void Create(int width, int height);
    // Whether someone else still holds its pixels (a frame kept by reference).
    bool Held() const { return y.u != nullptr && y.u->refcount > 1; }
    void Release();
    YuvFrame Clone() const;
};

// Chroma extent for a luma extent: half, rounded up.
inline int ChromaExtent(int lumaExtent) { return (lumaExtent + 1) / 2; }

// Pure red of the time label, as the encoders would see a red BGR pixel.
struct YuvColour {
    uint8_t y;
    uint8_t u;
    uint8_t v;
};
YuvColour YuvFromBgr(uint8_t blue, uint8_t green, uint8_t red);
