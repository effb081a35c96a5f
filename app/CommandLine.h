#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the program was asked to do, from its arguments (argument 0 excluded).
struct CommandLine {
    enum class Mode { Plain, Auto, Delete, Help, Version, ListCameras, Headless, ExportPicture, ExportSpan, Invalid };
    Mode mode = Mode::Plain;
    std::string deletePath;  // Mode::Delete only
    // The exports: camera number (from 1), wall-clock moments (ms since 1970),
    // the file to write and the recording folder to read (empty: the settings').
    int camera = 0;
    int64_t fromMs = 0;
    int64_t toMs = 0;
    std::string output;
    std::string folder;
    std::string error;  // Mode::Invalid: what is wrong, for the user
};

// "2016-05-01 14:03:22" or "2016-05-01 14:03:22.250", local time, in ms since
// 1970; nullopt for anything else.
std::optional<int64_t> ParseLocalMoment(const std::string& text);

CommandLine ParseCommandLine(const std::vector<std::string>& arguments);
bool EqualsIgnoringCase(const std::string& a, const std::string& b);
std::string UsageText();
