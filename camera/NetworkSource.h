#pragma once

#include "camera/MediaPacket.h"
#include "camera/PixelConverter.h"
#include "camera/YuvFrame.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;

// A camera's clock, as seen from the times its packets reach us. The offset
// between arrival and the stream's own time is the smallest seen over the last
// 10 to 20 seconds (the packet that waited least), so network jitter and a
// burst of packets read late do not move the pictures' times, a camera clock
// that runs slower or faster than ours is followed, and a jump in the stream's
// timestamps starts afresh.
class ArrivalClock {
public:
    // One packet that reached us at `arrivalMs` (ms since 1970) stamped
    // `mediaMs` in the stream's own time.
    void Observe(int64_t arrivalMs, int64_t mediaMs);
    // When the picture stamped `mediaMs` was taken; `mediaMs` itself before
    // anything was observed.
    int64_t WallAt(int64_t mediaMs) const;
    bool Known() const { return m_known; }

private:
    bool m_known = false;
    int64_t m_windowStartMs = 0;
    int64_t m_currentMin = 0;
    int64_t m_previousMin = 0;
};

// A network camera (rtsp://, http://) read with libavformat: it hands on the
// camera's own packets, picture and sound, with their timestamps, and the
// wall-clock time of each picture. RTSP goes over TCP; a camera that answers
// that it offers UDP only is read over UDP. Every wait is bounded: opening
// gives up after the open time-out, a read after the read time-out, and a stop
// (RequestStop or the `cancelled` test) ends either within a tenth of a second.
// Pictures are decoded only when asked, at the cost chosen (DecodeMode).
// The address's password never reaches a log line or an error text.
// One thread at a time uses it; RequestStop may come from any thread.
class NetworkSource {
public:
    struct Options {
        std::chrono::milliseconds openTimeout{5000};
        std::chrono::milliseconds readTimeout{2000};
        bool sound = true;  // false: the camera's sound track is not even set up
    };

    enum class ReadResult {
        Packet,
        TimedOut,  // nothing within the read time-out: open again
        Ended,     // the camera ended the stream: open again
        Failed,    // a read error (Error()): open again
        Stopped,   // a stop was asked for
    };

    // What a picture costs to decode.
    enum class DecodeMode {
        EveryFrame,     // every picture, exact
        KeyFramesOnly,  // key frames only: one picture per key-frame interval, at a fraction of the cost
        Light,          // every picture, cheaper: H.264/H.265 without the deblocking filter (slightly
                        // blockier, errors do not grow past the next key frame); MJPEG/MPEG-4 at half size
    };

    explicit NetworkSource(std::string address, std::function<bool()> cancelled = {});
    NetworkSource(std::string address, std::function<bool()> cancelled, Options options);
    ~NetworkSource();
    NetworkSource(const NetworkSource&) = delete;
    NetworkSource& operator=(const NetworkSource&) = delete;

    // Addresses this source opens.
    static bool Handles(const std::string& address);

    // Connects and learns the tracks. False on failure (Reason(), Error()) or
    // when stopped (Stopped()).
    bool Open();
    ReadResult Read(MediaPacket& out);
    // Any thread: ends a waiting open or read soon after.
    void RequestStop();
    void Close();

    bool IsOpen() const { return m_format != nullptr; }
    bool Stopped() const;
    // Video first, then sound when the camera sends any.
    const std::vector<MediaTrack>& Tracks() const { return m_tracks; }
    int VideoTrack() const { return m_videoTrack; }
    int AudioTrack() const { return m_audioTrack; }
    // How often the camera's timestamps jumped and were made continuous.
    int TimestampJumps() const { return m_jumps; }
    // libavformat's words for the last failure, password hidden (for the log).
    const std::string& Error() const { return m_error; }
    // The same for the user, in Chinese ("" after a stop).
    const std::string& Reason() const { return m_reason; }
    // The address as it may be shown or logged.
    std::string ShownAddress() const;

