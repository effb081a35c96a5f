#pragma once

#include "camera/PixelConverter.h"
#include "camera/YuvFrame.h"
#include "record/AviReader.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// "2016-05-01 14:03:22" (local time) in wall-clock ms.
inline int64_t LocalMs(const char* text)
{
    std::tm local{};
    std::sscanf(text, "%d-%d-%d %d:%d:%d", &local.tm_year, &local.tm_mon, &local.tm_mday, &local.tm_hour,
                &local.tm_min, &local.tm_sec);
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local)) * 1000;
}

// A picture that carries its own number: 16 bits as black and white blocks in
// the top rows, big enough to survive any of the recording codecs, over a
// moving gradient so that the encoders have something to do.
inline cv::Mat NumberedPicture(int number, int width = 640, int height = 480)
{
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        auto* row = picture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            row[x] = cv::Vec3b(static_cast<uint8_t>((x + number * 3) / 3), static_cast<uint8_t>(y / 2),
                               static_cast<uint8_t>((x + y) / 5));
        }
    }
    const int block = width / 16;
    for (int bit = 0; bit < 16; ++bit) {
        const bool set = ((number >> bit) & 1) != 0;
        cv::rectangle(picture, cv::Rect(bit * block, 0, block, block), cv::Scalar::all(set ? 255 : 0), cv::FILLED);
    }
    return picture;
}

inline YuvFrame NumberedFrame(int number, int width = 640, int height = 480)
{
    PixelConverter converter;
    YuvFrame frame;
    converter.FromBgr(NumberedPicture(number, width, height), frame);
    return frame;
}

// The number a NumberedPicture carries, read from the middle of each block; -1
// when the blocks are not clearly black or white (not such a picture).
inline int PictureNumber(const cv::Mat& bgr)
{
    if (bgr.empty()) {
        return -1;
    }
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    const int block = grey.cols / 16;
    int number = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const int level = grey.at<uint8_t>(block / 2, bit * block + block / 2);
        if (level > 96 && level < 160) {
            return -1;
        }
        number |= (level >= 160 ? 1 : 0) << bit;
    }
    return number;
}

struct FileContents {
    bool opened = false;
    int fourcc = 0;
    cv::Size size;
    std::vector<int> numbers;  // the number of every frame read, in order
};

// Reads a recording back as a player would, frame by frame.
inline FileContents ReadNumberedFile(const std::string& path)
{
    FileContents contents;
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    contents.opened = capture.isOpened();
    contents.fourcc = static_cast<int>(capture.get(cv::CAP_PROP_FOURCC));
    cv::Mat frame;
    while (capture.read(frame)) {
        contents.size = frame.size();
        contents.numbers.push_back(PictureNumber(frame));
    }
    return contents;
}

inline std::string FourccText(int fourcc)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        text[i] = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    }
    return text;
}

// A finished recording made to look as a killed recorder leaves it: its
// sizes never written, no index; with `tearLastFrame` its last frame cut in half.
inline bool CutOffLikeACrash(const std::string& path, bool tearLastFrame = false)
{
    AviReader reader;
    if (!reader.Open(path) || reader.Parts() != 1 || reader.HeaderLayout().idx1 == 0 || reader.FrameCount() == 0) {
        return false;
    }
    const uint64_t movi = reader.PartList().front().moviOffset;
    const AviFrame& last = reader.Frames().back();
    const uint64_t end = tearLastFrame ? last.offset + last.size / 2 : reader.HeaderLayout().idx1;
    if (::truncate(path.c_str(), static_cast<off_t>(end)) != 0) {
        return false;
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const char open[4] = {'\xFF', '\xFF', '\xFF', '\xFF'};
    file.seekp(4);
    file.write(open, 4);
    file.seekp(static_cast<std::streamoff>(movi - 4));
    file.write(open, 4);
    return static_cast<bool>(file);
}
