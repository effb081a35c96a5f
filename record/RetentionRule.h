#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// A calendar day, as the day folders name them ("2016-05-01").
struct CalendarDay {
    int year = 0;
    int month = 0;
    int day = 0;
    bool operator==(const CalendarDay&) const = default;
};

// The day a day folder's name stands for; nothing for any other name or an impossible date.
std::optional<CalendarDay> DayOfFolderName(const std::string& name);
// The local day `time` falls on.
CalendarDay LocalDayOf(std::time_t time);
// Whole days from `from` to `to` (negative when `to` is earlier), whatever the clocks did between.
int64_t DaysBetween(const CalendarDay& from, const CalendarDay& to);

// How long recordings are kept: `keepDays` days (0: until the disk is full,
// the default), and recordings that hold events `eventExtraDays` more.
struct RetentionRule {
    int keepDays = 0;
    int eventExtraDays = 0;
};

// A recording as the rule sees it.
struct RetainedRecording {
    CalendarDay day;          // of its day folder
    bool holdsEvents = false; // its event file holds at least one event
    bool inUse = false;       // still being written
};

// Whether a recording is due for deletion `today`. A recording of day D kept
// N days stays through day D + N, so at least N whole days before today are
// always there; one still being written never is due.
bool DueForDeletion(const RetentionRule& rule, const RetainedRecording& recording, const CalendarDay& today);