    // Decodes the picture of a video packet read from this source. False when
    // the packet gives no picture (not a key frame in KeyFramesOnly, still
    // waiting for a key frame, damaged). `out.wallMs` is the picture's time.
    // With `convert` false the picture is decoded (the pictures after it
    // need it) but not converted into `out`, and false is returned.
    bool Decode(const MediaPacket& packet, YuvFrame& out, bool convert = true);
    void SetDecodeMode(DecodeMode mode);
    DecodeMode GetDecodeMode() const { return m_decodeMode; }
    // The pictures up to the next key frame are left out: Decode skips them
    // without decoding, and decodes again from that key frame on.
    void SkipToNextKeyFrame();
    // Pictures the decoder gave so far, converted or not.
    uint64_t PicturesDecoded() const { return m_picturesDecoded; }
    // The picture of the last of `packets` (video packets of `track` from a
    // key frame on, in order), decoded exactly by a decoder of its own: a
    // snapshot of a camera whose pictures are not decoded otherwise.
    static bool DecodeLast(const MediaTrack& track, const std::vector<MediaPacket>& packets, YuvFrame& out);

private:
    enum class Interruption { None, Stop, Deadline };

    static int Interrupt(void* opaque);
    bool OpenWith(bool rtsp);
    bool Fail(int error);
    void ArmDeadline(std::chrono::milliseconds timeout);
    ReadResult ReadFromNetwork(MediaPacket& out, int64_t& arrivalMs);
    void Stamp(MediaPacket& packet, int64_t arrivalMs);
    void ReadAhead();
    bool LearnPictureSize();
    int64_t MediaMs(const MediaPacket& packet) const;
    int64_t MediaMs(int track, int64_t ticks) const;
    bool OpenDecoder();
    void RememberWall(int64_t pts, int64_t wallMs);
    int64_t WallOfPicture(int64_t pts) const;

    std::string m_address;
    std::function<bool()> m_cancelled;
    Options m_options;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_deadlineNs{0};
    int64_t m_stopAskedNs = 0;
    Interruption m_interruption = Interruption::None;

    AVFormatContext* m_format = nullptr;
    std::vector<MediaTrack> m_tracks;
    std::vector<int> m_trackOfStream;
    int m_videoTrack = -1;
    int m_audioTrack = -1;
    int m_videoStream = -1;
    bool m_stampByArrival = false;
    int64_t m_openedMs = 0;
    std::string m_error;
    std::string m_reason;

    // Each track's timestamps made continuous: cameras (and RTSP servers
    // when another client joins) restart or jump their count, and a recording
    // must not see time run backwards or leap.
    struct TrackTime {
        int64_t correction = 0;
        int64_t lastDts = 0;
        int64_t lastArrivalMs = 0;
        int64_t stepTicks = 0;
        bool known = false;
    };
    void MakeContinuous(MediaPacket& packet, int64_t arrivalMs);
    std::vector<TrackTime> m_trackTimes;
    int m_jumps = 0;

    ArrivalClock m_clock;
    bool m_cameraClockKnown = false;
    int64_t m_cameraClockOffsetMs = 0;
    int64_t m_lastWallMs = 0;
    bool m_skewLogged = false;
    struct Waiting {
        MediaPacket packet;
        int64_t arrivalMs;
    };
    std::deque<Waiting> m_ahead;
    ReadResult m_pending = ReadResult::Packet;

    AVCodecContext* m_decoder = nullptr;
    AVFrame* m_picture = nullptr;
    DecodeMode m_decodeMode = DecodeMode::EveryFrame;
    bool m_needKeyFrame = true;
    bool m_decoderFailed = false;
    uint64_t m_picturesDecoded = 0;
    PixelConverter m_converter;
    std::array<std::pair<int64_t, int64_t>, 32> m_wallOfPts{};
    size_t m_nextWall = 0;
};
