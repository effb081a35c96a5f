#include "camera/PixelConverter.h"

#include <algorithm>
#include <array>
#include <cmath>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// The J layouts are the full-range twins of the plain ones; swscale wants the
// plain layout with the range given apart.
AVPixelFormat WithoutFullRange(AVPixelFormat format, int& range)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: range = 1; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: range = 1; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: range = 1; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: range = 1; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: range = 1; return AV_PIX_FMT_YUV411P;
    default: return format;
    }
}

void Targets(YuvFrame& frame, uint8_t* planes[4], int strides[4])
{
    planes[0] = frame.y.data;
    planes[1] = frame.u.data;
    planes[2] = frame.v.data;
    planes[3] = nullptr;
    strides[0] = static_cast<int>(frame.y.step);
    strides[1] = static_cast<int>(frame.u.step);
    strides[2] = static_cast<int>(frame.v.step);
    strides[3] = 0;
}

struct RangeTables {
    uint8_t luma[256];
    uint8_t chroma[256];
};

// Full (0-255) to limited (16-235, 16-240) range and back, for BT.601 Y'CbCr.
const RangeTables& RangeTable(bool toLimited)
{
    static const std::array<RangeTables, 2> tables = [] {
        std::array<RangeTables, 2> made{};
        for (int level = 0; level < 256; ++level) {
            const auto clamp = [](double value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); };
            made[1].luma[level] = clamp(16 + level * 219.0 / 255.0);
            made[1].chroma[level] = clamp(128 + (level - 128) * 224.0 / 255.0);
            made[0].luma[level] = clamp((level - 16) * 255.0 / 219.0);
            made[0].chroma[level] = clamp(128 + (level - 128) * 255.0 / 224.0);
        }
        return made;
    }();
    return tables[toLimited ? 1 : 0];
}

bool IsYuv(AVPixelFormat format)
{
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format);
    return layout != nullptr && (layout->flags & AV_PIX_FMT_FLAG_RGB) == 0 && layout->nb_components >= 3 &&
           layout->comp[0].depth == 8;
}

// libswscale leaves the levels of a Y'CbCr picture as they are where it
// takes a shortcut (the same layout and size, and some layout changes), so
// the range of such a picture is mapped here, on planar 8-bit Y'CbCr.
bool MapRange(AVPixelFormat format, bool toLimited, const uint8_t* const planes[4], const int strides[4], int width,
              int height, uint8_t* const targets[4], const int targetStrides[4])
{
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format);
    if (layout == nullptr || (layout->flags & (AV_PIX_FMT_FLAG_PLANAR | AV_PIX_FMT_FLAG_RGB)) != AV_PIX_FMT_FLAG_PLANAR ||
        layout->nb_components != 3 || layout->comp[0].depth != 8) {
        return false;
    }
    const RangeTables& table = RangeTable(toLimited);
    for (int plane = 0; plane < 3; ++plane) {
        const int planeWidth = plane == 0 ? width : AV_CEIL_RSHIFT(width, layout->log2_chroma_w);
        const int planeHeight = plane == 0 ? height : AV_CEIL_RSHIFT(height, layout->log2_chroma_h);
        const cv::Mat map(1, 256, CV_8UC1, const_cast<uint8_t*>(plane == 0 ? table.luma : table.chroma));
        const cv::Mat from(planeHeight, planeWidth, CV_8UC1, const_cast<uint8_t*>(planes[plane]), static_cast<size_t>(strides[plane]));
        cv::Mat to(planeHeight, planeWidth, CV_8UC1, targets[plane], static_cast<size_t>(targetStrides[plane]));
        cv::LUT(from, map, to);
    }
    return true;
}

}  // namespace

PixelConverter::~PixelConverter()
{
    sws_freeContext(m_context);
}

bool PixelConverter::Scale(int sourceFormat, int sourceRange, const uint8_t* const planes[4], const int strides[4],
                           int width, int height, int targetFormat, int targetRange, uint8_t* const targets[4],
                           const int targetStrides[4], int targetWidth, int targetHeight)
{
    if (width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0) {
        return false;
    }
    const auto source = static_cast<AVPixelFormat>(sourceFormat);
    const auto target = static_cast<AVPixelFormat>(targetFormat);
    if (sourceRange != targetRange && IsYuv(source) && IsYuv(target)) {
        if (source == target && width == targetWidth && height == targetHeight) {
            return MapRange(source, targetRange == 0, planes, strides, width, height, targets, targetStrides);
        }
        // The layout and size first, keeping the levels; then the levels, in place.
        return Scale(sourceFormat, targetRange, planes, strides, width, height, targetFormat, targetRange, targets,
                     targetStrides, targetWidth, targetHeight) &&
               MapRange(target, targetRange == 0, targets, targetStrides, targetWidth, targetHeight, targets,
                        targetStrides);
    }
    SwsContext* context = sws_getCachedContext(m_context, width, height, static_cast<AVPixelFormat>(sourceFormat),
                                               targetWidth, targetHeight, static_cast<AVPixelFormat>(targetFormat),
                                               SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        return false;
    }
    if (context != m_context || m_range[0] != sourceRange || m_range[1] != targetRange) {
        m_context = context;
        m_range[0] = sourceRange;
        m_range[1] = targetRange;
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(context, coefficients, sourceRange, coefficients, targetRange, 0, 1 << 16, 1 << 16);
    }
    return sws_scale(context, planes, strides, 0, height, targets, targetStrides) > 0;
}

