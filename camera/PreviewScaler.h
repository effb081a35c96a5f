#pragma once

#include "camera/YuvFrame.h"

#include <opencv2/core.hpp>

// Makes a cell's picture from a camera frame: BGR at the cell's size, the
// aspect ratio not kept. Luma is reduced by exact halvings (box averages:
// fine detail does not shimmer) while the picture stays larger than the
// cell, then linearly for the rest of less than two; chroma linearly; the
// colours are converted at the cell's size only. An enlargement repeats
// pixels. Keeps its scratch buffers between frames; one
// per worker.
class PreviewScaler {
public:
    bool Scale(const YuvFrame& frame, int width, int height, cv::Mat& out);

private:
    cv::Mat m_halves[2];  // luma halved, alternately
    cv::Mat m_packed;
    cv::Mat m_bgr;
};
