/*
 * Manages the three planes of a picture and converts a BGR colour to the same Y'CbCr levels.
 */
#include "camera/YuvFrame.h"

#include <algorithm>
#include <cmath>

void YuvFrame::Create(int width, int height)
{
    // Each plane is judged by itself: one that is shared, resized or not continuous is replaced,
    // while the others keep their buffers. Pixels are not cleared either way.
    const auto reuse = [](cv::Mat& plane, int rows, int cols) {
        // A buffer another frame still holds must not be written into.
        if (plane.rows == rows && plane.cols == cols && plane.type() == CV_8UC1 && plane.u != nullptr &&
            plane.u->refcount == 1 && plane.isContinuous()) {
            return;
        }
        plane = cv::Mat(rows, cols, CV_8UC1);
    };
    reuse(y, height, width);
    reuse(u, ChromaExtent(height), ChromaExtent(width));
    reuse(v, ChromaExtent(height), ChromaExtent(width));
}

void YuvFrame::Release()
{
    y.release();
    u.release();
    v.release();
}

// Copies the pixels, so later drawing into either frame leaves the other unchanged.
YuvFrame YuvFrame::Clone() const
{
    return {y.clone(), u.clone(), v.clone(), wallMs};
}

YuvColour YuvFromBgr(uint8_t blue, uint8_t green, uint8_t red)
{
    // BT.601, limited range, as every encoder here expects its input.
    const double r = red / 255.0;
    const double g = green / 255.0;
    const double b = blue / 255.0;
    const auto clamp = [](double value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); };
    // Pure red gives 16 + 65.481 = 81, 128 - 37.797 = 90 and 128 + 112 = 240.
    return {clamp(16 + 65.481 * r + 128.553 * g + 24.966 * b), clamp(128 - 37.797 * r - 74.203 * g + 112.0 * b),
            clamp(128 + 112.0 * r - 93.786 * g - 18.214 * b)};
}
