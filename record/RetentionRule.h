#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
// Ten years: more is a typing slip, kept as ten years.
inline constexpr int kMostRetentionDays = 3650;
// The rule of stored numbers: negative ones are 0, huge ones the most.
RetentionRule UsableRetentionRule(int keepDays, int eventExtraDays);

// A recording as the rule sees it.
struct RetainedRecording {
    CalendarDay day;          // the day it counts as (RetentionDayOf)
    bool holdsEvents = false; // its event file holds at least one event
    bool inUse = false;       // still being written
};

// Whether a recording is due for deletion `today`. A recording of day D kept
// N days stays through day D + N, so at least N whole days before today are
// always there; one still being written never is due.
bool DueForDeletion(const RetentionRule& rule, const RetainedRecording& recording, const CalendarDay& today);

// The day a recording counts as for how long it is kept: the latest local day
// any of its frames can be on (`runs`, the store's reach of its time map), and
// never one before the day folder it was written into. A recording that runs
// past midnight is kept as long as its last day is, one whose clock was set
// back over midnight as long as the folder's day is: no frame of the days kept
// is deleted. One stamped by a clock set days ahead waits for that day (the
// low-space recycler still takes it when the disk is full).
CalendarDay RetentionDayOf(const std::string& folderDay, const std::vector<std::pair<int64_t, int64_t>>& runs);
