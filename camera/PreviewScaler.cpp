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

}  // namespace

bool PreviewScaler::Scale(const YuvFrame& frame, int width, int height, cv::Mat& out)
{
    if (frame.Empty() || width <= 0 || height <= 0) {
        return false;
    }
    const int factor = std::max(1, std::min(frame.Width() / width, frame.Height() / height));
    // Even sizes keep the chroma planes exactly half of the luma plane.
    const int reducedWidth = (frame.Width() / factor) & ~1;
    const int reducedHeight = (frame.Height() / factor) & ~1;
    if (reducedWidth < 2 || reducedHeight < 2) {
        return false;
    }
    const YuvFrame* source = &frame;
    if (factor > 1 || reducedWidth != frame.Width() || reducedHeight != frame.Height()) {
        const auto reduce = [factor](const cv::Mat& plane, int targetWidth, int targetHeight, cv::Mat& target) {
            const cv::Mat whole = plane(cv::Rect(0, 0, targetWidth * factor, targetHeight * factor));
            if (factor == 1) {
                whole.copyTo(target);
            } else {
                cv::resize(whole, target, cv::Size(targetWidth, targetHeight), 0, 0, cv::INTER_AREA);
            }
        };
        reduce(frame.y, reducedWidth, reducedHeight, m_reduced.y);
        reduce(frame.u, reducedWidth / 2, reducedHeight / 2, m_reduced.u);
        reduce(frame.v, reducedWidth / 2, reducedHeight / 2, m_reduced.v);
        source = &m_reduced;
    }
    Pack(*source, m_packed);
    if (reducedWidth == width && reducedHeight == height) {
        cv::cvtColor(m_packed, out, cv::COLOR_YUV2BGR_I420);
        return true;
    }
    cv::cvtColor(m_packed, m_bgr, cv::COLOR_YUV2BGR_I420);
    const bool enlarging = width > reducedWidth || height > reducedHeight;
    cv::resize(m_bgr, out, cv::Size(width, height), 0, 0, enlarging ? cv::INTER_NEAREST : cv::INTER_LINEAR);
    return true;
}
