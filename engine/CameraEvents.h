#pragma once

#include <cstdint>
#include <string>

// Something a user is told of: a camera saw motion, lost its signal, got it back.
struct CameraEvent {
    enum class Kind { MotionStarted, MotionEnded, SignalLost, SignalBack };
    Kind kind = Kind::MotionStarted;
    int camera = 0;        // its number, from 1
    std::string name;      // its name, without the number
    int64_t startMs = 0;   // wall clock: when it began
    int64_t endMs = 0;     // when it ended (motion), 0 while it lasts
};

// "motion-start", "motion-end", "signal-lost", "signal-back": how the event
// program is told the kind.
const char* CameraEventKindName(CameraEvent::Kind kind);
