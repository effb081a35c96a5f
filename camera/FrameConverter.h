#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

// Pixel formats the direct source accepts, best first when several fit.
bool IsSupportedPixelFormat(uint32_t fourcc);

// Turns one captured buffer into 8-bit BGR in `out`, reusing its pixels when
// the size stays. False for a buffer that is short or cannot be decoded.
bool ConvertToBgr(uint32_t fourcc, const uint8_t* data, size_t bytesUsed, int width, int height, int bytesPerLine,
                  cv::Mat& out);
