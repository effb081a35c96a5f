#include "record/EncoderInput.h"

#include <map>
#include <mutex>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace {

AVBufferRef* LendPlane(const cv::Mat& plane)
{
    auto* owner = new cv::Mat(plane);
    AVBufferRef* buffer = av_buffer_create(
        owner->data, static_cast<size_t>(owner->step * owner->rows),
        [](void* opaque, uint8_t*) { delete static_cast<cv::Mat*>(opaque); }, owner, AV_BUFFER_FLAG_READONLY);
    if (buffer == nullptr) {
        delete owner;
    }
    return buffer;
}

// libavcodec's MPEG encoders read a picture in place only when its rows are
// as long as those of their own pictures, which carry a margin for the motion
// search on either side (16 pixels) and are aligned for SIMD; every other
// picture is copied into one of theirs first. The candidate is laid out the
// way the library lays out its own, and tried.
PlaneLayout Candidate(AVCodecContext* probe)
{
    constexpr int kMargin = 16;
    AVFrame* own = av_frame_alloc();
    if (own == nullptr) {
        return {};
    }
    own->format = probe->pix_fmt;
    own->width = probe->width + 2 * kMargin;
    own->height = probe->height + 2 * kMargin;
    PlaneLayout layout;
    if (avcodec_default_get_buffer2(probe, own, 0) == 0) {
        layout = {probe->width, probe->height, {own->linesize[0], own->linesize[1], own->linesize[2]}};
    }
    av_frame_free(&own);
    return layout;
}

// Whether `probe` keeps frames of this layout instead of copying them. The
// first frame is always copied: the encoder learns its own rows from it.
bool TakenInPlace(AVCodecContext* probe, const PlaneLayout& layout)
{
    constexpr int kFrames = 3;
    AVFrame* picture = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool inPlace = picture != nullptr && packet != nullptr;
    YuvFrame frames[2];
    for (int i = 0; i < kFrames && inPlace; ++i) {
        YuvFrame& frame = frames[i % 2];
        frame.layout = layout;
        frame.Create(layout.width, layout.height);
        frame.y.setTo(16 + 8 * i);
        frame.u.setTo(128);
        frame.v.setTo(128);
        if (!LendFrame(frame, picture)) {
            inPlace = false;
            break;
        }
        picture->pts = i;
        const bool sent = avcodec_send_frame(probe, picture) >= 0;
        av_frame_unref(picture);
        while (sent && avcodec_receive_packet(probe, packet) >= 0) {
            av_packet_unref(packet);
        }
        if (!sent) {
            inPlace = false;
        } else if (i > 0) {
            inPlace = frame.y.u->refcount > 1;
        }
    }
    av_frame_free(&picture);
    av_packet_free(&packet);
    return inPlace;
}

PlaneLayout FindDirectLayout(const AVCodecContext* encoder)
{
    AVCodecContext* probe = avcodec_alloc_context3(encoder->codec);
    if (probe == nullptr) {
        return {};
    }
    probe->width = encoder->width;
    probe->height = encoder->height;
    probe->pix_fmt = encoder->pix_fmt;
    probe->time_base = encoder->time_base;
    probe->framerate = encoder->framerate;
    probe->gop_size = encoder->gop_size;
    probe->max_b_frames = encoder->max_b_frames;
    probe->thread_count = 1;
    probe->flags = encoder->flags;
    probe->global_quality = encoder->global_quality;
    PlaneLayout found;
    if (avcodec_open2(probe, encoder->codec, nullptr) >= 0) {
        const PlaneLayout candidate = Candidate(probe);
        if (candidate.width > 0 && TakenInPlace(probe, candidate)) {
            found = candidate;
        }
    }
    avcodec_free_context(&probe);
    return found;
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
            av_frame_unref(picture);
            return false;
        }
        picture->data[plane] = planes[plane]->data;
        picture->linesize[plane] = static_cast<int>(planes[plane]->step);
    }
    return true;
}

PlaneLayout DirectInputLayout(const AVCodecContext* encoder)
{
    if (encoder == nullptr || encoder->codec == nullptr || encoder->pix_fmt != AV_PIX_FMT_YUV420P) {
        return {};
    }
    static std::mutex mutex;
    static std::map<std::tuple<int, int, int>, PlaneLayout> known;
    const auto key = std::make_tuple(static_cast<int>(encoder->codec_id), encoder->width, encoder->height);
    {
        std::lock_guard lock(mutex);
        if (const auto found = known.find(key); found != known.end()) {
            return found->second;
        }
    }
    // Tried outside the lock: another camera's open need not wait for it.
    const PlaneLayout layout = FindDirectLayout(encoder);
    std::lock_guard lock(mutex);
    return known.emplace(key, layout).first->second;
}
