/*
 * Gives each event kind its fixed text; a value outside the four kinds falls through to
 * motion-start.
 */
#include "engine/CameraEvents.h"

const char* CameraEventKindName(CameraEvent::Kind kind)
{
    switch (kind) {
    case CameraEvent::Kind::MotionStarted: return "motion-start";
    case CameraEvent::Kind::MotionEnded: return "motion-end";
    case CameraEvent::Kind::SignalLost: return "signal-lost";
    case CameraEvent::Kind::SignalBack: return "signal-back";
    }
    return "motion-start";
}
