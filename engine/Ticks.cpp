/*
 * Reads the standard clocks as integer counts; steady readings have no fixed epoch, so use only
 * differences between them.
 */
#include "engine/Ticks.h"

#include <chrono>

uint32_t GetTickCount32()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // Keeps the low 32 bits, so the count returns to 0 after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

int64_t MonotonicMs()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

int64_t WallClockMs()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

int64_t MonotonicUs()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(since).count();
}
