#pragma once

#include "camera/PixelConverter.h"
#include "record/AviReader.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// The libavcodec codec (an AVCodecID) of an AVI video stream, by its
// format's tag, else by its header's; 0 (none) when neither is known.
int AviCodecId(const AviVideo& video);

// The pictures of an AVI recording, read by the store's reader and decoded by
// libavcodec: what the review's players show and a picture export saves. It
// reads a recording still being written as far as it is written (no copy, no
// index of its own on disk) and learns what came since with Reread. Frames
// are decoded in order from a key frame; asked for the next ones, it goes on
// where it stopped. Not shared between threads.
class RecordingDecoder {
public:
    RecordingDecoder();
    ~RecordingDecoder();
    RecordingDecoder(const RecordingDecoder&) = delete;
    RecordingDecoder& operator=(const RecordingDecoder&) = delete;

    // False when the file cannot be read or its codec decoded; Error() says why.
    bool Open(const std::string& path);
    // Reads the file's index again; frames already known stay where they are.
    bool Reread();
    const std::string& Path() const { return m_reader.Path(); }
    // In Chinese, for the user.
    const std::string& Error() const { return m_error; }
    int64_t FrameCount() const { return m_reader.FrameCount(); }
    // Finished when last read: no frame will be added.
    bool Complete() const { return m_reader.Condition() == AviCondition::Complete; }
    int64_t KeyFrameAtOrBefore(int64_t frame) const { return m_reader.KeyFrameAtOrBefore(frame); }
    // The first key frame after `frame`; -1 when none is known yet.
    int64_t KeyFrameAfter(int64_t frame) const;

    // Decodes frame `frame` (Decoded() then says which frame's picture came
    // out: a later one only where a damaged frame, or an empty one a decoder
    // that holds pictures back cannot place, was passed over). False when it is not in the file or cannot be
    // decoded (damaged).
    bool Decode(int64_t frame);
    // The frame whose picture was decoded last; -1 before the first.
    int64_t Decoded() const { return m_pictureFrame; }
    // That picture as 8-bit BGR, at its own size.
    bool Picture(cv::Mat& bgr);

private:
    struct CodecFree {
        void operator()(AVCodecContext* context) const;
    };
    struct FrameFree {
        void operator()(AVFrame* frame) const;
    };
    struct PacketFree {
        void operator()(AVPacket* packet) const;
    };
    bool OpenCodec();
    void Restart(int64_t fromFrame);
    bool Send(int64_t frame);
    void Receive();

    AviReader m_reader;
    std::unique_ptr<AVCodecContext, CodecFree> m_codec;
    std::unique_ptr<AVFrame, FrameFree> m_picture;
    std::unique_ptr<AVFrame, FrameFree> m_received;
    std::unique_ptr<AVPacket, PacketFree> m_packet;
    std::string m_error;
    // The next frame to send to the decoder, and the frames sent whose
    // pictures have not come out yet (a decoder may hold a few back).
    int64_t m_next = -1;
    std::deque<int64_t> m_waiting;
    bool m_drained = false;  // told that no more frames come: a restart is due
    int64_t m_pictureFrame = -1;
    PixelConverter m_toYuv;
    PixelConverter m_toBgr;
    YuvFrame m_yuv;
};
