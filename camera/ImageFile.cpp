#include "camera/ImageFile.h"

#include "camera/JpegCodec.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// Larger files are no picture a camera program reads.
constexpr std::streamoff kMostBytes = 256LL << 20;

std::string Extension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
        return {};
    }
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > kMostBytes) {
        return false;
    }
    in.seekg(0);
    bytes.resize(static_cast<size_t>(size));
    return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), size));
}

// Converts a decoded picture into the layout asked for.
cv::Mat FromAvFrame(const AVFrame* frame, int colourMode)
{
    const auto source = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(source);
    if (described == nullptr || frame->width <= 0 || frame->height <= 0) {
        return {};
    }
    const bool grey = described->nb_components <= 2 && !(described->flags & AV_PIX_FMT_FLAG_RGB);
    const bool alpha = (described->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    AVPixelFormat target = AV_PIX_FMT_BGR24;
    int type = CV_8UC3;
    if (colourMode == 0 || (colourMode < 0 && grey && !alpha)) {
        target = AV_PIX_FMT_GRAY8;
        type = CV_8UC1;
    } else if (colourMode < 0 && alpha) {
        target = AV_PIX_FMT_BGRA;
        type = CV_8UC4;
    }
    cv::Mat out(frame->height, frame->width, type);
    SwsContext* context = sws_getContext(frame->width, frame->height, source, frame->width, frame->height, target,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        return {};
    }
    uint8_t* targets[4] = {out.data, nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(out.step), 0, 0, 0};
    const int rows = sws_scale(context, frame->data, frame->linesize, 0, frame->height, targets, strides);
    sws_freeContext(context);
    return rows > 0 ? out : cv::Mat();
}

// Any picture libavformat's image readers recognise, decoded by libavcodec.
cv::Mat DecodeWithLibav(const std::string& path, int colourMode)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        return {};
    }
    cv::Mat picture;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream >= 0 && codec != nullptr && packet != nullptr && frame != nullptr &&
        (decoder = avcodec_alloc_context3(codec)) != nullptr &&
        avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(decoder, codec, nullptr) >= 0) {
        bool sent = false;
        while (!sent && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream) {
                sent = avcodec_send_packet(decoder, packet) >= 0;
            }
            av_packet_unref(packet);
        }
        avcodec_send_packet(decoder, nullptr);
        if (sent && avcodec_receive_frame(decoder, frame) >= 0) {
            picture = FromAvFrame(frame, colourMode);
        }
    }
    avcodec_free_context(&decoder);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return picture;
}

bool EncodeWithLibav(AVCodecID id, const cv::Mat& picture, std::vector<uint8_t>& out)
{
    const AVCodec* codec = avcodec_find_encoder(id);
    if (codec == nullptr) {
        return false;
    }
    const int channels = picture.channels();
    AVPixelFormat layout = channels == 1 ? AV_PIX_FMT_GRAY8 : channels == 4 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    // The encoder's own list says which layouts it takes; BGR becomes RGB where it wants that.
    bool taken = false;
    for (const AVPixelFormat* offered = codec->pix_fmts; offered != nullptr && *offered != AV_PIX_FMT_NONE; ++offered) {
        taken = taken || *offered == layout;
    }
    const AVPixelFormat wanted = taken ? layout : channels == 1 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_RGB24;
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool done = false;
    if (encoder != nullptr && frame != nullptr && packet != nullptr) {
        encoder->width = picture.cols;
        encoder->height = picture.rows;
        encoder->pix_fmt = wanted;
        encoder->time_base = AVRational{1, 1};
        frame->width = picture.cols;
        frame->height = picture.rows;
        frame->format = wanted;
        SwsContext* context = nullptr;
        if (avcodec_open2(encoder, codec, nullptr) >= 0 && av_frame_get_buffer(frame, 0) >= 0 &&
            (context = sws_getContext(picture.cols, picture.rows, layout, picture.cols, picture.rows, wanted,
                                      SWS_POINT, nullptr, nullptr, nullptr)) != nullptr) {
            const uint8_t* planes[4] = {picture.data, nullptr, nullptr, nullptr};
            const int strides[4] = {static_cast<int>(picture.step), 0, 0, 0};
            sws_scale(context, planes, strides, 0, picture.rows, frame->data, frame->linesize);
            if (avcodec_send_frame(encoder, frame) >= 0 && avcodec_send_frame(encoder, nullptr) >= 0) {
                while (avcodec_receive_packet(encoder, packet) >= 0) {
                    out.insert(out.end(), packet->data, packet->data + packet->size);
                    av_packet_unref(packet);
                    done = true;
                }
            }
        }
        sws_freeContext(context);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    return done;
}

}  // namespace

cv::Mat ReadImageFile(const std::string& path, int colourMode)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) {
        return {};
    }
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        cv::Mat picture;
        if (DecodeJpeg(bytes.data(), bytes.size(), picture, colourMode == 0)) {
            return picture;
        }
        return {};
    }
    return DecodeWithLibav(path, colourMode);
}

bool WriteImageFile(const std::string& path, const cv::Mat& picture)
{
    if (picture.empty() || picture.depth() != CV_8U || picture.channels() == 2 || picture.channels() > 4) {
        return false;
    }
    const std::string extension = Extension(path);
    std::vector<uint8_t> bytes;
    bool encoded = false;
    if (extension == "jpg" || extension == "jpeg" || extension == "jpe") {
        cv::Mat opaque = picture;
        if (picture.channels() == 4) {
            // JPEG has no transparency: the colour is kept.
            opaque.create(picture.rows, picture.cols, CV_8UC3);
            const int pairs[] = {0, 0, 1, 1, 2, 2};
            cv::mixChannels(&picture, 1, &opaque, 1, pairs, 3);
        }
        encoded = EncodeJpeg(opaque, bytes);
    } else if (extension == "png") {
        encoded = EncodeWithLibav(AV_CODEC_ID_PNG, picture, bytes);
    } else if (extension == "bmp" || extension == "dib") {
        encoded = EncodeWithLibav(AV_CODEC_ID_BMP, picture, bytes);
    } else if (extension == "tif" || extension == "tiff") {
        encoded = EncodeWithLibav(AV_CODEC_ID_TIFF, picture, bytes);
    } else if (extension == "ppm" || extension == "pnm" || extension == "pgm") {
        const bool grey = picture.channels() == 1;
        encoded = EncodeWithLibav(grey ? AV_CODEC_ID_PGM : AV_CODEC_ID_PPM, picture, bytes);
    }
    if (!encoded) {
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}
