#pragma once

#include <cstdint>
#include <string>

// Milliseconds of a monotonic clock, cut to 32 bits like the old tick count.
// Always compare with TicksSince: the unsigned difference survives the wrap
// every 49.7 days.
uint32_t GetTickCount32();

inline uint32_t TicksSince(uint32_t start, uint32_t now) { return now - start; }

// Milliseconds of the same monotonic clock, whole: for pacing that must run
// for months without a wrap.
int64_t MonotonicMs();
int64_t MonotonicUs();
// Wall clock in ms since 1970 (UTC): what frames and events are dated with.
int64_t WallClockMs();
// That wall-clock instant as local time in strftime's `format`, with ".mmm"
// after it when asked: "14:03:22.250" for the log, "2016-05-01 ..." for files.
std::string LocalTimeText(int64_t wallMs, const char* format, bool milliseconds = false);
