#pragma once

#include "camera/PixelConverter.h"
#include "camera/YuvFrame.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// Turns one buffer as a V4L2 camera delivers it (YUYV, MJPEG, packed RGB)
// into the recording layout, without a BGR step: YUYV is re-sampled, MJPEG is
// decoded by libavcodec straight to its Y'CbCr planes.
class RawFrameDecoder {
public:
    RawFrameDecoder();
    ~RawFrameDecoder();
    RawFrameDecoder(const RawFrameDecoder&) = delete;
    RawFrameDecoder& operator=(const RawFrameDecoder&) = delete;

    // False for a buffer that is short, damaged or of a layout we do not take.
    bool Decode(uint32_t fourcc, const uint8_t* data, size_t bytesUsed, int width, int height, int bytesPerLine,
                YuvFrame& out);

private:
    bool DecodeJpeg(const uint8_t* data, size_t bytesUsed, YuvFrame& out);

    PixelConverter m_converter;
    AVCodecContext* m_jpeg = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_picture = nullptr;
    std::vector<uint8_t> m_padded;
};
