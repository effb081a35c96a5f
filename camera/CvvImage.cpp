#include "camera/CvvImage.h"

#include "camera/CellCanvas.h"
#include "camera/ImageFile.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kMaxSide = 10000;

// The part of `pixels` covered by `rect`, growing the canvas when the cell grew.
cv::Mat TargetArea(cv::Mat& pixels, const cv::Rect& rect)
{
    const int width = std::max(pixels.cols, rect.x + rect.width);
    const int height = std::max(pixels.rows, rect.y + rect.height);
    if (pixels.empty() || width != pixels.cols || height != pixels.rows || pixels.type() != CV_8UC3) {
        cv::Mat grown(height, width, CV_8UC3, cv::Scalar::all(0));
        if (!pixels.empty() && pixels.type() == CV_8UC3) {
            pixels.copyTo(grown(cv::Rect(0, 0, pixels.cols, pixels.rows)));
        }
        pixels = grown;
    }
    return pixels(rect);
}

// Brings any 8-bit image to the canvas's BGR layout, upright.
void ToCanvasLayout(const cv::Mat& source, int origin, cv::Mat& out)
{
    switch (source.channels()) {
    case 1:
        cv::cvtColor(source, out, cv::COLOR_GRAY2BGR);
        break;
    case 4:
        cv::cvtColor(source, out, cv::COLOR_BGRA2BGR);
        break;
    default:
        out = source;
        break;
    }
    if (origin == CvvImage::kBottomLeft) {
        cv::flip(out, out, 0);
    }
}

}  // namespace

bool CvvImage::MakeImage(int width, int height, int bitsPerPixel, int origin)
{
    if ((bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) || width < 0 || height < 0 ||
        width >= kMaxSide || height >= kMaxSide || (origin != kTopLeft && origin != kBottomLeft)) {
        return false;
    }
    const int channels = bitsPerPixel / 8;
    if (m_pImage.empty() || BitsPerPixel() != bitsPerPixel || m_pImage.cols != width || m_pImage.rows != height) {
        m_pImage = cv::Mat(height, width, CV_8UC(channels));
        m_roi = cv::Rect();
    }
    m_origin = origin;
    return !m_pImage.empty();
}

bool CvvImage::LoadFile(const std::string& path, int colourMode)
{
    const cv::Mat loaded = ReadImageFile(path, colourMode);
    if (loaded.empty()) {
        return false;
    }
    CopyImage(loaded, colourMode);
    return true;
}

