/*
 * Each plane travels as a heap-allocated cv::Mat header that shares the reference-counted pixels;
 * libav's free callback deletes that header once the last user of the buffer lets go.
 */
#include "record/EncoderInput.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace {

AVBufferRef* LendPlane(const cv::Mat& plane)
{
    auto* owner = new cv::Mat(plane);
    // Read-only because other holders of the frame may share these pixels: libav code that wants
    // to write has to copy them first.
    AVBufferRef* buffer = av_buffer_create(
        owner->data, static_cast<size_t>(owner->step * owner->rows),
        [](void* opaque, uint8_t*) { delete static_cast<cv::Mat*>(opaque); }, owner, AV_BUFFER_FLAG_READONLY);
    if (buffer == nullptr) {
        delete owner;
    }
    return buffer;
}

}  // namespace

bool LendFrame(const YuvFrame& frame, AVFrame* picture)
{
    av_frame_unref(picture);
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = frame.Width();
    picture->height = frame.Height();
    const cv::Mat* planes[3] = {&frame.y, &frame.u, &frame.v};
    for (int plane = 0; plane < 3; ++plane) {
        picture->buf[plane] = LendPlane(*planes[plane]);
        if (picture->buf[plane] == nullptr) {
            // Also releases the planes lent before the one that failed.
            av_frame_unref(picture);
            return false;
        }
        picture->data[plane] = planes[plane]->data;
        picture->linesize[plane] = static_cast<int>(planes[plane]->step);
    }
    return true;
}
