#include "ui/PanePlayer.h"

#include "ui/FramePlayer.h"
#include "ui/MatroskaPlayer.h"

std::unique_ptr<PanePlayer> MakePanePlayer(const std::string& path)
{
    // A camera's own stream, with its sound, through the media player; our
    // AVI recordings through our own decoder.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".mkv") == 0) {
        return std::make_unique<MatroskaPlayer>();
    }
    return std::make_unique<FramePlayer>();
}
