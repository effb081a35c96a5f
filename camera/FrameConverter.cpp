/*
 * Decides which V4L2 pixel formats are taken and unpacks one captured buffer into BGR, JPEG
 * through DecodeJpeg and the raw layouts through OpenCV. Both functions switch on the same five
 * codes, so a format added to one belongs in the other as well.
 */
#include "camera/FrameConverter.h"

#include "camera/JpegCodec.h"

#include <linux/videodev2.h>
#include <opencv2/imgproc.hpp>

bool IsSupportedPixelFormat(uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24:
        return true;
    default:
        return false;
    }
}

bool ConvertToBgr(uint32_t fourcc, const uint8_t* data, size_t bytesUsed, int width, int height, int bytesPerLine,
                  cv::Mat& out)
{
    if (data == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: {
        if (bytesUsed == 0) {
            return false;
        }
        // Decoding into a matrix of the right size and type reuses its pixels.
        return DecodeJpeg(data, bytesUsed, out) && !out.empty();
    }
    case V4L2_PIX_FMT_YUYV: {
        // A bytesPerLine of 0 or less means tightly packed rows: 640 pixels make 1280 bytes, so
        // 480 rows need 614400 bytes.
        const int stride = bytesPerLine > 0 ? bytesPerLine : width * 2;
        if (bytesUsed < static_cast<size_t>(stride) * height) {
            return false;
        }
        const cv::Mat yuyv(height, width, CV_8UC2, const_cast<uint8_t*>(data), stride);
        cv::cvtColor(yuyv, out, cv::COLOR_YUV2BGR_YUYV);
        return true;
    }
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24: {
        const int stride = bytesPerLine > 0 ? bytesPerLine : width * 3;
        if (bytesUsed < static_cast<size_t>(stride) * height) {
            return false;
        }
        const cv::Mat packed(height, width, CV_8UC3, const_cast<uint8_t*>(data), stride);
        if (fourcc == V4L2_PIX_FMT_RGB24) {
            cv::cvtColor(packed, out, cv::COLOR_RGB2BGR);
        } else {
            // The header `packed` only borrows the caller's buffer, so the pixels are copied for
            // `out` to outlive it.
            packed.copyTo(out);
        }
        return true;
    }
    default:
        return false;
    }
}
