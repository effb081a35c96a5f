/*
 * Copies stretches of Matroska recordings into one new file, and decodes single pictures. Without
 * a label, packets are copied unchanged but for their times, so each part begins at a key frame;
 * with one, pictures go through decoder, label and MPEG-4 encoder while sound is still copied. The
 * first part fixes the tracks, and a later part that does not match them ends the copy early.
 * Parts are laid end to end on a millisecond time line by offsetMs and lastOutMs. Both entry
 * points seek back to a key frame and read forward from there.
 */
#include "review/MatroskaExport.h"

#include "camera/LibavLog.h"
#include "camera/PixelConverter.h"
#include "record/FileOutput.h"
#include "settings/Translate.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// The common unit of the export: file times are converted to it before they are compared or
// shifted.
constexpr AVRational kMs{1, 1000};
// Pictures of the re-encoded copy: as the recordings are, a key frame every two seconds.
constexpr int kLabelledQuantiser = 3;

struct InputCloser {
    // Closes the file as well as freeing the context. The libav call wants the address of a
    // pointer to clear, here the deleter's own copy.
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct OutputFree {
    // Frees the context but leaves its pb alone, which belongs to the FileOutput.
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct CodecFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// Opens a file with the Matroska demuxer named outright, so the format is not guessed from the
// content. Returns null on failure, when libav has already freed the context. The streams are
// those the header describes; no packets are read to find out more.
Input OpenInput(const std::string& path)
{
    RouteLibavLog();
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), av_find_input_format("matroska"), nullptr) < 0) {
        return nullptr;
    }
    return Input(context);
}

// Gives the stream index, or a negative libav error when there is no video, so callers test for
// less than 0.
int VideoStreamOf(AVFormatContext* input)
{
    return av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
}

// Tells whether packets of one file can go on in tracks made for the other. The copy has one
// header, written from the first file, so the codec setup bytes in extradata must match too: a
// decoder of the copy gets them only once.
bool SameTracks(AVFormatContext* a, AVFormatContext* b)
{
    if (a->nb_streams != b->nb_streams) {
        return false;
    }
    for (unsigned index = 0; index < a->nb_streams; ++index) {
        const AVCodecParameters* x = a->streams[index]->codecpar;
        const AVCodecParameters* y = b->streams[index]->codecpar;
        if (x->codec_id != y->codec_id || x->width != y->width || x->height != y->height ||
            x->sample_rate != y->sample_rate || x->extradata_size != y->extradata_size ||
            (x->extradata_size > 0 && std::memcmp(x->extradata, y->extradata, static_cast<size_t>(x->extradata_size)) != 0)) {
            return false;
        }
    }
    return true;
}

// A decoder for a stream of a file.
std::unique_ptr<AVCodecContext, CodecFree> DecoderFor(const AVStream* stream)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, CodecFree> decoder(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) {
        return nullptr;
    }
    // A single thread avoids the extra pictures of delay that frame threading brings.
    decoder->thread_count = 1;
    decoder->pkt_timebase = stream->time_base;
    return avcodec_open2(decoder.get(), codec, nullptr) >= 0 ? std::move(decoder) : nullptr;
}

// A YuvFrame's planes lent to an encoder's picture (both 4:2:0, limited range).
void Lend(const YuvFrame& picture, AVFrame* frame)
{
    // Only pointers are set and no buffer reference, so the frame does not own the planes and
    // `picture` must stay alive until the frame has been sent. The encoder makes its own copy of
    // such a frame, after which the YuvFrame can be filled again.
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = picture.Width();
    frame->height = picture.Height();
    const cv::Mat* planes[3] = {&picture.y, &picture.u, &picture.v};
    for (int plane = 0; plane < 3; ++plane) {
        frame->data[plane] = const_cast<uint8_t*>(planes[plane]->data);
        // The row length in bytes from the matrix, which can be larger than the width.
        frame->linesize[plane] = static_cast<int>(planes[plane]->step[0]);
    }
}

}  // namespace

