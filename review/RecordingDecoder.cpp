/*
 * Turns a frame number of an AVI recording into a picture, with libavcodec doing the decoding.
 * Open reads the index and sets up the codec; Decode then feeds compressed frames through Send,
 * collects pictures through Receive, and Picture converts the latest one to BGR. Send, Receive and
 * Restart share m_next, m_waiting and m_pictureFrame, which tie each picture coming out to the
 * frame number that went in.
 */
#include "review/RecordingDecoder.h"

#include "settings/Translate.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Pictures a decoder may hold back before it gives the first one out; our
// recordings have none (no B-frames), other AVI files a few.
constexpr int kMostHeldBack = 16;

uint32_t TagOf(const std::string& fourcc)
{
    return fourcc.size() == 4 ? MKTAG(fourcc[0], fourcc[1], fourcc[2], fourcc[3]) : 0;
}

std::string FileName(const std::string& path)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is kept.
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

int AviCodecId(const AviVideo& video)
{
    // libavcodec takes a list of tag tables that ends with a null pointer.
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    AVCodecID id = av_codec_get_id(tags, video.compression);
    if (id == AV_CODEC_ID_NONE) {
        id = av_codec_get_id(tags, TagOf(video.handler));
    }
    return static_cast<int>(id);
}

void RecordingDecoder::CodecFree::operator()(AVCodecContext* context) const
{
    avcodec_free_context(&context);
}

void RecordingDecoder::FrameFree::operator()(AVFrame* frame) const
{
    av_frame_free(&frame);
}

void RecordingDecoder::PacketFree::operator()(AVPacket* packet) const
{
    av_packet_free(&packet);
}

RecordingDecoder::RecordingDecoder()
    : m_picture(av_frame_alloc()), m_received(av_frame_alloc()), m_packet(av_packet_alloc())
{
}

RecordingDecoder::~RecordingDecoder() = default;

bool RecordingDecoder::Open(const std::string& path)
{
    // The old state goes first, so that after a failed Open the null codec makes Decode refuse and
    // Decoded() is -1.
    m_codec.reset();
    m_waiting.clear();
    m_next = -1;
    m_pictureFrame = -1;
    m_drained = false;
    if (!m_reader.Open(path)) {
        m_error = FillArgs(TrText("RecordingDecoder", "录像文件打不开：%1"), FileName(path));
        return false;
    }
    return OpenCodec();
}

