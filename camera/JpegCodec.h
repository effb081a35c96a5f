#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

// JPEG through libjpeg-turbo: snapshots, exported pictures, MJPEG buffers
// turned into BGR. Nothing here throws; a damaged or cut-off JPEG gives false
// (or, cut off after its headers, the part that was there, as decoders do), as
// does one announcing more than 8K by 8K pixels or hundreds of scans.
inline constexpr int kDefaultJpegQuality = 95;
// A few bytes of header can announce a picture of gigabytes, and a damaged
// camera frame does now and then: larger than 8K by 8K is none we take.
inline constexpr int64_t kMostPicturePixels = 1LL << 26;

// 8-bit BGR (3 channels) or grey into a baseline JPEG, chroma halved both ways.
bool EncodeJpeg(const cv::Mat& picture, std::vector<uint8_t>& out, int quality = kDefaultJpegQuality);

// Decodes into `out` as 8-bit BGR (or grey with `grey`), reusing its pixels
// when it already has that size and type.
bool DecodeJpeg(const uint8_t* data, size_t bytes, cv::Mat& out, bool grey = false);
