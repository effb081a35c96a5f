#pragma once

#include "camera/YuvFrame.h"

#include <opencv2/core.hpp>

// Makes a cell's picture from a camera frame: at the cell's size, the aspect
// ratio not kept, in the layout a window shows without converting it (8-bit
// B, G, R and an opaque fourth byte: Qt's RGB32). Each plane is reduced by
// exact halvings (box averages: fine detail does not shimmer) while it stays
// larger than the cell, then linearly for the rest of less than two; the
// colours are converted at the cell's size only. An enlargement repeats pixels. Keeps its scratch buffers between frames; one
// per worker.
class PreviewScaler {
public:
    bool Scale(const YuvFrame& frame, int width, int height, cv::Mat& out);

private:
    cv::Mat m_halves[2];  // luma reduced, alternately
    cv::Mat m_halvesU[2];
    cv::Mat m_halvesV[2];
    cv::Mat m_packed;
    cv::Mat m_bgr;
};