bool RecordingDecoder::OpenCodec()
{
    const AviVideo& video = m_reader.Video();
    const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(AviCodecId(video)));
    m_codec.reset(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
    if (m_codec == nullptr || m_picture == nullptr || m_received == nullptr || m_packet == nullptr) {
        // The context may exist although a frame or the packet could not be allocated; Decode
        // tests only m_codec, so it must be null after a failure.
        m_codec.reset();
        m_error = FillArgs(TrText("RecordingDecoder", "不认识这个录像的编码：%1"), video.handler);
        return false;
    }
    m_codec->width = video.width;
    m_codec->height = video.height;
    m_codec->codec_tag = video.compression;
    // With one thread libavcodec adds no frame-threading delay, so only the codec's own reordering
    // holds pictures back.
    m_codec->thread_count = 1;
    if (!video.extradata.empty()) {
        // The context owns this buffer and frees it with av_free, hence av_mallocz. Decoders may
        // read past the end, so the padding must be there and zero.
        m_codec->extradata = static_cast<uint8_t*>(av_mallocz(video.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (m_codec->extradata != nullptr) {
            std::memcpy(m_codec->extradata, video.extradata.data(), video.extradata.size());
            m_codec->extradata_size = static_cast<int>(video.extradata.size());
        }
    }
    if (avcodec_open2(m_codec.get(), codec, nullptr) < 0) {
        m_codec.reset();
        m_error = FillArgs(TrText("RecordingDecoder", "不认识这个录像的编码：%1"), video.handler);
        return false;
    }
    return true;
}

bool RecordingDecoder::Reread()
{
    const std::string path = m_reader.Path();
    // Opened beside the current reader, which is replaced only on success. The codec and its
    // position are kept, since known frames keep their numbers.
    AviReader again;
    if (path.empty() || !again.Open(path) || again.FrameCount() < m_reader.FrameCount()) {
        // Repaired or replaced meanwhile: what was read stays.
        return false;
    }
    m_reader = std::move(again);
    return true;
}

int64_t RecordingDecoder::KeyFrameAfter(int64_t frame) const
{
    const auto& frames = m_reader.Frames();
    for (int64_t at = std::max<int64_t>(frame + 1, 0); at < FrameCount(); ++at) {
        if (frames[static_cast<size_t>(at)].key) {
            return at;
        }
    }
    return -1;
}

void RecordingDecoder::Restart(int64_t fromFrame)
{
    // Flushing drops the pictures held back and ends draining, after which libavcodec accepts
    // packets again. The waiting numbers belong to those pictures and must go with them.
    avcodec_flush_buffers(m_codec.get());
    m_waiting.clear();
    m_drained = false;
    m_next = fromFrame;
    m_pictureFrame = -1;
}

bool RecordingDecoder::Send(int64_t frame)
{
    std::vector<uint8_t> data;
    if (!m_reader.ReadFrame(frame, data)) {
        return false;
    }
    if (data.empty()) {
        // A frame the camera did not send: the picture before it stays.
        if (m_waiting.empty()) {
            // Only with nothing waiting is the current picture surely the one before this frame;
            // otherwise older pictures are still to come.
            m_pictureFrame = frame;
        }
        return true;
    }
    av_packet_unref(m_packet.get());
    if (av_new_packet(m_packet.get(), static_cast<int>(data.size())) < 0) {
        return false;
    }
    std::memcpy(m_packet->data, data.data(), data.size());
    m_packet->flags = m_reader.Frames()[static_cast<size_t>(frame)].key ? AV_PKT_FLAG_KEY : 0;
    const int sent = avcodec_send_packet(m_codec.get(), m_packet.get());
    av_packet_unref(m_packet.get());
    if (sent >= 0) {
        // Only accepted packets are noted: the number of a refused one would be given to the next
        // picture.
        m_waiting.push_back(frame);
    }
    // A damaged frame is passed over: the next ones may still decode.
    return true;
}

void RecordingDecoder::Receive()
{
    // Pictures go into a second AVFrame because avcodec_receive_frame clears its target even when
    // it has nothing to give; m_picture thus keeps the last good one.
    while (avcodec_receive_frame(m_codec.get(), m_received.get()) >= 0) {
        if (!m_waiting.empty()) {
            m_pictureFrame = m_waiting.front();
            m_waiting.pop_front();
        }
        std::swap(m_picture, m_received);
        av_frame_unref(m_received.get());
    }
}

bool RecordingDecoder::Decode(int64_t frame)
{
    if (m_codec == nullptr || frame < 0 || frame >= FrameCount()) {
        return false;
    }
    if (frame == m_pictureFrame) {
        return true;
    }
    const int64_t key = KeyFrameAtOrBefore(frame);
    // Going on is cheaper than starting again, unless a key frame lies between.
    const bool onTheWay = !m_drained && m_next >= 0 && m_pictureFrame < frame && m_next <= frame + 1 && key <= m_next;
    if (!onTheWay) {
        Restart(key);
    }
    while (m_pictureFrame < frame) {
        // For frame 100, frames up to 116 may be sent before the decoder is drained.
        if (m_next < FrameCount() && m_next <= frame + kMostHeldBack && !m_drained) {
            if (!Send(m_next++)) {
                return false;
            }
            Receive();
            continue;
        }
        // Already drained and still short of the frame: nothing more can come out, so the loop
        // must end.
        if (m_drained) {
            break;
        }
        // The end of the file, or a decoder that holds more back: the rest comes out now.
        avcodec_send_packet(m_codec.get(), nullptr);
        m_drained = true;
        Receive();
    }
    // Past it only where frames without a picture of their own were passed over.
    return m_pictureFrame >= frame;
}

bool RecordingDecoder::Picture(cv::Mat& bgr)
{
    // An empty frame can set m_pictureFrame before anything was decoded; a fresh AVFrame has width
    // 0, which is caught here.
    if (m_pictureFrame < 0 || m_picture->width <= 0) {
        return false;
    }
    return m_toYuv.FromAvFrame(m_picture.get(), m_yuv) && m_toBgr.ToBgr(m_yuv, bgr);
}
