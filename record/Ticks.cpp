/*
 * Reads the steady clock for measuring spans and the system clock for dating things, and formats
 * the latter as local time. Steady values have no fixed relation to the date, so the two kinds
 * must not be mixed.
 */
#include "record/Ticks.h"

#include <chrono>
#include <cstdio>
#include <ctime>

uint32_t GetTickCount32()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits: from 0xFFFFFFF0 to 0x10, TicksSince still gives 32.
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

std::string LocalTimeText(int64_t wallMs, const char* format, bool milliseconds)
{
    const std::time_t seconds = static_cast<std::time_t>(wallMs / 1000);
    std::tm local {};
    ::localtime_r(&seconds, &local);
    char text[80];
    size_t length = std::strftime(text, sizeof text, format, &local);
    // Five bytes are the dot, three digits and the terminator. Text without that room goes out
    // without milliseconds.
    if (milliseconds && length + 5 <= sizeof text) {
        std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(wallMs % 1000));
    }
    return text;
}