bool PixelConverter::FromYuyv(const uint8_t* data, size_t bytes, int width, int height, int stride, YuvFrame& out)
{
    if (stride <= 0) {
        stride = width * 2;
    }
    if (data == nullptr || width <= 0 || height <= 0 || bytes < static_cast<size_t>(stride) * height) {
        return false;
    }
    const uint8_t* planes[4] = {data, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    return FromPlanes(AV_PIX_FMT_YUYV422, planes, strides, width, height, out, false);
}

bool PixelConverter::FromBgr(const cv::Mat& bgr, YuvFrame& out)
{
    if (bgr.empty() || bgr.depth() != CV_8U) {
        return false;
    }
    AVPixelFormat format = AV_PIX_FMT_BGR24;
    if (bgr.channels() == 4) {
        format = AV_PIX_FMT_BGR0;
    } else if (bgr.channels() == 1) {
        format = AV_PIX_FMT_GRAY8;
    } else if (bgr.channels() != 3) {
        return false;
    }
    const uint8_t* planes[4] = {bgr.data, nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(bgr.step), 0, 0, 0};
    return FromPlanes(format, planes, strides, bgr.cols, bgr.rows, out, false);
}

bool PixelConverter::FromPlanes(int pixelFormat, const uint8_t* const planes[4], const int strides[4], int width,
                                int height, YuvFrame& out, bool fullRange)
{
    if (width <= 0 || height <= 0) {
        return false;
    }
    out.Create(width, height);
    int sourceRange = fullRange ? 1 : 0;
    const AVPixelFormat source = WithoutFullRange(static_cast<AVPixelFormat>(pixelFormat), sourceRange);
    if (source == AV_PIX_FMT_YUV420P && sourceRange == 0) {
        // Already the recording layout: a plain copy of each plane.
        const int chromaWidth = ChromaExtent(width);
        const int chromaHeight = ChromaExtent(height);
        cv::Mat(height, width, CV_8UC1, const_cast<uint8_t*>(planes[0]), strides[0]).copyTo(out.y);
        cv::Mat(chromaHeight, chromaWidth, CV_8UC1, const_cast<uint8_t*>(planes[1]), strides[1]).copyTo(out.u);
        cv::Mat(chromaHeight, chromaWidth, CV_8UC1, const_cast<uint8_t*>(planes[2]), strides[2]).copyTo(out.v);
        return true;
    }
    uint8_t* targets[4];
    int targetStrides[4];
    Targets(out, targets, targetStrides);
    return Scale(source, sourceRange, planes, strides, width, height, AV_PIX_FMT_YUV420P, 0, targets, targetStrides,
                 width, height);
}

bool PixelConverter::FromAvFrame(const AVFrame* frame, YuvFrame& out)
{
    if (frame == nullptr || frame->width <= 0 || frame->height <= 0 || frame->format < 0) {
        return false;
    }
    int range = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    const AVPixelFormat source = WithoutFullRange(static_cast<AVPixelFormat>(frame->format), range);
    if (range == 0 && source == AV_PIX_FMT_YUV420P) {
        return FromPlanes(source, frame->data, frame->linesize, frame->width, frame->height, out, false);
    }
    out.Create(frame->width, frame->height);
    uint8_t* targets[4];
    int targetStrides[4];
    Targets(out, targets, targetStrides);
    return Scale(source, range, frame->data, frame->linesize, frame->width, frame->height, AV_PIX_FMT_YUV420P, 0,
                 targets, targetStrides, frame->width, frame->height);
}

bool PixelConverter::ToBgr(const YuvFrame& frame, cv::Mat& bgr)
{
    if (frame.Empty()) {
        return false;
    }
    bgr.create(frame.Height(), frame.Width(), CV_8UC3);
    const uint8_t* planes[4] = {frame.y.data, frame.u.data, frame.v.data, nullptr};
    const int strides[4] = {static_cast<int>(frame.y.step), static_cast<int>(frame.u.step),
                            static_cast<int>(frame.v.step), 0};
    uint8_t* targets[4] = {bgr.data, nullptr, nullptr, nullptr};
    const int targetStrides[4] = {static_cast<int>(bgr.step), 0, 0, 0};
    return Scale(AV_PIX_FMT_YUV420P, 0, planes, strides, frame.Width(), frame.Height(), AV_PIX_FMT_BGR24, 1, targets,
                 targetStrides, frame.Width(), frame.Height());
}

bool PixelConverter::ToAvFrame(const YuvFrame& frame, AVFrame* out)
{
    if (frame.Empty() || out == nullptr) {
        return false;
    }
    int range = out->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    const AVPixelFormat target = WithoutFullRange(static_cast<AVPixelFormat>(out->format), range);
    const uint8_t* planes[4] = {frame.y.data, frame.u.data, frame.v.data, nullptr};
    const int strides[4] = {static_cast<int>(frame.y.step), static_cast<int>(frame.u.step),
                            static_cast<int>(frame.v.step), 0};
    return Scale(AV_PIX_FMT_YUV420P, 0, planes, strides, frame.Width(), frame.Height(), target, range, out->data,
                 out->linesize, out->width, out->height);
}
