#pragma once

#include "tests/RecordingFixture.h"

#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

// Writes an MJPEG AVI through libavformat's AVI muxer, the one the
// recordings are written with, whose frames are real numbered JPEG pictures
// padded with zeros to `frameBytes` (a decoder stops at the picture's end).
// The muxer lays the file out as it lays out any long recording (past 1 GiB
// further RIFF parts, each with its index, the super index and the total in
// the header), while the padding becomes holes in the file: gigabytes take a
// few megabytes of disk and a second to write. With `finish` false the file
// is left as a killed recorder leaves it: no index for its last part, its
// sizes never written.
class SparseAvi {
public:
    // `pictureEvery` > 1 numbers only every so many frames (the pictures in
    // between repeat it): a picture costs an encode, a file of hours has many.
    static bool Write(const std::string& path, int frames, double fps, size_t frameBytes, bool finish = true,
                      int width = 320, int height = 240, int pictureEvery = 1)
    {
        SparseAvi writer;
        writer.m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (writer.m_fd < 0) {
            return false;
        }
        constexpr int kBuffer = 64 * 1024;
        auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
        AVIOContext* io = avio_alloc_context(buffer, kBuffer, 1, &writer, nullptr, &WritePacket, &Seek);
        AVFormatContext* format = nullptr;
        avformat_alloc_output_context2(&format, nullptr, "avi", nullptr);
        if (io == nullptr || format == nullptr) {
            return false;
        }
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVStream* stream = avformat_new_stream(format, nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = AV_CODEC_ID_MJPEG;
        stream->codecpar->codec_tag = MKTAG('M', 'J', 'P', 'G');
        stream->codecpar->width = width;
        stream->codecpar->height = height;
        const AVRational rate = av_d2q(fps, 1000);
        stream->time_base = av_inv_q(rate);
        stream->avg_frame_rate = rate;
        bool ok = avformat_write_header(format, nullptr) >= 0;
        std::vector<uint8_t> data;
        std::vector<uint8_t> jpeg;
        for (int frame = 0; frame < frames && ok; ++frame) {
            if (frame % std::max(1, pictureEvery) == 0) {
                cv::imencode(".jpg", NumberedPicture(frame, width, height), jpeg);
            }
            data.assign(std::max(frameBytes, jpeg.size()), 0);
            std::memcpy(data.data(), jpeg.data(), jpeg.size());
            AVPacket* packet = av_packet_alloc();
            packet->data = data.data();
            packet->size = static_cast<int>(data.size());
            packet->pts = packet->dts = frame;
            packet->flags = AV_PKT_FLAG_KEY;
            packet->stream_index = 0;
            ok = av_write_frame(format, packet) >= 0;
            av_packet_free(&packet);
        }
        if (finish) {
            ok = ok && av_write_trailer(format) >= 0;
        }
        avio_flush(io);
        // What was skipped at the end is still part of the file.
        ok = ok && ::ftruncate(writer.m_fd, writer.m_end) == 0;
        av_freep(&io->buffer);
        avio_context_free(&io);
        avformat_free_context(format);
        ::close(writer.m_fd);
        return ok;
    }

private:
    static int WritePacket(void* opaque, uint8_t* data, int size)
    {
        auto* self = static_cast<SparseAvi*>(opaque);
        const bool zeros = std::all_of(data, data + size, [](uint8_t byte) { return byte == 0; });
        const off_t at = ::lseek(self->m_fd, 0, SEEK_CUR);
        if (zeros && at + size > self->m_end) {
            ::lseek(self->m_fd, size, SEEK_CUR);
        } else if (::write(self->m_fd, data, static_cast<size_t>(size)) != size) {
            return AVERROR(EIO);
        }
        self->m_end = std::max<off_t>(self->m_end, at + size);
        return size;
    }

    static int64_t Seek(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<SparseAvi*>(opaque);
        if (whence == AVSEEK_SIZE) {
            return self->m_end;
        }
        return ::lseek(self->m_fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    }

    int m_fd = -1;
    off_t m_end = 0;
};

// The number of the picture a frame of such a file carries.
inline int SparseFrameNumber(const std::vector<uint8_t>& data)
{
    return PictureNumber(cv::imdecode(data, cv::IMREAD_COLOR));
}
