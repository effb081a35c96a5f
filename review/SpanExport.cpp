#include "review/SpanExport.h"

#include "engine/Ticks.h"
#include "settings/Utf8.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace {

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct OutputCloser {
    void operator()(AVFormatContext* context) const
    {
        if (context->pb != nullptr) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

using Input = std::unique_ptr<AVFormatContext, InputCloser>;

Input OpenInput(const std::string& path, int& stream)
{
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) {
        return nullptr;
    }
    Input input(context);
    if (avformat_find_stream_info(context, nullptr) < 0) {
        return nullptr;
    }
    stream = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    return stream >= 0 ? std::move(input) : nullptr;
}

}  // namespace

ExportResult ExportSpan(const std::string& source, int64_t firstFrame, int64_t lastFrame, const std::string& target)
{
    ExportResult result;
    if (lastFrame < firstFrame || firstFrame < 0) {
        result.error = "所选的片段是空的";
        return result;
    }
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
        result.error = "文件已存在：" + target;
        return result;
    }
    int stream = -1;
    // First pass: where the key frame before the first wanted frame is.
    Input scan = OpenInput(source, stream);
    if (!scan) {
        result.error = "录像文件打不开：" + source;
        return result;
    }
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    int64_t index = 0;
    int64_t keyFrame = 0;
    while (index <= firstFrame && av_read_frame(scan.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream) {
            if ((packet->flags & AV_PKT_FLAG_KEY) != 0) {
                keyFrame = index;
            }
            ++index;
        }
        av_packet_unref(packet.get());
    }
    if (index <= firstFrame) {
        result.error = "录像中没有这一段";
        return result;
    }
    scan.reset();

    Input input = OpenInput(source, stream);
    if (!input) {
        result.error = "录像文件打不开：" + source;
        return result;
    }
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "avi", target.c_str()) < 0 || raw == nullptr) {
        result.error = "不能创建导出文件";
        return result;
    }
    std::unique_ptr<AVFormatContext, OutputCloser> output(raw);
    const AVStream* in = input->streams[stream];
    AVStream* out = avformat_new_stream(output.get(), nullptr);
    if (out == nullptr || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) {
        result.error = "不能创建导出文件";
        return result;
    }
    out->time_base = in->time_base;
    out->avg_frame_rate = in->avg_frame_rate;
    out->r_frame_rate = in->r_frame_rate;
    if (avio_open(&output->pb, target.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(output.get(), nullptr) < 0) {
        result.error = "不能写入导出文件：" + target;
        std::remove(target.c_str());
        return result;
    }
    index = 0;
    int64_t written = 0;
    bool failed = false;
    while (index <= lastFrame && av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream) {
            if (index >= keyFrame) {
                packet->stream_index = 0;
                // One packet a frame, one tick of the time base a frame.
                packet->pts = packet->dts = av_rescale_q(written, av_inv_q(in->avg_frame_rate.num > 0 ? in->avg_frame_rate : in->r_frame_rate), out->time_base);
                packet->duration = 0;
                packet->pos = -1;
                if (av_interleaved_write_frame(output.get(), packet.get()) < 0) {
                    failed = true;
                    break;
                }
                ++written;
            }
            ++index;
        }
        av_packet_unref(packet.get());
    }
    if (failed || av_write_trailer(output.get()) < 0) {
        result.error = "写入导出文件失败（磁盘可能已满）";
        output.reset();
        std::remove(target.c_str());
        return result;
    }
    result.ok = true;
    result.firstFrame = keyFrame;
    result.frames = written;
    return result;
}

namespace {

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
    return part.empty() ? "_" : part;
}

}  // namespace

std::string ExportSpanName(const std::string& camera, int64_t startMs, int64_t endMs)
{
    return NamePart(camera) + " " + LocalTimeText(startMs, "%Y-%m-%d %H.%M.%S") + "-" +
           LocalTimeText(endMs, "%H.%M.%S") + ".avi";
}

std::string ExportPictureName(const std::string& camera, int64_t wallMs)
{
    return NamePart(camera) + " " + LocalTimeText(wallMs, "%Y-%m-%d %H.%M.%S", true) + ".jpg";
}

std::string ExportSpanName(int camera, int64_t startMs, int64_t endMs)
{
    return ExportSpanName("摄像头" + std::to_string(camera), startMs, endMs);
}

std::string ExportPictureName(int camera, int64_t wallMs)
{
    return ExportPictureName("摄像头" + std::to_string(camera), wallMs);
}
