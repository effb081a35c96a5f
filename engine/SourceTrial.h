#pragma once

#include <atomic>
#include <string>

// Opens an address the way a session would and reads one frame from it, all
// bounded in time: what the camera selection does before it stores a new
// network camera. `cancel` abandons it (the dialog closed).
struct SourceTrial {
    bool works = false;
    int width = 0;
    int height = 0;
    std::string reason;  // in Chinese, when it does not work
};

SourceTrial TrySource(const std::string& address, const std::atomic<bool>* cancel = nullptr);
