#include "camera/JpegCodec.h"

#include <csetjmp>
#include <cstdlib>
#include <cstdio>

#include <jpeglib.h>

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps back to the call that started the work. Only plain data
// lives in the frames it jumps over.
struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

void JumpBack(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->back, 1);
}

// Warnings (a cut-off stream among them) are not printed on the recorder's console.
void Quiet(j_common_ptr, int) {}

// A progressive JPEG needs a dozen scans or so; a file of thousands of empty
// ones would keep the decoder busy for minutes over every pixel each time.
constexpr int kMostScans = 256;

void LimitScans(j_common_ptr info)
{
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMostScans) {
        std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->back, 1);
    }
}

struct Encoded {
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
};

bool Compress(const cv::Mat& picture, int quality, Encoded& encoded)
{
    jpeg_compress_struct info{};
    ErrorJump error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JumpBack;
    error.manager.emit_message = Quiet;
    if (setjmp(error.back) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &encoded.bytes, &encoded.size);
    info.image_width = static_cast<JDIMENSION>(picture.cols);
    info.image_height = static_cast<JDIMENSION>(picture.rows);
    info.input_components = picture.channels();
    info.in_color_space = picture.channels() == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(picture.ptr<uint8_t>(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// Reads the headers and makes `out` ready; false when they are not a JPEG's.
bool Decompress(const uint8_t* data, size_t bytes, cv::Mat& out, bool grey)
{
    jpeg_decompress_struct info{};
    ErrorJump error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JumpBack;
    error.manager.emit_message = Quiet;
    // Rows already decoded stay when the stream breaks off later.
    volatile bool started = false;
    if (setjmp(error.back) != 0) {
        jpeg_destroy_decompress(&info);
        return started;
    }
    jpeg_create_decompress(&info);
    jpeg_progress_mgr progress{};
    progress.progress_monitor = LimitScans;
    info.progress = &progress;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(bytes));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        static_cast<int64_t>(info.image_width) * info.image_height > kMostPicturePixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    const int type = grey ? CV_8UC1 : CV_8UC3;
    const int rows = static_cast<int>(info.output_height);
    const int columns = static_cast<int>(info.output_width);
    if (rows <= 0 || columns <= 0 || info.output_components != (grey ? 1 : 3)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    out.create(rows, columns, type);
    started = true;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.ptr<uint8_t>(static_cast<int>(info.output_scanline));
        if (jpeg_read_scanlines(&info, &row, 1) != 1) {
            break;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

bool EncodeJpeg(const cv::Mat& picture, std::vector<uint8_t>& out, int quality)
{
    out.clear();
    if (picture.empty() || picture.depth() != CV_8U || (picture.channels() != 3 && picture.channels() != 1)) {
        return false;
    }
    Encoded encoded;
    const bool done = Compress(picture, quality, encoded);
    if (done && encoded.bytes != nullptr) {
        out.assign(encoded.bytes, encoded.bytes + encoded.size);
    }
    // jpeg_mem_dest's buffer is the caller's to free, whatever happened.
    std::free(encoded.bytes);
    return done && !out.empty();
}

bool DecodeJpeg(const uint8_t* data, size_t bytes, cv::Mat& out, bool grey)
{
    if (data == nullptr || bytes < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        return false;
    }
    return Decompress(data, bytes, out, grey);
}
