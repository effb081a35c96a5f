#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecParameters;
struct AVPacket;

struct AvPacketFree {
    void operator()(AVPacket* packet) const;
};
using AvPacketPointer = std::unique_ptr<AVPacket, AvPacketFree>;

// One elementary stream of a camera (its picture or its sound), described as
// a recording of the camera's own packets needs it: the codec and its
// settings, and the unit of its timestamps.
struct MediaTrack {
    enum class Kind { Video, Audio };
    Kind kind = Kind::Video;
    std::shared_ptr<const AVCodecParameters> parameters;
    AVRational timeBase{1, 90000};
    // Pictures a second as the camera announces or the stream shows; 0/1 when not known.
    AVRational frameRate{0, 1};

    // A copy of `parameters` owned by the track.
    static std::shared_ptr<const AVCodecParameters> Copy(const AVCodecParameters* parameters);
};

// Where a video packet's wall-clock time comes from.
enum class WallClockSource {
    Arrival,       // when it reached us, smoothed over the stream's own timing
    SenderReport,  // the camera's clock, from its RTCP sender reports
};

// One packet as the camera sent it, unchanged.
struct MediaPacket {
    AvPacketPointer packet;  // data, flags and timestamps in its track's time base
    int track = -1;          // index into the source's tracks
    MediaTrack::Kind kind = MediaTrack::Kind::Video;
    bool key = false;
    // Video packets: when the picture was taken, ms since 1970; 0 for sound.
    int64_t wallMs = 0;
    WallClockSource wallSource = WallClockSource::Arrival;

    // Another reference to the same data (no copy of the bytes).
    MediaPacket Share() const;
};