bool CvvImage::LoadFileRegion(const std::string& path, int colourMode, const CornerRect& rect)
{
    return LoadFileRegion(path, colourMode, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

bool CvvImage::LoadFileRegion(const std::string& path, int colourMode, int x, int y, int width, int height)
{
    if (width < 0 || height < 0) {
        return false;
    }
    const cv::Mat loaded = ReadImageFile(path, colourMode);
    if (loaded.empty()) {
        return false;
    }
    if (width == 0 || height == 0) {
        x = 0;
        y = 0;
        width = loaded.cols;
        height = loaded.rows;
    }
    if (x > loaded.cols || y > loaded.rows || x + width < 0 || y + height < 0) {
        return false;
    }
    if (x < 0) {
        width += x;
        x = 0;
    }
    if (y < 0) {
        height += y;
        y = 0;
    }
    width = std::min(width, loaded.cols - x);
    height = std::min(height, loaded.rows - y);
    if (width <= 0 || height <= 0) {
        return false;
    }
    CopyImage(loaded(cv::Rect(x, y, width, height)), colourMode);
    return true;
}

bool CvvImage::SaveFile(const std::string& path)
{
    if (m_pImage.empty()) {
        return false;
    }
    // The writer's own verdict does not count (an unknown extension writes nothing).
    WriteImageFile(path, m_pImage);
    return true;
}

void CvvImage::CopyImage(const cv::Mat& image, int colourMode, int origin)
{
    if (image.empty() || image.depth() != CV_8U) {
        return;
    }
    int channels = image.channels();
    if (colourMode == 0) {
        channels = 1;
    } else if (colourMode > 0) {
        channels = image.channels() > 1 ? image.channels() : 3;
    }
    if (!MakeImage(image.cols, image.rows, channels * 8, origin)) {
        return;
    }
    if (channels == image.channels()) {
        image.copyTo(m_pImage);
    } else if (channels == 1) {
        cv::cvtColor(image, m_pImage, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    } else {
        cv::cvtColor(image, m_pImage, cv::COLOR_GRAY2BGR);
    }
}

void CvvImage::CopyImage(const CvvImage& other, int colourMode)
{
    if (!other.m_pImage.empty()) {
        const cv::Mat source = other.m_roi.empty() ? other.m_pImage : other.m_pImage(other.m_roi);
        CopyImage(source, colourMode, other.m_origin);
    }
}

void CvvImage::ReleaseImage()
{
    m_pImage.release();
    m_roi = cv::Rect();
}

void CvvImage::FillColour(uint32_t colour)
{
    if (m_pImage.empty()) {
        return;
    }
    const cv::Scalar value(colour & 255, (colour >> 8) & 255, (colour >> 16) & 255, colour >> 24);
    m_pImage.setTo(value);
}

void CvvImage::PaintAt(CellCanvas& target, int x, int y, int width, int height, int sourceX, int sourceY)
{
    if (m_pImage.empty() || m_pImage.depth() != CV_8U) {
        return;
    }
    sourceX = std::clamp(sourceX, 0, m_pImage.cols - 1);
    sourceY = std::clamp(sourceY, 0, m_pImage.rows - 1);
    width = std::max(0, std::min(width, m_pImage.cols - sourceX));
    height = std::max(0, std::min(height, m_pImage.rows - sourceY));
    if (width == 0 || height == 0 || x < 0 || y < 0) {
        return;
    }
    cv::Mat upright;
    ToCanvasLayout(m_pImage, m_origin, upright);
    const cv::Mat source = upright(cv::Rect(sourceX, sourceY, width, height));
    target.Paint([&](cv::Mat& pixels) { source.copyTo(TargetArea(pixels, cv::Rect(x, y, width, height))); });
}

namespace {

CvvImage::WindowShower& Shower()
{
    static CvvImage::WindowShower shower;
    return shower;
}

}  // namespace

void CvvImage::SetWindowShower(WindowShower shower)
{
    Shower() = std::move(shower);
}

void CvvImage::ShowInWindow(const std::string& windowName)
{
    if (!m_pImage.empty() && Shower()) {
        Shower()(windowName, m_pImage);
    }
}

int CvvImage::BitsPerPixel() const
{
    if (m_pImage.empty()) {
        return 0;
    }
    return static_cast<int>(m_pImage.elemSize1() * 8) * m_pImage.channels();
}

cv::Rect CvvImage::NormalizeRect(const CornerRect& rect)
{
    return cv::Rect(std::min(rect.left, rect.right), std::min(rect.top, rect.bottom),
                    std::abs(rect.right - rect.left), std::abs(rect.bottom - rect.top));
}

CvvImage::Scaling CvvImage::ScalingFor(const cv::Rect& source, const cv::Rect& target)
{
    if (source.width == target.width && source.height == target.height) {
        return Scaling::None;
    }
    return source.width > target.width ? Scaling::Shrink : Scaling::Stretch;
}

void CvvImage::PaintIntoRect(CellCanvas* target, const CornerRect* rect)
{
    if (target == nullptr || rect == nullptr || m_pImage.empty() || m_pImage.depth() != CV_8U) {
        return;
    }
    const cv::Rect source = m_roi.empty() ? cv::Rect(0, 0, m_pImage.cols, m_pImage.rows) : m_roi;
    const cv::Rect area = NormalizeRect(*rect);
    if (area.width <= 0 || area.height <= 0) {
        return;
    }
    const Scaling scaling = ScalingFor(source, area);
    if (scaling == Scaling::None) {
        PaintAt(*target, area.x, area.y, area.width, area.height, source.x, source.y);
        return;
    }
    cv::Mat upright;
    ToCanvasLayout(m_pImage(source), m_origin, upright);
    const int interpolation = scaling == Scaling::Shrink ? cv::INTER_AREA : cv::INTER_NEAREST;
    target->Paint([&](cv::Mat& pixels) {
        cv::Mat destination = TargetArea(pixels, area);
        cv::resize(upright, destination, destination.size(), 0, 0, interpolation);
    });
}
