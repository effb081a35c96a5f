#pragma once

#include <string>

struct CaptureSize {
    int width = 640;
    int height = 480;
};

// "800 x 600" -> 800 x 600. Only a lower-case x separates; a missing or
// non-numeric part falls back to 640 for the width and 480 for the height.
CaptureSize ParseCaptureSize(const std::string& text);
