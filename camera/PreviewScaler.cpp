#include "camera/PreviewScaler.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

// Packs the planes as OpenCV's I420 layout: Y rows, then U, then V.
void Pack(const YuvFrame& frame, cv::Mat& packed)
{
    const int width = frame.Width();
    const int height = frame.Height();
    packed.create(height * 3 / 2, width, CV_8UC1);
    frame.y.copyTo(packed.rowRange(0, height));
    const int quarter = (width / 2) * (height / 2);
    uint8_t* u = packed.ptr(height);
    uint8_t* v = u + quarter;
    for (int row = 0; row < height / 2; ++row) {
        std::copy_n(frame.u.ptr(row), width / 2, u + row * (width / 2));
        std::copy_n(frame.v.ptr(row), width / 2, v + row * (width / 2));
    }
}

// Halves a plane by averaging each 2 x 2 block (OpenCV's fast exact path).
void Halve(const cv::Mat& plane, cv::Mat& out)
{
    const cv::Mat even = plane(cv::Rect(0, 0, plane.cols & ~1, plane.rows & ~1));
    cv::resize(even, out, cv::Size(even.cols / 2, even.rows / 2), 0, 0, cv::INTER_AREA);
}

}  // namespace

bool PreviewScaler::Scale(const YuvFrame& frame, int width, int height, cv::Mat& out)
{
    if (frame.Empty() || width <= 0 || height <= 0 || frame.Width() < 2 || frame.Height() < 2) {
        return false;
    }
    // Luma, where the eye sees detail: exact halvings while the picture stays
    // at least as large as the cell (box averages: fine detail does not
    // shimmer), then a linear step for the rest of less than two.
    const cv::Mat* luma = &frame.y;
    int next = 0;
    while (luma->cols / 2 >= width && luma->rows / 2 >= height && luma->cols >= 4 && luma->rows >= 4) {
        Halve(*luma, m_halves[next]);
        luma = &m_halves[next];
        next = 1 - next;
    }
    // Colour conversion at the cell's size only, on even extents for 4:2:0.
    // Chroma has little detail of its own: one linear step from its plane.
    const int evenWidth = (width + 1) & ~1;
    const int evenHeight = (height + 1) & ~1;
    const bool enlarging = evenWidth > luma->cols || evenHeight > luma->rows;
    const int interpolation = enlarging ? cv::INTER_NEAREST : cv::INTER_LINEAR;
    cv::resize(*luma, m_cell.y, cv::Size(evenWidth, evenHeight), 0, 0, interpolation);
    cv::resize(frame.u, m_cell.u, cv::Size(evenWidth / 2, evenHeight / 2), 0, 0, interpolation);
    cv::resize(frame.v, m_cell.v, cv::Size(evenWidth / 2, evenHeight / 2), 0, 0, interpolation);
    Pack(m_cell, m_packed);
    if (evenWidth == width && evenHeight == height) {
        cv::cvtColor(m_packed, out, cv::COLOR_YUV2BGR_I420);
        return true;
    }
    cv::cvtColor(m_packed, m_bgr, cv::COLOR_YUV2BGR_I420);
    m_bgr(cv::Rect(0, 0, width, height)).copyTo(out);
    return true;
}
