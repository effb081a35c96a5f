#include "camera/PreviewScaler.h"

#include <opencv2/imgproc.hpp>

namespace {

// Halves a plane by averaging each 2 x 2 block, rounded as OpenCV rounds.
void Halve(const cv::Mat& plane, cv::Mat& out)
{
    const int width = plane.cols / 2;
    const int height = plane.rows / 2;
    out.create(height, width, CV_8UC1);
    for (int row = 0; row < height; ++row) {
        const uint8_t* __restrict top = plane.ptr(2 * row);
        const uint8_t* __restrict bottom = plane.ptr(2 * row + 1);
        uint8_t* __restrict half = out.ptr(row);
        for (int column = 0; column < width; ++column) {
            half[column] = static_cast<uint8_t>(
                (top[2 * column] + top[2 * column + 1] + bottom[2 * column] + bottom[2 * column + 1] + 2) >> 2);
        }
    }
}

// Quarters a plane by averaging each 4 x 4 block: two halvings in one pass
// over the frame, which is the costly part, read once instead of twice.
void Quarter(const cv::Mat& plane, cv::Mat& out)
{
    const int width = plane.cols / 4;
    const int height = plane.rows / 4;
    out.create(height, width, CV_8UC1);
    for (int row = 0; row < height; ++row) {
        const uint8_t* __restrict rows[4] = {plane.ptr(4 * row), plane.ptr(4 * row + 1), plane.ptr(4 * row + 2),
                                             plane.ptr(4 * row + 3)};
        uint8_t* __restrict quarter = out.ptr(row);
        for (int column = 0; column < width; ++column) {
            unsigned sum = 8;
            for (const uint8_t* line : rows) {
                sum += line[4 * column] + line[4 * column + 1] + line[4 * column + 2] + line[4 * column + 3];
            }
            quarter[column] = static_cast<uint8_t>(sum >> 4);
        }
    }
}

// Box averages over `plane` while it stays at least twice the target's
// size: two halvings at a time where there is room for them. Returns the
// plane, or the last reduction in `scratch`.
const cv::Mat& Reduce(const cv::Mat& plane, int width, int height, cv::Mat (&scratch)[2])
{
    const cv::Mat* reduced = &plane;
    int next = 0;
    while (reduced->cols / 2 >= width && reduced->rows / 2 >= height && reduced->cols >= 4 && reduced->rows >= 4) {
        if (reduced->cols / 4 >= width && reduced->rows / 4 >= height) {
            Quarter(*reduced, scratch[next]);
        } else {
            Halve(*reduced, scratch[next]);
        }
        reduced = &scratch[next];
        next = 1 - next;
    }
    return *reduced;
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
    const cv::Mat& luma = Reduce(frame.y, width, height, m_halves);
    // Colour conversion at the cell's size only, on even extents for 4:2:0;
    // chroma reduced the same way, as cheap as a linear step from its plane.
    const int evenWidth = (width + 1) & ~1;
    const int evenHeight = (height + 1) & ~1;
    const cv::Size chroma(evenWidth / 2, evenHeight / 2);
    const cv::Mat& u = Reduce(frame.u, chroma.width, chroma.height, m_halvesU);
    const cv::Mat& v = Reduce(frame.v, chroma.width, chroma.height, m_halvesV);
    const bool enlarging = evenWidth > luma.cols || evenHeight > luma.rows;
    const int interpolation = enlarging ? cv::INTER_NEAREST : cv::INTER_LINEAR;
    // Each plane is scaled straight into its place in one I420 buffer, the
    // layout the colour conversion reads.
    m_packed.create(evenHeight * 3 / 2, evenWidth, CV_8UC1);
    uint8_t* const base = m_packed.data;
    cv::Mat cellY(evenHeight, evenWidth, CV_8UC1, base);
    cv::Mat cellU(chroma, CV_8UC1, base + evenWidth * evenHeight);
    cv::Mat cellV(chroma, CV_8UC1, base + evenWidth * evenHeight + chroma.area());
    cv::resize(luma, cellY, cellY.size(), 0, 0, interpolation);
    cv::resize(u, cellU, chroma, 0, 0, interpolation);
    cv::resize(v, cellV, chroma, 0, 0, interpolation);
    if (evenWidth == width && evenHeight == height) {
        cv::cvtColor(m_packed, out, cv::COLOR_YUV2BGRA_I420);
        return true;
    }
    cv::cvtColor(m_packed, m_bgr, cv::COLOR_YUV2BGRA_I420);
    m_bgr(cv::Rect(0, 0, width, height)).copyTo(out);
    return true;
}
