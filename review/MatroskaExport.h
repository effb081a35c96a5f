#pragma once

#include "camera/YuvFrame.h"
#include "review/SpanExport.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A stretch of a camera's own stream (a Matroska recording) by where it lies
// in the file: from the key frame at or before `fromMs` to the picture at `toMs`.
struct MatroskaPart {
    std::string path;
    int64_t fromMs = 0;
    int64_t toMs = 0;
    // When the picture at a place in this file was taken (the time map).
    std::function<int64_t(int64_t positionMs)> wallOf;
};

// Copies the parts, in order, picture and sound unchanged with their own
// timing, into a new Matroska file `target` (never replacing a file). With
// `label`, the pictures are decoded, stamped and encoded again (MPEG-4) and
// the sound copied beside them. A later part whose tracks differ ends the copy
// before it (cutShort).
ExportResult ExportMatroska(const std::vector<MatroskaPart>& parts, const std::string& target,
                            const PictureLabel& label = {});

// The picture at `positionMs` of a Matroska recording (the last one that
// starts at or before it), decoded.
PictureResult DecodeMatroskaPicture(const std::string& path, int64_t positionMs);
