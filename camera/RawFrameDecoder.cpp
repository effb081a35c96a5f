/*
 * Decodes one camera buffer into a YuvFrame, choosing the route by its V4L2 format code.
 * Uncompressed layouts go to the PixelConverter after a length check, while JPEG data first passes
 * through a libavcodec decoder. That decoder, its packet, its picture and the padded input buffer
 * are created on the first JPEG and reused, so one object must not decode on two threads at once.
 */
#include "camera/RawFrameDecoder.h"

#include <linux/videodev2.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

RawFrameDecoder::RawFrameDecoder() = default;

RawFrameDecoder::~RawFrameDecoder()
{
    // Each of these calls does nothing for a null pointer, as when no JPEG was ever decoded.
    avcodec_free_context(&m_jpeg);
    av_packet_free(&m_packet);
    av_frame_free(&m_picture);
}

bool RawFrameDecoder::Decode(uint32_t fourcc, const uint8_t* data, size_t bytesUsed, int width, int height,
                             int bytesPerLine, YuvFrame& out)
{
    if (data == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
        return m_converter.FromYuyv(data, bytesUsed, width, height, bytesPerLine, out);
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        // Width and height are not passed on: a JPEG carries its own size, and out takes that one.
        return DecodeJpeg(data, bytesUsed, out);
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24: {
        // Without a row length from the driver the rows are taken as unpadded: 640 pixels give
        // 1920 bytes, so 480 rows need 921600.
        const int stride = bytesPerLine > 0 ? bytesPerLine : width * 3;
        if (bytesUsed < static_cast<size_t>(stride) * height) {
            return false;
        }
        const uint8_t* planes[4] = {data, nullptr, nullptr, nullptr};
        const int strides[4] = {stride, 0, 0, 0};
        return m_converter.FromPlanes(fourcc == V4L2_PIX_FMT_BGR24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_RGB24, planes,
                                      strides, width, height, out);
    }
    default:
        return false;
    }
}

bool RawFrameDecoder::DecodeJpeg(const uint8_t* data, size_t bytesUsed, YuvFrame& out)
{
    if (bytesUsed == 0) {
        return false;
    }
    if (m_jpeg == nullptr) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        if (codec == nullptr) {
            return false;
        }
        m_jpeg = avcodec_alloc_context3(codec);
        m_packet = av_packet_alloc();
        m_picture = av_frame_alloc();
        if (m_jpeg == nullptr || m_packet == nullptr || m_picture == nullptr) {
            return false;
        }
        // Several cameras decode at once, each on its own worker.
        m_jpeg->thread_count = 1;
        if (avcodec_open2(m_jpeg, codec, nullptr) < 0) {
            avcodec_free_context(&m_jpeg);
            return false;
        }
    }
    // The decoder may read a little past the end of its input.
    m_padded.resize(bytesUsed + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(m_padded.data(), data, bytesUsed);
    std::memset(m_padded.data() + bytesUsed, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_packet_unref(m_packet);
    // The packet only borrows m_padded, which may move when it grows, so pointer and size are set
    // anew for each buffer.
    m_packet->data = m_padded.data();
    m_packet->size = static_cast<int>(bytesUsed);
    if (avcodec_send_packet(m_jpeg, m_packet) < 0) {
        return false;
    }
    const int received = avcodec_receive_frame(m_jpeg, m_picture);
    if (received < 0) {
        return false;
    }
    const bool converted = m_converter.FromAvFrame(m_picture, out);
    // The converter has written the pixels into out, so the decoder's picture can be given back
    // for reuse.
    av_frame_unref(m_picture);
    return converted;
}
