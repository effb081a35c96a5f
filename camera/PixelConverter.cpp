/*
 * Converts camera pictures between packed 4:2:2, BGR, grey and decoded frames on one side and
 * limited-range 8-bit planar 4:2:0 on the other. The From methods size the output frame and take a
 * direct route where one exists: a plane copy, or YuyvToPlanes for packed input. What remains goes
 * through Scale, as do ToBgr and ToAvFrame, and Scale chooses between libswscale and the lookup
 * tables of MapRange. The libswscale context and the ranges it was last given are kept in the
 * converter from call to call, so two threads must not use one converter at the same time.
 */
#include "camera/PixelConverter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // The range is only ever raised to 1, never cleared, so the caller must set it beforehand. A
    // layout without a twin comes back unchanged, with the caller's range still standing.
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: range = 1; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: range = 1; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: range = 1; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: range = 1; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: range = 1; return AV_PIX_FMT_YUV411P;
    default: return format;
    }
}

// Packed 4:2:2 into the planes, two rows at a time, the chroma of both
// averaged (rounded up, as libswscale's own SIMD rounds). libswscale writes
// its planes past the caches, so the motion search, the preview and the
// encoder that read them next waited for memory: a tenth of a millisecond or
// more for each 720p frame. Even width and height.
void YuyvToPlanes(const uint8_t* data, int stride, int width, int height, YuvFrame& out)
{
    // Each pass writes rows `row` and `row + 1` but a single chroma row, so an odd height would
    // read and write one row too far. FromPlanes checks for even sizes before it calls this.
    for (int row = 0; row < height; row += 2) {
        const uint8_t* top = data + static_cast<ptrdiff_t>(row) * stride;
        const uint8_t* bottom = top + stride;
        uint8_t* lumaTop = out.y.ptr(row);
        uint8_t* lumaBottom = out.y.ptr(row + 1);
        uint8_t* u = out.u.ptr(row / 2);
        uint8_t* v = out.v.ptr(row / 2);
        int x = 0;
#if defined(__SSE2__)
        // Four bytes hold two pixels, as Y U Y V. Read as little-endian 16-bit lanes, the low byte
        // is luma and the high byte chroma, so a mask or a shift by 8 separates them. Both leave
        // values of at most 255, which the saturating pack therefore does not alter.
        const __m128i lowBytes = _mm_set1_epi16(0x00ff);
        const __m128i none = _mm_setzero_si128();
        // One step takes 16 pixels, 32 bytes of each row. The loads and stores are the unaligned
        // kind, so neither the rows nor the planes need 16-byte alignment.
        for (; x + 16 <= width; x += 16) {
            const auto* topPixels = reinterpret_cast<const __m128i*>(top + 2 * x);
            const auto* bottomPixels = reinterpret_cast<const __m128i*>(bottom + 2 * x);
            const __m128i top0 = _mm_loadu_si128(topPixels);
            const __m128i top1 = _mm_loadu_si128(topPixels + 1);
            const __m128i bottom0 = _mm_loadu_si128(bottomPixels);
            const __m128i bottom1 = _mm_loadu_si128(bottomPixels + 1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaTop + x),
                             _mm_packus_epi16(_mm_and_si128(top0, lowBytes), _mm_and_si128(top1, lowBytes)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaBottom + x),
                             _mm_packus_epi16(_mm_and_si128(bottom0, lowBytes), _mm_and_si128(bottom1, lowBytes)));
            // U V U V ... of both rows, averaged, then apart.
            const __m128i chroma = _mm_avg_epu8(
                _mm_packus_epi16(_mm_srli_epi16(top0, 8), _mm_srli_epi16(top1, 8)),
                _mm_packus_epi16(_mm_srli_epi16(bottom0, 8), _mm_srli_epi16(bottom1, 8)));
            // The low bytes of the averaged chroma are U and the high bytes V. Packing against
            // zeros gathers eight values in the lower half, and only those 8 bytes are stored, so
            // the last step does not write past the end of a chroma row.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2),
                             _mm_packus_epi16(_mm_and_si128(chroma, lowBytes), none));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_packus_epi16(_mm_srli_epi16(chroma, 8), none));
        }
