#include "camera/PreviewScaler.h"

#include <opencv2/imgproc.hpp>

namespace {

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
    // Each plane is scaled straight into its place in one I420 buffer, the
    // layout the colour conversion reads.
    m_packed.create(evenHeight * 3 / 2, evenWidth, CV_8UC1);
    uint8_t* const base = m_packed.data;
    const cv::Size chroma(evenWidth / 2, evenHeight / 2);
    cv::Mat cellY(evenHeight, evenWidth, CV_8UC1, base);
    cv::Mat cellU(chroma, CV_8UC1, base + evenWidth * evenHeight);
    cv::Mat cellV(chroma, CV_8UC1, base + evenWidth * evenHeight + chroma.area());
    cv::resize(*luma, cellY, cellY.size(), 0, 0, interpolation);
    cv::resize(frame.u, cellU, chroma, 0, 0, interpolation);
    cv::resize(frame.v, cellV, chroma, 0, 0, interpolation);
    if (evenWidth == width && evenHeight == height) {
        cv::cvtColor(m_packed, out, cv::COLOR_YUV2BGR_I420);
        return true;
    }
    cv::cvtColor(m_packed, m_bgr, cv::COLOR_YUV2BGR_I420);
    m_bgr(cv::Rect(0, 0, width, height)).copyTo(out);
    return true;
}
