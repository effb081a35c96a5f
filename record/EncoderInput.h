#pragma once

#include "camera/YuvFrame.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;

// Puts the planes of `frame` into `picture` (planar 4:2:0) without a copy:
// each plane's buffer keeps the frame's pixels alive until the encoder lets
// go of them. False when out of memory.
bool LendFrame(const YuvFrame& frame, AVFrame* picture);

// The layout of frames that the opened `encoder` reads in place, or an empty
// one (nothing fits) when it copies every frame whatever its rows. Found by
// handing a twin of the encoder a few frames and seeing whether it kept them,
// once per codec and size in the process.
PlaneLayout DirectInputLayout(const AVCodecContext* encoder);
