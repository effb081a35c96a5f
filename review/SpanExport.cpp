#include "review/SpanExport.h"

#include "record/AviReader.h"
#include "record/FileOutput.h"
#include "record/Ticks.h"
#include "settings/Translate.h"
#include "review/MatroskaExport.h"
#include "review/RecordingDecoder.h"
#include "review/ReviewModel.h"
#include "settings/Utf8.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Rates an AVI can say and players take.
constexpr double kLeastRate = 0.1;
constexpr double kMostRate = 1000;

struct OutputCloser {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

uint32_t TagOf(const std::string& fourcc)
{
    return fourcc.size() == 4 ? MKTAG(fourcc[0], fourcc[1], fourcc[2], fourcc[3]) : 0;
}

bool SameStream(const AviVideo& a, const AviVideo& b)
{
    return a.compression == b.compression && a.width == b.width && a.height == b.height && a.extradata == b.extradata;
}

// A camera's name as the first part of a file name: one path component, short.
std::string NamePart(const std::string& name)
{
    std::string part = TruncateUtf8(name, 64);
    for (char& c : part) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7f) {
            c = '_';
        }
    }
    return part.empty() || part == "." || part == ".." ? "_" : part;
}

std::string FileName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

ExportResult ExportFrames(const std::vector<ExportPart>& parts, double framesPerSecond, const std::string& target)
{
    ExportResult result;
    if (parts.empty() || parts.front().lastFrame < parts.front().firstFrame || parts.front().firstFrame < 0) {
        result.error = TrText("SpanExport", "所选的片段是空的");
        return result;
    }
    AviReader reader;
    if (!reader.Open(parts.front().path) || reader.FrameCount() == 0) {
        result.error = FillArgs(TrText("SpanExport", "录像文件打不开：%1"), parts.front().path);
        return result;
    }
    if (parts.front().firstFrame >= reader.FrameCount()) {
        result.error = TrText("SpanExport", "录像中没有这一段");
        return result;
    }
    const AviVideo video = reader.Video();
    const auto codec = static_cast<AVCodecID>(AviCodecId(video));
    double rate = framesPerSecond > 0 ? framesPerSecond : video.FramesPerSecond();
    rate = std::clamp(rate > 0 ? rate : 8.0, kLeastRate, kMostRate);

    FileOutput output;
    const int created = output.Create(target);
    if (created != 0) {
        result.error = created == EEXIST ? FillArgs(TrText("SpanExport", "文件已存在：%1"), target)
                                         : FillArgs(TrText("SpanExport", "不能创建导出文件：%1（%2）"), target, std::strerror(created));
        return result;
    }
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "avi", nullptr) < 0 || raw == nullptr) {
        output.Discard();
        result.error = TrText("SpanExport", "不能创建导出文件");
        return result;
    }
    std::unique_ptr<AVFormatContext, OutputCloser> muxer(raw);
    muxer->pb = output.Io();
    muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* stream = avformat_new_stream(muxer.get(), nullptr);
    const AVRational frameRate = av_d2q(rate, 60000);
    if (stream == nullptr) {
        output.Discard();
        result.error = TrText("SpanExport", "不能创建导出文件");
        return result;
    }
    AVCodecParameters* parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = codec;
    parameters->codec_tag = video.compression != 0 ? video.compression : TagOf(video.handler);
    parameters->width = video.width;
    parameters->height = video.height;
    parameters->bits_per_coded_sample = video.bitsPerPixel;
    if (!video.extradata.empty()) {
        parameters->extradata = static_cast<uint8_t*>(av_mallocz(video.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (parameters->extradata != nullptr) {
            std::memcpy(parameters->extradata, video.extradata.data(), video.extradata.size());
            parameters->extradata_size = static_cast<int>(video.extradata.size());
        }
    }
    stream->time_base = av_inv_q(frameRate);
    stream->avg_frame_rate = frameRate;
    stream->r_frame_rate = frameRate;
    if (avformat_write_header(muxer.get(), nullptr) < 0) {
        output.Discard();
        result.error = FillArgs(TrText("SpanExport", "不能写入导出文件：%1"), target);
        return result;
    }
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::vector<uint8_t> data;
    bool failed = packet == nullptr;
    result.firstFrame = reader.KeyFrameAtOrBefore(parts.front().firstFrame);
    for (size_t index = 0; index < parts.size() && !failed; ++index) {
        const ExportPart& part = parts[index];
        if (index > 0 && part.path != reader.Path()) {
            if (!reader.Open(part.path) || !SameStream(reader.Video(), video)) {
                // A file of another size or codec cannot go on in the same stream.
                result.cutShort = true;
                break;
            }
        }
        const int64_t first = index == 0 ? result.firstFrame : part.firstFrame;
        const int64_t last = std::min(part.lastFrame, reader.FrameCount() - 1);
        for (int64_t frame = first; frame <= last; ++frame) {
            if (!reader.ReadFrame(frame, data)) {
                failed = true;
                break;
            }
            av_packet_unref(packet.get());
            if (av_new_packet(packet.get(), static_cast<int>(data.size())) < 0) {
                failed = true;
                break;
            }
            std::memcpy(packet->data, data.data(), data.size());
            packet->stream_index = 0;
            packet->pts = packet->dts = av_rescale_q(result.frames, av_inv_q(frameRate), stream->time_base);
            packet->flags = reader.Frames()[static_cast<size_t>(frame)].key ? AV_PKT_FLAG_KEY : 0;
            if (av_write_frame(muxer.get(), packet.get()) < 0 || output.Error() != 0) {
                failed = true;
                break;
            }
            ++result.frames;
        }
    }
    if (failed || result.frames == 0 || av_write_trailer(muxer.get()) < 0 || !output.Flush()) {
        const bool full = output.Error() == ENOSPC || output.Error() == EDQUOT;
        output.Discard();
        result.error = result.frames == 0 && !failed ? TrText("SpanExport", "录像中没有这一段")
                       : full                        ? TrText("SpanExport", "写入导出文件失败：磁盘已满")
                                                     : TrText("SpanExport", "写入导出文件失败（磁盘可能已满，或录像文件已损坏）");
        result.frames = 0;
        return result;
    }
    if (::fsync(output.Fd()) != 0) {
        output.Discard();
        result.error = FillArgs(TrText("SpanExport", "写入导出文件失败：%1"), std::strerror(errno));
        result.frames = 0;
        return result;
    }
    result.ok = true;
    result.framesPerSecond = rate;
    return result;
}

ExportResult ExportSpan(const std::string& source, int64_t firstFrame, int64_t lastFrame, const std::string& target)
{
    return ExportFrames({{source, firstFrame, lastFrame}}, 0, target);
}

namespace {

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

ExportResult ExportMatroskaSpan(const std::vector<RecordingInfo>& recordings, int64_t fromMs, int64_t toMs,
                                const std::string& target, const PictureLabel& label)
{
    std::vector<MatroskaPart> parts;
    bool otherKind = false;
    for (const RecordingInfo& recording : recordings) {
        if (!recording.Matroska()) {
            otherKind = true;  // a re-encoded recording cannot join a copy of the camera's stream
            break;
        }
        for (const TimePiece& piece : recording.pieces) {
            if (piece.startMs > toMs || piece.endMs < fromMs) {
                continue;
            }
            const RecordedSpan span = SpanOf(recording, piece);
            const int64_t first = piece.FrameAt(std::max(fromMs, piece.startMs));
            const int64_t last = piece.FrameAt(std::min(toMs, piece.endMs));
            if (last < first) {
                continue;
            }
            MatroskaPart part;
            part.path = recording.path;
            part.fromMs = span.PositionOf(first);
            part.toMs = span.PositionOf(last);
            part.wallOf = [span](int64_t positionMs) { return span.TimeOf(span.FrameAtPosition(positionMs)); };
            if (!parts.empty() && parts.back().path == part.path) {
                // Another piece of the same file (after a silence): one stretch of it.
                parts.back().toMs = part.toMs;
            } else {
                parts.push_back(std::move(part));
            }
        }
    }
    ExportResult result = ExportMatroska(parts, target, label);
    result.cutShort = result.cutShort || otherKind;
    if (result.ok && result.endMs > result.startMs && result.frames > 1) {
        result.framesPerSecond = static_cast<double>(result.frames - 1) * 1000.0 / static_cast<double>(result.endMs - result.startMs);
    }
    return result;
}

}  // namespace

std::string ExportExtension(RecordingStore& store, int camera, int64_t fromMs, int64_t toMs)
{
    const auto recordings = store.RecordingsOf(camera, fromMs, toMs);
    return !recordings.empty() && recordings.front().Matroska() ? ".mkv" : ".avi";
}

ExportResult ExportWallSpan(RecordingStore& store, int camera, int64_t fromMs, int64_t toMs, const std::string& target,
                            const PictureLabel& label)
{
    ExportResult result;
    if (toMs < fromMs) {
        result.error = TrText("SpanExport", "结束时间早于开始时间");
        return result;
    }
    const std::vector<RecordingInfo> recordings = store.RecordingsOf(camera, fromMs, toMs);
    if (!recordings.empty() && recordings.front().Matroska()) {
        if (!EndsWith(target, ".mkv")) {
            result.error = TrText("SpanExport", "这段录像是摄像头的原始码流，只能导出为 .mkv 文件");
            return result;
        }
        return ExportMatroskaSpan(recordings, fromMs, toMs, target, label);
    }
    std::vector<ExportPart> parts;
    // The time the copied frames cover, for their real rate.
    double coveredMs = 0;
    int64_t frames = 0;
    int64_t firstMs = 0;
    int64_t lastMs = 0;
    for (const RecordingInfo& recording : recordings) {
        for (const TimePiece& piece : recording.pieces) {
            if (piece.startMs > toMs || piece.endMs < fromMs) {
                continue;
            }
            int64_t first = piece.FrameAt(std::max(fromMs, piece.startMs));
            if (parts.empty()) {
                // The copy starts at the key frame at or before the first frame.
                AviReader reader;
                if (reader.Open(recording.path)) {
                    first = std::max(piece.firstFrame, reader.KeyFrameAtOrBefore(first));
                }
            }
            const int64_t last = piece.FrameAt(std::min(toMs, piece.endMs));
            if (last < first) {
                continue;
            }
            if (!parts.empty() && parts.back().path == recording.path && parts.back().lastFrame + 1 == first) {
                parts.back().lastFrame = last;
            } else {
                parts.push_back({recording.path, first, last});
            }
            coveredMs += static_cast<double>(piece.TimeOf(last) - piece.TimeOf(first)) + piece.msPerFrame;
            frames += last - first + 1;
            if (parts.size() == 1 && frames == last - first + 1) {
                firstMs = piece.TimeOf(first);
            }
            lastMs = piece.TimeOf(last);
        }
    }
    if (parts.empty()) {
        result.error = FillArgs(TrText("SpanExport", "摄像头%1在%2至%3之间没有录像"), camera,
                                LocalTimeText(fromMs, "%Y-%m-%d %H:%M:%S"), LocalTimeText(toMs, "%Y-%m-%d %H:%M:%S"));
        return result;
    }
    const double rate = coveredMs > 0 ? static_cast<double>(frames) * 1000.0 / coveredMs : 0;
    result = ExportFrames(parts, rate, target);
    if (result.ok) {
        result.startMs = firstMs;
        result.endMs = lastMs;
    }
    return result;
}

PictureResult DecodeFrame(const std::string& path, int64_t frame)
{
    PictureResult result;
    result.path = path;
    result.frame = frame;
    RecordingDecoder decoder;
    if (!decoder.Open(path)) {
        result.error = decoder.Error();
        return result;
    }
    if (frame < 0 || frame >= decoder.FrameCount()) {
        result.error = FillArgs(TrText("SpanExport", "录像文件打不开：%1"), FileName(path));
        return result;
    }
    result.ok = decoder.Decode(frame) && decoder.Decoded() == frame && decoder.Picture(result.bgr);
    if (!result.ok) {
        result.error = FillArgs(TrText("SpanExport", "这一帧解不出来（录像文件可能已损坏）：%1"), FileName(path));
    }
    return result;
}

PictureResult PictureAt(RecordingStore& store, int camera, int64_t wallMs)
{
    // The latest recording that holds the moment: after the clock was set
    // back, that moment was recorded twice, and the later one was seen last.
    const RecordingInfo* holder = nullptr;
    const TimePiece* piece = nullptr;
    const auto recordings = store.RecordingsOf(camera, wallMs, wallMs);
    for (const RecordingInfo& recording : recordings) {
        if (const TimePiece* found = recording.PieceAt(wallMs)) {
            holder = &recording;
            piece = found;
        }
    }
    if (holder == nullptr) {
        PictureResult result;
        result.error =
            FillArgs(TrText("SpanExport", "摄像头%1在%2没有录像"), camera, LocalTimeText(wallMs, "%Y-%m-%d %H:%M:%S", true));
        return result;
    }
    const int64_t frame = piece->FrameAt(wallMs);
    if (holder->Matroska()) {
        PictureResult result = DecodeMatroskaPicture(holder->path, SpanOf(*holder, *piece).PositionOf(frame));
        result.frame = frame;
        result.wallMs = piece->TimeOf(frame);
        return result;
    }
    PictureResult result = DecodeFrame(holder->path, frame);
    result.wallMs = piece->TimeOf(frame);
    return result;
}

std::string ExportSpanName(const std::string& camera, int64_t startMs, int64_t endMs, const std::string& extension)
{
    const bool sameDay = LocalTimeText(startMs, "%Y-%m-%d") == LocalTimeText(endMs, "%Y-%m-%d");
    return NamePart(camera) + " " + LocalTimeText(startMs, "%Y-%m-%d %H.%M.%S") + "-" +
           LocalTimeText(endMs, sameDay ? "%H.%M.%S" : "%Y-%m-%d %H.%M.%S") + extension;
}

std::string ExportPictureName(const std::string& camera, int64_t wallMs)
{
    return NamePart(camera) + " " + LocalTimeText(wallMs, "%Y-%m-%d %H.%M.%S", true) + ".jpg";
}

std::string ExportSpanName(int camera, int64_t startMs, int64_t endMs, const std::string& extension)
{
    // Named in the interface's language, as the user reads the camera's name elsewhere.
    return ExportSpanName(FillArgs(TrText("SpanExport", "摄像头%1"), camera), startMs, endMs, extension);
}

std::string ExportPictureName(int camera, int64_t wallMs)
{
    return ExportPictureName(FillArgs(TrText("SpanExport", "摄像头%1"), camera), wallMs);
}
