#pragma once

#include "camera/CameraSources.h"

#include <string>
#include <vector>

// One chosen camera of a session.
struct CameraChoice {
    int deviceIndex = 0;
    int width = 640;
    int height = 480;
    std::string label;
};

// The cell label of a camera: its name and its number.
std::string CameraLabel(const std::string& name, int deviceIndex);

// What texts call camera `deviceIndex` (its number less one): a network
// camera's own name, else "摄像头N". USB cameras are told apart by their
// number; their driver's name is often the same for two of them.
std::string CameraDisplayName(int deviceIndex, const std::vector<CameraSource>& sources);

// The key of a camera's capture size in section "camera": "size%d" for a
// V4L2 camera by its number, "streamsize%d" for the n-th configured stream.
std::string CaptureSizeKey(int deviceIndex, const std::vector<CameraSource>& sources);
// The stored capture size of a camera.
std::string StoredCaptureSize(int deviceIndex, const std::vector<CameraSource>& sources);
std::string StoredCaptureSize(int deviceIndex);

// The size a source really delivered when it was last opened in this run
// ("" when unknown): the selection shows it instead of a stored wish. A size
// of 0 forgets it.
void NoteDeliveredSize(const std::string& location, int width, int height);
std::string DeliveredSize(const std::string& location);

// Every source at its stored size, without asking: the silent selection.
// Labels are built too, so every cell is named.
std::vector<CameraChoice> AllCameraChoices();