// Works in stages: open the first part, create the target, set up the codecs if there is a label,
// write the header, copy part after part, then finish the file. Once the target exists, each
// failing way out calls Discard on it and sets an error. `frames` is put back to 0 if the end
// fails, so a nonzero count comes only with `ok`.
ExportResult ExportMatroska(const std::vector<MatroskaPart>& parts, const std::string& target, const PictureLabel& label)
{
    ExportResult result;
    if (parts.empty() || parts.front().toMs < parts.front().fromMs) {
        result.error = TrText("MatroskaExport", "所选的片段是空的");
        return result;
    }
    // Opened before the target is created, so an unreadable recording leaves no new file behind.
    // It stays open throughout, as later parts are compared with it.
    Input first = OpenInput(parts.front().path);
    const int firstVideo = first ? VideoStreamOf(first.get()) : -1;
    if (!first || firstVideo < 0) {
        result.error = FillArgs(TrText("MatroskaExport", "录像文件打不开：%1"), parts.front().path);
        return result;
    }
    FileOutput output;
    // Create returns 0 or an errno value; EEXIST gets a message of its own.
    const int created = output.Create(target);
    if (created != 0) {
        result.error = created == EEXIST ? FillArgs(TrText("MatroskaExport", "文件已存在：%1"), target)
                                         : FillArgs(TrText("MatroskaExport", "不能创建导出文件：%1（%2）"), target, std::strerror(created));
        return result;
    }
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "matroska", nullptr) < 0 || raw == nullptr) {
        output.Discard();
        result.error = TrText("MatroskaExport", "不能创建导出文件");
        return result;
    }
    std::unique_ptr<AVFormatContext, OutputFree> muxer(raw);
    muxer->pb = output.Io();
    // Tells libav that pb is supplied from outside and is not its own to close. The muxer is
    // declared after `output` and so is destroyed before it.
    muxer->flags |= AVFMT_FLAG_CUSTOM_IO;

    // With a label, the pictures are decoded and encoded again; the sound is copied either way.
    std::unique_ptr<AVCodecContext, CodecFree> decoder;
    std::unique_ptr<AVCodecContext, CodecFree> encoder;
    if (label) {
        // One decoder serves all parts, which works because SameTracks lets in only files with the
        // same codec, size and setup bytes.
        decoder = DecoderFor(first->streams[firstVideo]);
        const AVCodec* mpeg4 = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        encoder.reset(mpeg4 != nullptr ? avcodec_alloc_context3(mpeg4) : nullptr);
        const AVCodecParameters* video = first->streams[firstVideo]->codecpar;
        if (!decoder || !encoder) {
            output.Discard();
            result.error = TrText("MatroskaExport", "不认识这个录像的编码");
            return result;
        }
        encoder->width = video->width;
        encoder->height = video->height;
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        // Encoder times are milliseconds, so the pts set in encodeDecoded needs no conversion.
        encoder->time_base = kMs;
        encoder->gop_size = 50;
        // The global header flag puts the codec setup bytes into the context when it is opened,
        // instead of into the key frames. That is why the encoder must be open before its
        // parameters are copied to the new track. The other flag makes it use the fixed quantiser
        // set below.
        encoder->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_GLOBAL_HEADER;
        encoder->global_quality = FF_QP2LAMBDA * kLabelledQuantiser;
        encoder->thread_count = 1;
        if (avcodec_open2(encoder.get(), mpeg4, nullptr) < 0) {
            output.Discard();
            result.error = TrText("MatroskaExport", "不能重新编码这个画面");
            return result;
        }
    }
    // Maps a stream of the recording to its track in the copy, -1 for one left out. Video,
    // subtitles and sound in that order give 0, -1, 1.
    std::vector<int> streamOf(first->nb_streams, -1);
    for (unsigned index = 0; index < first->nb_streams; ++index) {
        const AVStream* in = first->streams[index];
        const AVMediaType type = in->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
            continue;
        }
        if (type == AVMEDIA_TYPE_VIDEO && static_cast<int>(index) != firstVideo) {
            continue;
        }
        AVStream* out = avformat_new_stream(muxer.get(), nullptr);
        if (out == nullptr) {
            output.Discard();
            result.error = TrText("MatroskaExport", "不能创建导出文件");
            return result;
        }
        if (label && type == AVMEDIA_TYPE_VIDEO) {
            avcodec_parameters_from_context(out->codecpar, encoder.get());
        } else {
            avcodec_parameters_copy(out->codecpar, in->codecpar);
        }
        // The tag belongs to the source container; 0 lets the muxer choose its own.
        out->codecpar->codec_tag = 0;
        out->time_base = kMs;
        streamOf[index] = out->index;
    }
    if (avformat_write_header(muxer.get(), nullptr) < 0) {
        output.Discard();
        result.error = FillArgs(TrText("MatroskaExport", "不能写入导出文件：%1"), target);
        return result;
    }

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVPacket, PacketFree> coded(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> picture(av_frame_alloc());
    std::unique_ptr<AVFrame, FrameFree> lent(av_frame_alloc());
    PixelConverter converter;
    YuvFrame yuv;
    const int outVideo = streamOf[firstVideo];
    bool failed = !packet || !coded || !picture || !lent;
    int64_t offsetMs = 0;    // where this part starts in the copy
    int64_t lastOutMs = -1;  // the copy's last picture
    // The muxer takes over the packet's data and leaves it blank, so unreferencing it afterwards
    // does no harm. The output's own error is checked too, since a failed disk write may not show
    // in the return value.
    const auto write = [&](AVPacket* out) {
        if (av_interleaved_write_frame(muxer.get(), out) < 0 || output.Error() != 0) {
            failed = true;
        }
    };
    // Takes out what the encoder has ready. It must run after each picture sent, or a full encoder
    // would refuse the next one.
    const auto drainEncoder = [&] {
        while (!failed && avcodec_receive_packet(encoder.get(), coded.get()) >= 0) {
            coded->stream_index = outVideo;
            av_packet_rescale_ts(coded.get(), encoder->time_base, muxer->streams[outVideo]->time_base);
            write(coded.get());
        }
    };
    bool firstShown = true;
    // Stamps and encodes the pictures the decoder gives that lie in the part
    // (from `beginMs` to its end, in the file's time, give or take `edgeMs`).
    const auto encodeDecoded = [&](const MatroskaPart& part, size_t index, AVRational base, int64_t beginMs,
                                   int64_t edgeMs) {
        while (!failed && avcodec_receive_frame(decoder.get(), picture.get()) >= 0) {
            const int64_t shownMs = av_rescale_q(picture->best_effort_timestamp, base, kMs);
            // Tested on the decoded picture's own time, because pictures decoded merely to reach
            // beginMs come through here too. With beginMs 3000 and an edge of 20, one shown at
            // 2985 is in and one at 2960 is not.
            if (shownMs + edgeMs >= beginMs && shownMs <= part.toMs + edgeMs &&
                converter.FromAvFrame(picture.get(), yuv)) {
                const int64_t wallMs = part.wallOf ? part.wallOf(shownMs) : 0;
                if (index == 0 && firstShown) {
                    result.startMs = wallMs;
                }
                firstShown = false;
                // Set before label is called, so that the label can draw the picture's own time.
                yuv.wallMs = wallMs;
                label(yuv);
                Lend(yuv, lent.get());
                // A picture let in by the edge just before beginMs would get a time before the
                // part's start; it is put on the start instead.
                lent->pts = offsetMs + std::max<int64_t>(0, shownMs - beginMs);
                // Leaves the choice of key frame or not to the encoder.
                lent->pict_type = AV_PICTURE_TYPE_NONE;
                lastOutMs = std::max(lastOutMs, static_cast<int64_t>(lent->pts));
                result.endMs = wallMs;
                ++result.frames;
                if (avcodec_send_frame(encoder.get(), lent.get()) >= 0) {
                    drainEncoder();
                }
            }
            av_frame_unref(picture.get());
        }
    };
    for (size_t index = 0; index < parts.size() && !failed; ++index) {
        const MatroskaPart& part = parts[index];
        Input later = index == 0 ? nullptr : OpenInput(part.path);
        AVFormatContext* input = index == 0 ? first.get() : later.get();
        // A file of another size, codec or sound cannot go on in the same tracks.
        if (input == nullptr || (index > 0 && !SameTracks(input, first.get()))) {
            // Not a failure: the parts copied so far are still finished as a playable file, and
            // the caller learns that it is shorter than asked.
            result.cutShort = true;
            break;
        }
        const int video = VideoStreamOf(input);
        if (video < 0) {
            result.cutShort = true;
            break;
        }
        const AVRational timeBase = input->streams[video]->time_base;
        // Lands on a key frame at or before the moment. With key frames at 2000 and 4000 and
        // fromMs 3000, a plain copy begins at 2000; a labelled one decodes from 2000 and begins at
        // 3000.
        av_seek_frame(input, video, av_rescale_q(part.fromMs, kMs, timeBase), AVSEEK_FLAG_BACKWARD);
        if (label) {
            // The previous part ended by draining the decoder, which then takes no more packets
            // until it is flushed. This also drops reference pictures of the other file.
            avcodec_flush_buffers(decoder.get());
        }
        int64_t startMs = -1;  // this part's first key frame, in the file
        // Where the copy of this part begins: its first key frame, or, with
        // the pictures encoded again, the moment asked for (the pictures from
        // the key frame up to it are decoded only).
        int64_t beginMs = -1;
        // The distance between the last two pictures, 40 ms until two have been seen. Half of it
        // is the tolerance at the part's ends, and the whole is the space left before the next
        // part.
        int64_t stepMs = 40;
        int64_t previousMs = -1;
        while (!failed && av_read_frame(input, packet.get()) >= 0) {
            const int stream = packet->stream_index;
            const AVRational base = input->streams[stream]->time_base;
            const bool isVideo = stream == video;
            // Packets without a presentation time are placed by their decoding time.
            const int64_t atMs = av_rescale_q(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts, base, kMs);
            if (isVideo && startMs < 0 && (packet->flags & AV_PKT_FLAG_KEY) == 0) {
                av_packet_unref(packet.get());
                continue;  // before the first key frame nothing can be shown
            }
            // The part's ends are places the time map gives, between the
            // pictures it names to the ms: a picture within half a step of one is in.
            if (isVideo && atMs > part.toMs + stepMs / 2) {
                av_packet_unref(packet.get());
                break;
            }
            if (startMs < 0) {
                // Sound ahead of the first key frame is dropped, since beginMs, from which its
                // time in the copy is counted, is not known yet.
                if (!isVideo) {
                    av_packet_unref(packet.get());
                    continue;
                }
                startMs = atMs;
                beginMs = label ? std::max(startMs, part.fromMs) : startMs;
                if (index == 0 && !label) {
                    result.startMs = part.wallOf ? part.wallOf(atMs) : 0;
                }
            }
            const bool kept = stream < static_cast<int>(streamOf.size()) && streamOf[stream] >= 0;
            // Pictures between the key frame and beginMs must still reach the decoder, because
            // later ones are built on them; encodeDecoded then leaves them out. Sound from that
            // stretch is dropped.
            const bool decodedOnly = isVideo && label && atMs >= startMs;
            if (!kept || (atMs < beginMs && !decodedOnly)) {
                av_packet_unref(packet.get());
                continue;
            }
            const int64_t outMs = offsetMs + (atMs - beginMs);
            if (isVideo) {
                // Only a forward step counts, so stepMs stays positive when times repeat or run
                // back.
                if (previousMs >= 0 && atMs > previousMs) {
                    stepMs = atMs - previousMs;
                }
                previousMs = atMs;
            }
            if (isVideo && !label) {
                lastOutMs = std::max(lastOutMs, outMs);
                result.endMs = part.wallOf ? part.wallOf(atMs) : 0;
                ++result.frames;
            }
            if (isVideo && label) {
                avcodec_send_packet(decoder.get(), packet.get());
                encodeDecoded(part, index, base, beginMs, stepMs / 2);
                av_packet_unref(packet.get());
                continue;
            }
            // The same shift for pts and dts keeps their distance. With offsetMs 10000 and beginMs
            // 3000, a packet at 3080 goes to 10080, a shift of 7000.
            const int64_t shift = outMs - atMs;
            packet->stream_index = streamOf[stream];
            av_packet_rescale_ts(packet.get(), base, kMs);
            packet->pts = packet->pts != AV_NOPTS_VALUE ? packet->pts + shift : AV_NOPTS_VALUE;
            packet->dts = packet->dts != AV_NOPTS_VALUE ? packet->dts + shift : AV_NOPTS_VALUE;
            // The byte position was that of the source file and means nothing in the copy.
            packet->pos = -1;
            write(packet.get());
            av_packet_unref(packet.get());
        }
        if (label && !failed && beginMs >= 0) {
            // The pictures the decoder still holds belong to this part.
            avcodec_send_packet(decoder.get(), nullptr);
            encodeDecoded(part, index, input->streams[video]->time_base, beginMs, stepMs / 2);
        }
        // The next part starts one picture step after the last picture: after one at 9960 with
        // steps of 40, at 10000.
        offsetMs = lastOutMs + stepMs;
    }
    if (label && !failed) {
        // Done once, after the last part: an encoder told that the input has ended accepts no more
        // pictures.
        avcodec_send_frame(encoder.get(), nullptr);
        drainEncoder();
    }
    // The order matters: the trailer goes through the output's buffer, Flush hands that to the
    // system, and fsync waits until it is on the disk. A disk that fills up may show only here, so
    // success is not reported before.
    if (failed || result.frames == 0 || av_write_trailer(muxer.get()) < 0 || !output.Flush() || ::fsync(output.Fd()) != 0) {
        const bool full = output.Error() == ENOSPC || output.Error() == EDQUOT;
        output.Discard();
        result.error = result.frames == 0 && !failed ? TrText("MatroskaExport", "录像中没有这一段")
                       : full                        ? TrText("MatroskaExport", "写入导出文件失败：磁盘已满")
                                                     : TrText("MatroskaExport", "写入导出文件失败（磁盘可能已满，或录像文件已损坏）");
        result.frames = 0;
        return result;
    }
    result.ok = true;
    return result;
}

