#pragma once

#include <string>
#include <vector>

// What the program was asked to do, from its arguments (argument 0 excluded).
struct CommandLine {
    enum class Mode { Plain, Auto, Delete, Help, Version, ListCameras, Headless };
    Mode mode = Mode::Plain;
    std::string deletePath;  // Mode::Delete only
};

CommandLine ParseCommandLine(const std::vector<std::string>& arguments);
bool EqualsIgnoringCase(const std::string& a, const std::string& b);
std::string UsageText();
