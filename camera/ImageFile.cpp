/*
 * Reads picture files into matrices and writes matrices to picture files. Reading loads the whole
 * file and picks the decoder by its first bytes, while writing picks the encoder by the file
 * name's extension; in both directions JPEG goes through JpegCodec and the other formats through
 * libav. An encoded picture is complete in memory before the target file is opened, so a failed
 * encoding leaves an existing file as it was. The functions keep no state between calls.
 */
#include "camera/ImageFile.h"

#include "camera/JpegCodec.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// Larger files are no picture a camera program reads.
constexpr std::streamoff kMostBytes = 256LL << 20;

// Gives the lower-case extension without its dot: "shot.PNG" yields "png". In "/a.b/shot" the last
// dot belongs to a directory, which the search for a later slash finds out, so the result is
// empty.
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
    // Refuses empty files, and also the -1 that tellg returns when the position cannot be told.
    // The upper bound is checked before any memory is set aside.
    if (size <= 0 || size > kMostBytes) {
        return false;
    }
    in.seekg(0);
    bytes.resize(static_cast<size_t>(size));
    return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), size));
}

// Whether the palette entries a PAL8 picture uses are all grey, and whether
// any of them is not opaque.
void PaletteUse(const AVFrame* frame, bool& grey, bool& alpha)
{
    // Only entries that some pixel points to count, so an unused coloured or transparent entry
    // does not change the result. An index is one byte, so 256 flags cover them all.
    std::array<bool, 256> used{};
    for (int row = 0; row < frame->height; ++row) {
        const uint8_t* index = frame->data[0] + static_cast<ptrdiff_t>(row) * frame->linesize[0];
        for (int column = 0; column < frame->width; ++column) {
            used[index[column]] = true;
        }
    }
    // In PAL8 the second plane is the palette, with alpha in the top byte. 0xFF808080 is an opaque
    // grey; 0x00FFFFFF is grey as well but sets `alpha`.
    const auto* palette = reinterpret_cast<const uint32_t*>(frame->data[1]);
    grey = true;
    alpha = false;
    for (size_t entry = 0; entry < used.size(); ++entry) {
        if (used[entry]) {
            const uint32_t argb = palette[entry];
            const uint32_t red = (argb >> 16) & 0xFF;
            const uint32_t green = (argb >> 8) & 0xFF;
            const uint32_t blue = argb & 0xFF;
            grey = grey && red == green && green == blue;
            alpha = alpha || (argb >> 24) != 0xFF;
        }
    }
}

// Converts a decoded picture into the layout asked for.
cv::Mat FromAvFrame(const AVFrame* frame, int colourMode)
{
    const auto source = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(source);
    if (described == nullptr || frame->width <= 0 || frame->height <= 0) {
        return {};
    }
    // One or two components without the RGB flag mean grey, with or without alpha.
    bool grey = described->nb_components <= 2 && !(described->flags & AV_PIX_FMT_FLAG_RGB);
    bool alpha = (described->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    if (source == AV_PIX_FMT_PAL8) {
        // What a picture of palette indices holds is in the colours it uses.
        PaletteUse(frame, grey, alpha);
    }
    // Mode 0 gives one grey channel and a positive mode gives BGR whatever the file holds. A
    // negative mode follows the file: BGRA if it has transparency, even when its colours are grey,
    // one channel for opaque grey, and BGR for the rest.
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
    if (source == AV_PIX_FMT_PAL8 && grey && type == CV_8UC1) {
        // Grey entries as they are: a conversion by way of colour rounds some a level off.
        const auto* palette = reinterpret_cast<const uint32_t*>(frame->data[1]);
        for (int row = 0; row < frame->height; ++row) {
            const uint8_t* index = frame->data[0] + static_cast<ptrdiff_t>(row) * frame->linesize[0];
            uint8_t* level = out.ptr<uint8_t>(row);
            for (int column = 0; column < frame->width; ++column) {
                // Red, green and blue are equal in the entries used, so the lowest byte alone is
                // the grey level.
                level[column] = static_cast<uint8_t>(palette[index[column]] & 0xFF);
            }
        }
        return out;
    }
    // Source and target have the same size, so this changes the pixel layout and does not scale.
    SwsContext* context = sws_getContext(frame->width, frame->height, source, frame->width, frame->height, target,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        return {};
    }
    // The target layouts are packed, so the first plane and its row length are enough. The scaler
    // writes straight into the matrix.
    uint8_t* targets[4] = {out.data, nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(out.step), 0, 0, 0};
    const int rows = sws_scale(context, frame->data, frame->linesize, 0, frame->height, targets, strides);
    sws_freeContext(context);
    return rows > 0 ? out : cv::Mat();
}

// The decoder a file's first bytes name; AV_CODEC_ID_NONE for none we read.
AVCodecID CodecOfBytes(const std::vector<uint8_t>& bytes)
{
    // Compares the length first, so a file shorter than the signature is not read past its end.
    const auto starts = [&bytes](std::initializer_list<uint8_t> magic) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
    };
    if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) {
        return AV_CODEC_ID_PNG;
    }
    if (starts({'B', 'M'})) {
        return AV_CODEC_ID_BMP;
    }
    if (starts({'I', 'I', '*', 0}) || starts({'M', 'M', 0, '*'})) {
        return AV_CODEC_ID_TIFF;
    }
    // The digit after the P tells the Netpbm kinds apart. The text and the binary form of a kind
    // share one decoder, as 2 and 5 do for grey.
    if (bytes.size() >= 2 && bytes[0] == 'P') {
        switch (bytes[1]) {
        case '1':
        case '4':
            return AV_CODEC_ID_PBM;
        case '2':
        case '5':
            return AV_CODEC_ID_PGM;
        case '3':
        case '6':
            return AV_CODEC_ID_PPM;
        case '7':
            return AV_CODEC_ID_PAM;
        default:
            break;
        }
    }
    return AV_CODEC_ID_NONE;
}

