/*
 * Lists the camera sources with their labels and stored sizes, without needing a dialog.
 */
#include "dialogs/CameraChoice.h"

#include "app/ProcessObjects.h"
#include "camera/CCameraDS.h"
#include "dialogs/CaptureSize.h"

std::string CameraLabel(const std::string& name, int deviceIndex)
{
    // Labels count from 1, indices from 0: index 0 gives "#1".
    return name + " #" + std::to_string(deviceIndex + 1);
}

std::string StoredCaptureSize(int deviceIndex)
{
    // Index 2 reads the key "size2"; the default applies when nothing is stored.
    return g_settings.ReadString("camera", "size" + std::to_string(deviceIndex), "640x480");
}

std::vector<CameraChoice> AllCameraChoices()
{
    std::vector<CameraChoice> choices;
    const auto sources = CCameraDS::Sources();
    for (int index = 0; index < static_cast<int>(sources.size()); ++index) {
        const CaptureSize size = ParseCaptureSize(StoredCaptureSize(index));
        choices.push_back({index, size.width, size.height, CameraLabel(sources[index].name, index)});
    }
    return choices;
}