#endif
        // Finishes what the 16-pixel steps leave, or the whole row without SSE2: a width of 1288
        // leaves 8 pixels, 1280 none. It steps by two pixels because a pair shares one U and one
        // V.
        for (; x < width; x += 2) {
            lumaTop[x] = top[2 * x];
            lumaTop[x + 1] = top[2 * x + 2];
            lumaBottom[x] = bottom[2 * x];
            lumaBottom[x + 1] = bottom[2 * x + 2];
            // The sum is taken as int, so it cannot overflow a byte. The added 1 rounds halves up
            // just as _mm_avg_epu8 does: 100 and 101 give 101 on both paths.
            u[x / 2] = static_cast<uint8_t>((top[2 * x + 1] + bottom[2 * x + 1] + 1) >> 1);
            v[x / 2] = static_cast<uint8_t>((top[2 * x + 3] + bottom[2 * x + 3] + 1) >> 1);
        }
    }
}

// Describes the frame's planes in the four-entry form libswscale expects, with the unused fourth
// entry cleared. The pointers borrow the frame's memory, so the frame must already have been
// created, and creating it anew afterwards may leave them stale.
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

// One output level for each possible input byte. Luma and chroma need separate tables because luma
// is scaled from its black level and chroma around its neutral value, 128.
struct RangeTables {
    uint8_t luma[256];
    uint8_t chroma[256];
};

// Full (0-255) to limited (16-235, 16-240) range and back, for BT.601 Y'CbCr.
const RangeTables& RangeTable(bool toLimited)
{
    // Built once on first use; C++ makes that initialisation thread-safe, and the tables are only
    // read afterwards. Index 1 maps to limited range, index 0 to full.
    static const std::array<RangeTables, 2> tables = [] {
        std::array<RangeTables, 2> made{};
        for (int level = 0; level < 256; ++level) {
            // Rounding and clamping matter mostly on the way back to full range, where levels
            // outside the limited range would leave the byte: luma 0 gives about -18.6 and becomes
            // 0, and chroma 240 gives 255.5, which rounds to 256 and becomes 255. Towards limited
            // range, luma 255 gives 235 and chroma 0 gives 16.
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

// Tells whether a format has levels that the range tables can describe. RGB layouts, grey (a
// single component) and deeper samples give false, so Scale leaves their range handling to
// libswscale. Packed 4:2:2 passes here, although MapRange itself refuses it.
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
    // Packed, RGB and deeper layouts are refused before anything is written.
    if (layout == nullptr || (layout->flags & (AV_PIX_FMT_FLAG_PLANAR | AV_PIX_FMT_FLAG_RGB)) != AV_PIX_FMT_FLAG_PLANAR ||
        layout->nb_components != 3 || layout->comp[0].depth != 8) {
        return false;
    }
    const RangeTables& table = RangeTable(toLimited);
    for (int plane = 0; plane < 3; ++plane) {
        // Subsampled chroma is rounded up so that the last odd column or row is mapped too: a
        // width of 5 at half resolution has 3 chroma samples.
        const int planeWidth = plane == 0 ? width : AV_CEIL_RSHIFT(width, layout->log2_chroma_w);
        const int planeHeight = plane == 0 ? height : AV_CEIL_RSHIFT(height, layout->log2_chroma_h);
        const cv::Mat map(1, 256, CV_8UC1, const_cast<uint8_t*>(plane == 0 ? table.luma : table.chroma));
        const cv::Mat from(planeHeight, planeWidth, CV_8UC1, const_cast<uint8_t*>(planes[plane]), static_cast<size_t>(strides[plane]));
        // These headers wrap the caller's memory without copying. The size and type already match
        // what cv::LUT produces, so it writes into the target planes instead of allocating its
        // own. Since each output byte depends only on the same input byte, source and target may
        // be the same planes, as in Scale's second step.
        cv::Mat to(planeHeight, planeWidth, CV_8UC1, targets[plane], static_cast<size_t>(targetStrides[plane]));
        cv::LUT(from, map, to);
    }
    return true;
}

}  // namespace

// The context belongs to this object; sws_freeContext does nothing when given null.
PixelConverter::~PixelConverter()
{
    sws_freeContext(m_context);
}

// Ranges are 0 for limited and 1 for full. When they differ between two 8-bit Y'CbCr layouts the
// levels go through MapRange; otherwise libswscale does the whole conversion.
bool PixelConverter::Scale(int sourceFormat, int sourceRange, const uint8_t* const planes[4], const int strides[4],
                           int width, int height, int targetFormat, int targetRange, uint8_t* const targets[4],
                           const int targetStrides[4], int targetWidth, int targetHeight)
{
    if (width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0) {
        return false;
    }
    const auto source = static_cast<AVPixelFormat>(sourceFormat);
    const auto target = static_cast<AVPixelFormat>(targetFormat);
    // A full-range 4:2:0 picture of unchanged size needs only the tables, so its white goes from
    // 255 to 235. A full-range 4:2:2 one is first converted with both ranges given as full, then
    // mapped in the target planes. The inner call has equal ranges, so it cannot recurse again.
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
    // libswscale hands back the same context while sizes, formats and flags stay the same, which
    // spares setting up a scaler for each picture. A converter that alternates between two kinds
    // of conversion rebuilds it at each change.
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
        // BT.601 coefficients serve both sides. The last three arguments leave the picture's look
        // alone: brightness 0, and contrast and saturation of 1.0 in 16.16 fixed point.
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(context, coefficients, sourceRange, coefficients, targetRange, 0, 1 << 16, 1 << 16);
    }
    // The whole picture is passed as one slice starting at row 0. The result is the number of rows
    // written, so zero or a negative error code counts as failure.
    return sws_scale(context, planes, strides, 0, height, targets, targetStrides) > 0;
}