// A picture file's bytes, the whole file one packet as its decoder takes it.
// The decoder is chosen by the bytes alone: no demuxer guesses what the file
// is (a playlist named .png would be followed to other files), and a path is
// taken as it is written (a '%' in it is no pattern of numbered files).
cv::Mat DecodeWithLibav(std::vector<uint8_t>& bytes, int colourMode)
{
    const AVCodec* codec = avcodec_find_decoder(CodecOfBytes(bytes));
    // A packet counts its bytes in an int, so the size and the padding added below must fit into
    // one. Bytes of an unknown kind end here too, with no decoder found.
    if (codec == nullptr || bytes.size() > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
        return {};
    }
    // Taken before the padding is added, because the packet must announce only the file's own
    // bytes.
    const int size = static_cast<int>(bytes.size());
    // The decoder may read a little past the end of its input.
    bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    cv::Mat picture;
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (decoder != nullptr && packet != nullptr && frame != nullptr) {
        // Makes the decoder refuse a picture whose header announces more pixels than the limit,
        // instead of allocating memory for it.
        decoder->max_pixels = kMostPicturePixels;
        decoder->thread_count = 1;
        // The packet borrows the vector's memory without a buffer reference, so freeing the packet
        // leaves `bytes` alone.
        packet->data = bytes.data();
        packet->size = size;
        // The null packet tells the decoder that no more input comes, so one that holds its
        // picture back gives it out. Only the first picture is taken.
        if (avcodec_open2(decoder, codec, nullptr) >= 0 && avcodec_send_packet(decoder, packet) >= 0 &&
            avcodec_send_packet(decoder, nullptr) >= 0 && avcodec_receive_frame(decoder, frame) >= 0) {
            picture = FromAvFrame(frame, colourMode);
        }
    }
    // The free functions accept null, so this also cleans up when one of the three allocations
    // failed.
    avcodec_free_context(&decoder);
    av_frame_free(&frame);
    av_packet_free(&packet);
    return picture;
}

