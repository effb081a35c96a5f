#pragma once

// The name the window module gives its entry point, and the file it is built
// into beside the program.
inline constexpr const char* kWindowEntry = "LumvexRunWindow";
inline constexpr const char* kWindowModule = "lumvex-window.so";

extern "C" {
// Runs the main window until it closes; returns the process's exit code.
using WindowEntryFunction = int (*)(int argc, char** argv);
}
