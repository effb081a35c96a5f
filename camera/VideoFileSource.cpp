/*
 * Open builds the demuxer, decoder, packet and picture and resets the clock. Read then pulls
 * pictures through Decode, works out from each timestamp when it is due relative to the first, and
 * converts it once that moment has come. A picture that is early stays in m_picture, marked by
 * m_pending, across calls to Read, so nothing may decode into m_picture while that flag is set.
 */
#include "camera/VideoFileSource.h"

#include "camera/LibavLog.h"

#include <algorithm>
#include <climits>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

// A picture without a time of its own follows the last at this rate.
constexpr double kRateWithoutTimes = 25.0;

}  // namespace

VideoFileSource::VideoFileSource(std::string path) : m_path(std::move(path)) {}

VideoFileSource::~VideoFileSource()
{
    Close();
}

bool VideoFileSource::Open()
{
    // Reopening starts from nothing: the old demuxer and decoder go first, so playback begins
    // again at the file's start.
    Close();
    RouteLibavLog();
    // Only a file: the address is never taken for a protocol or a device.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&m_format, m_path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        m_format = nullptr;
        return false;
    }
    const AVCodec* codec = nullptr;
    if (avformat_find_stream_info(m_format, nullptr) < 0 ||
        (m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)) < 0 || codec == nullptr) {
        Close();
        return false;
    }
    m_decoder = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    m_picture = av_frame_alloc();
    if (m_decoder == nullptr || m_packet == nullptr || m_picture == nullptr ||
        avcodec_parameters_to_context(m_decoder, m_format->streams[m_stream]->codecpar) < 0) {
        // Close copes with a half-built state, so each failure from here on can simply call it.
        Close();
        return false;
    }
    // Every camera has a thread of its own already.
    m_decoder->thread_count = 1;
    if (avcodec_open2(m_decoder, codec, nullptr) < 0) {
        Close();
        return false;
    }
    const AVRational base = m_format->streams[m_stream]->time_base;
    m_secondsPerTick = base.num > 0 && base.den > 0 ? static_cast<double>(base.num) / base.den : 0;
    // INT64_MIN means that no picture has been timed yet; Read starts the playback clock when it
    // finds it.
    m_firstTicks = INT64_MIN;
    m_lastTicks = INT64_MIN;
    m_pending = false;
    m_drained = false;
    return true;
}

bool VideoFileSource::Decode()
{
    for (;;) {
        // Output is asked for before more input is sent, because one packet can yield several
        // pictures or none. EAGAIN means the decoder needs another packet.
        const int received = avcodec_receive_frame(m_decoder, m_picture);
        if (received >= 0) {
            return true;
        }
        if (received != AVERROR(EAGAIN) || m_drained) {
            return false;
        }
        const int read = av_read_frame(m_format, m_packet);
        if (read < 0) {
            // The end: what the decoder still holds comes out first.
            m_drained = true;
            avcodec_send_packet(m_decoder, nullptr);
            continue;
        }
        if (m_packet->stream_index == m_stream) {
            // A damaged packet costs that picture only.
            avcodec_send_packet(m_decoder, m_packet);
        }
        av_packet_unref(m_packet);
    }
}

bool VideoFileSource::Read(YuvFrame& out, std::chrono::milliseconds timeout)
{
    if (m_decoder == nullptr) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_pending) {
        if (!Decode()) {
            // Waits out the timeout, so a caller that keeps reading after the end does not spin.
            std::this_thread::sleep_until(deadline);
            return false;
        }
        int64_t ticks = m_picture->best_effort_timestamp;
        if (ticks == AV_NOPTS_VALUE || m_secondsPerTick <= 0) {
            ticks = m_lastTicks == INT64_MIN ? 0 : m_lastTicks + 1;
        }
        // The clock starts when the first picture is decoded, not in Open, so that picture is due
        // at once.
        if (m_firstTicks == INT64_MIN) {
            m_firstTicks = ticks;
            m_start = std::chrono::steady_clock::now();
        }
        m_lastTicks = ticks;
        m_pending = true;
    }
    // With a time base of 1/90000, a picture 3600 ticks after the first is due at 0.04 s. With no
    // usable time base the ticks merely count pictures, so number 50 is due at 2 s.
    const double seconds = m_secondsPerTick > 0 ? static_cast<double>(m_lastTicks - m_firstTicks) * m_secondsPerTick
                                                : static_cast<double>(m_lastTicks - m_firstTicks) / kRateWithoutTimes;
    const auto due = m_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(std::max(0.0, seconds)));
    if (due > deadline) {
        // Not yet its time: the picture waits for the next read.
        std::this_thread::sleep_until(deadline);
        return false;
    }
    std::this_thread::sleep_until(due);
    // Cleared before converting, so a picture that fails to convert is dropped and not tried
    // again.
    m_pending = false;
    const bool converted = m_converter.FromAvFrame(m_picture, out);
    av_frame_unref(m_picture);
    return converted;
}

void VideoFileSource::Close()
{
    avcodec_free_context(&m_decoder);
    av_packet_free(&m_packet);
    av_frame_free(&m_picture);
    if (m_format != nullptr) {
        avformat_close_input(&m_format);
    }
    m_stream = -1;
    m_pending = false;
}
