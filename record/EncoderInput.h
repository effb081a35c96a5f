#pragma once

#include "camera/YuvFrame.h"

struct AVFrame;

// Puts the planes of `frame` into `picture` (planar 4:2:0) without a copy:
// each plane's buffer keeps the frame's pixels alive while `picture` holds
// them. False when out of memory.
bool LendFrame(const YuvFrame& frame, AVFrame* picture);