bool PixelConverter::FromYuyv(const uint8_t* data, size_t bytes, int width, int height, int stride, YuvFrame& out)
{
    // A stride of zero or less means rows without padding, at two bytes per pixel. A 640x480
    // picture then has a stride of 1280 and needs at least 614400 bytes. The sizes are tested
    // before the product is formed, so a negative height is not turned into a huge unsigned
    // number.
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
    // Four channels are read as BGR with an ignored fourth byte, so alpha has no effect. Two
    // channels, or more than four, are refused.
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
    // A full-range twin layout sets the range to 1 even when the caller passed `fullRange` as
    // false, so such a picture skips both direct routes below and has its levels mapped in Scale.
    const AVPixelFormat source = WithoutFullRange(static_cast<AVPixelFormat>(pixelFormat), sourceRange);
    // Odd sizes, full range and strides that are negative or shorter than a row do not suit the
    // two-row loop and go on to Scale.
    if (source == AV_PIX_FMT_YUYV422 && sourceRange == 0 && width % 2 == 0 && height % 2 == 0 && strides[0] > 0 &&
        strides[0] >= 2 * width) {
        YuyvToPlanes(planes[0], strides[0], width, height, out);
        return true;
    }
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
    // Only an explicit full-range mark or a twin layout counts as full; a frame with an
    // unspecified range is taken as limited.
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
    // Keeps the existing buffer when size and type already match, so a caller that reuses `bgr`
    // avoids an allocation for each picture.
    bgr.create(frame.Height(), frame.Width(), CV_8UC3);
    const uint8_t* planes[4] = {frame.y.data, frame.u.data, frame.v.data, nullptr};
    const int strides[4] = {static_cast<int>(frame.y.step), static_cast<int>(frame.u.step),
                            static_cast<int>(frame.v.step), 0};
    uint8_t* targets[4] = {bgr.data, nullptr, nullptr, nullptr};
    const int targetStrides[4] = {static_cast<int>(bgr.step), 0, 0, 0};
    // The differing ranges do not lead to the tables here, because BGR24 is not Y'CbCr; libswscale
    // expands the levels while converting.
    return Scale(AV_PIX_FMT_YUV420P, 0, planes, strides, frame.Width(), frame.Height(), AV_PIX_FMT_BGR24, 1, targets,
                 targetStrides, frame.Width(), frame.Height());
}

// `out` must arrive with its format, size, colour range and buffers set, as nothing is allocated
// here. Its size may differ from the frame's, in which case the picture is scaled to fit; the
// other conversions keep the size.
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