// Decodes from the key frame at or before the moment and lets each suitable picture replace the
// one before in `yuv`, until one starts later. Only the survivor is converted to BGR. For 1000 ms
// and pictures at 960, 1000 and 1040, the one at 1040 ends the search and the one at 1000 is
// returned. A moment past the end gives the last picture.
PictureResult DecodeMatroskaPicture(const std::string& path, int64_t positionMs)
{
    PictureResult result;
    result.path = path;
    Input input = OpenInput(path);
    const int video = input ? VideoStreamOf(input.get()) : -1;
    auto decoder = video >= 0 ? DecoderFor(input->streams[video]) : nullptr;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> picture(av_frame_alloc());
    if (!decoder || !packet || !picture) {
        result.error = FillArgs(TrText("MatroskaExport", "录像文件打不开：%1"), path.substr(path.rfind('/') + 1));
        return result;
    }
    const AVRational base = input->streams[video]->time_base;
    av_seek_frame(input.get(), video, av_rescale_q(positionMs, kMs, base), AVSEEK_FLAG_BACKWARD);
    PixelConverter converter;
    YuvFrame yuv;
    bool have = false;
    bool past = false;
    const auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), picture.get()) >= 0) {
            const int64_t shownMs = av_rescale_q(picture->best_effort_timestamp, base, kMs);
            // The last picture that starts at or before the moment (a millisecond of rounding allowed).
            if (shownMs <= positionMs + 1 && converter.FromAvFrame(picture.get(), yuv)) {
                have = true;
            } else if (shownMs > positionMs + 1) {
                past = true;
            }
            av_frame_unref(picture.get());
        }
    };
    while (!past && av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == video) {
            avcodec_send_packet(decoder.get(), packet.get());
            receive();
        }
        av_packet_unref(packet.get());
    }
    // The file ended before a later picture turned up, so the one wanted may still be inside the
    // decoder; a null packet makes it give up what it holds.
    if (!past) {
        avcodec_send_packet(decoder.get(), nullptr);
        receive();
    }
    result.ok = have && converter.ToBgr(yuv, result.bgr);
    if (!result.ok) {
        result.error = FillArgs(TrText("MatroskaExport", "这一帧解不出来（录像文件可能已损坏）：%1"), path.substr(path.rfind('/') + 1));
    }
    return result;
}
