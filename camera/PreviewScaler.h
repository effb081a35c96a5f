#pragma once

#include "camera/YuvFrame.h"

#include <opencv2/core.hpp>

// Makes a cell's picture from a camera frame: BGR at the cell's size, the
// aspect ratio not kept. A large reduction goes in two steps, an exact
// integer reduction of the Y'CbCr planes (a box average: fine detail does not
// shimmer) and then a linear one of the small rest; colours are converted at
// the small size only. An enlargement repeats pixels. Keeps its scratch
// buffers between frames; one per worker.
class PreviewScaler {
public:
    bool Scale(const YuvFrame& frame, int width, int height, cv::Mat& out);

private:
    YuvFrame m_reduced;
    cv::Mat m_packed;
    cv::Mat m_bgr;
};
