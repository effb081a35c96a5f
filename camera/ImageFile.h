#pragma once

#include <opencv2/core.hpp>

#include <string>

// Picture files read and written without OpenCV's image-codec module (which
// drags in libraries for dozens of formats a recorder never meets): JPEG
// through libjpeg-turbo, PNG, BMP, TIFF and the PNM family through libavcodec.

// The picture in the file: `colourMode` 0 grey, > 0 BGR, < 0 as it is stored
// (grey, BGR, or BGRA with transparency). Empty when it cannot be read.
cv::Mat ReadImageFile(const std::string& path, int colourMode);

// Writes an 8-bit grey, BGR or BGRA picture in the format its extension
// names (.jpg, .png, .bmp, .tif, .ppm, .pgm), replacing the file. False
// when the extension is not one of them or the file cannot be written.
bool WriteImageFile(const std::string& path, const cv::Mat& picture);
