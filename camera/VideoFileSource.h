#pragma once

#include "camera/FrameSource.h"
#include "camera/PixelConverter.h"

#include <chrono>
#include <cstdint>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

// A video file as a camera: decoded by libavformat and libavcodec and handed
// on at the file's own pace, one picture when its time has come, as a camera
// would send them. At its end no picture comes any more: the camera's worker
// sees a lost signal, and its reconnect plays the file again from the start.
class VideoFileSource : public FrameSource {
public:
    explicit VideoFileSource(std::string path);
    ~VideoFileSource() override;
    VideoFileSource(const VideoFileSource&) = delete;
    VideoFileSource& operator=(const VideoFileSource&) = delete;

    bool Open() override;
    bool Read(YuvFrame& out, std::chrono::milliseconds timeout) override;
    void Close();

private:
    // The next decoded picture into m_picture; false at the end or on an error.
    bool Decode();

    std::string m_path;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_decoder = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_picture = nullptr;
    int m_stream = -1;
    bool m_pending = false;  // m_picture holds a picture not handed on yet
    bool m_drained = false;
    double m_secondsPerTick = 0;
    int64_t m_firstTicks = INT64_MIN;
    int64_t m_lastTicks = INT64_MIN;
    std::chrono::steady_clock::time_point m_start;
    PixelConverter m_converter;
};
