#include "ui/PanePlayer.h"

#include "ui/FramePlayer.h"

std::unique_ptr<PanePlayer> MakePanePlayer(const std::string& path)
{
    // Every recording of ours is an AVI file, which our own player decodes.
    static_cast<void>(path);
    return std::make_unique<FramePlayer>();
}
