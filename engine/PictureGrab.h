#pragma once

#include "camera/CameraSources.h"

#include <opencv2/core.hpp>

#include <atomic>

// One picture of a source (BGR), read as a session reads it and bounded in
// time, for painting its zones on; empty when none came. `cancel` abandons it.
cv::Mat GrabPicture(const CameraSource& source, int width, int height, const std::atomic<bool>* cancel = nullptr);