// Encodes one 8-bit picture of 1, 3 or 4 channels and appends the result to `out`. True needs at
// least one packet from the encoder; a failure on the way ends in false with everything released.
bool EncodeWithLibav(AVCodecID id, const cv::Mat& picture, std::vector<uint8_t>& out)
{
    const AVCodec* codec = avcodec_find_encoder(id);
    if (codec == nullptr) {
        return false;
    }
    const int channels = picture.channels();
    const AVPixelFormat layout = channels == 1 ? AV_PIX_FMT_GRAY8 : channels == 4 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    // The first of these the encoder's own list takes: BGR becomes RGB where
    // it wants that, and transparency goes only where the format has none.
    const std::vector<AVPixelFormat> liked =
        channels == 1   ? std::vector{AV_PIX_FMT_GRAY8}
        : channels == 4 ? std::vector{AV_PIX_FMT_BGRA, AV_PIX_FMT_RGBA, AV_PIX_FMT_BGR24, AV_PIX_FMT_RGB24}
                        : std::vector{AV_PIX_FMT_BGR24, AV_PIX_FMT_RGB24};
    const auto offered = [codec](AVPixelFormat format) {
        for (const AVPixelFormat* each = codec->pix_fmts; each != nullptr && *each != AV_PIX_FMT_NONE; ++each) {
            if (*each == format) {
                return true;
            }
        }
        return false;
    };
    const auto choice = std::find_if(liked.begin(), liked.end(), offered);
    // For four channels and an encoder that lists RGB24 and RGBA, BGRA is not found and RGBA is
    // picked. When nothing matches, the last choice is tried and avcodec_open2 is left to take or
    // refuse it.
    const AVPixelFormat wanted = choice != liked.end() ? *choice : liked.back();
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool done = false;
    if (encoder != nullptr && frame != nullptr && packet != nullptr) {
        encoder->width = picture.cols;
        encoder->height = picture.rows;
        encoder->pix_fmt = wanted;
        // An encoder does not open without a time base. A single picture has no timing, so one
        // second per tick will do.
        encoder->time_base = AVRational{1, 1};
        frame->width = picture.cols;
        frame->height = picture.rows;
        frame->format = wanted;
        SwsContext* context = nullptr;
        // The order matters: the frame's size and format must be set before its buffer is
        // allocated. The context is made last, so it is still null if an earlier step fails, and
        // sws_freeContext accepts that.
        if (avcodec_open2(encoder, codec, nullptr) >= 0 && av_frame_get_buffer(frame, 0) >= 0 &&
            (context = sws_getContext(picture.cols, picture.rows, layout, picture.cols, picture.rows, wanted,
                                      SWS_POINT, nullptr, nullptr, nullptr)) != nullptr) {
            const uint8_t* planes[4] = {picture.data, nullptr, nullptr, nullptr};
            const int strides[4] = {static_cast<int>(picture.step), 0, 0, 0};
            sws_scale(context, planes, strides, 0, picture.rows, frame->data, frame->linesize);
            // The null frame ends the input, so the encoder hands over what it still holds and the
            // loop below runs until nothing is left.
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

// Returns an empty matrix when the file cannot be read or decoded.
cv::Mat ReadImageFile(const std::string& path, int colourMode)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) {
        return {};
    }
    // FF D8 opens every JPEG file. DecodeJpeg is told only whether grey is wanted, so negative and
    // positive modes are the same to it.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        cv::Mat picture;
        if (DecodeJpeg(bytes.data(), bytes.size(), picture, colourMode == 0)) {
            return picture;
        }
        return {};
    }
    return DecodeWithLibav(bytes, colourMode);
}

// Takes 8-bit pictures with 1, 3 or 4 channels. An extension not listed below leaves `encoded`
// false, so the call fails before any file is created.
bool WriteImageFile(const std::string& path, const cv::Mat& picture)
{
    if (picture.empty() || picture.depth() != CV_8U || picture.channels() == 2 || picture.channels() > 4) {
        return false;
    }
    const std::string extension = Extension(path);
    std::vector<uint8_t> bytes;
    bool encoded = false;
    if (extension == "jpg" || extension == "jpeg" || extension == "jpe") {
        // Shares the caller's pixels at first. For four channels, create sees a different type and
        // allocates new memory, so the caller's picture is not written to.
        cv::Mat opaque = picture;
        if (picture.channels() == 4) {
            // JPEG has no transparency: the colour is kept.
            opaque.create(picture.rows, picture.cols, CV_8UC3);
            // Pairs of source and target channel: 0 to 0, 1 to 1 and 2 to 2. Channel 3, the alpha,
            // is left out.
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
        // The channels decide here, not the extension: a colour picture named .pgm is written as
        // PPM, and a grey one named .ppm as PGM.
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
    // The file is closed first, even after a short write. Buffered data may reach the disk only
    // then, so a failing close counts as a failed write.
    return std::fclose(file) == 0 && written;
}
