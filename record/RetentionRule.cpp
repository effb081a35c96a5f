/*
 * Calendar arithmetic and the decision when a recording's days are over. Folder names and clock
 * times become CalendarDay values, RetentionDayOf picks the day a recording counts as, and
 * DueForDeletion compares its distance from today with the rule. Month 0 marks an unknown day
 * throughout, and such a recording is never due.
 */
#include "record/RetentionRule.h"

#include "record/RecordingNames.h"

#include <algorithm>
#include <cstdio>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t year, int month, int day)
{
    // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969,
    // era 4, year of era 369, day of year 306, and 584388 + 135080 - 719468 gives 0.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<CalendarDay> DayOfFolderName(const std::string& name)
{
    if (name.size() != 10 || name[4] != '-' || name[7] != '-') {
        return std::nullopt;
    }
    // Checked before std::stoi, which would throw on letters and accept a sign or leading spaces.
    for (const size_t digit : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
        if (name[digit] < '0' || name[digit] > '9') {
            return std::nullopt;
        }
    }
    const CalendarDay day{std::stoi(name.substr(0, 4)), std::stoi(name.substr(5, 2)), std::stoi(name.substr(8, 2))};
    // The month is tested first because DaysInMonth indexes its table with it. "2015-02-29" is
    // refused, "2016-02-29" is not.
    if (day.month < 1 || day.month > 12 || day.day < 1 || day.day > DaysInMonth(day.year, day.month)) {
        return std::nullopt;
    }
    return day;
}

CalendarDay LocalDayOf(std::time_t time)
{
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr) {
        // The empty day lies before any folder's day, so used as today it makes nothing due.
        return {};
    }
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

int64_t DaysBetween(const CalendarDay& from, const CalendarDay& to)
{
    return DaysFromCivil(to.year, to.month, to.day) - DaysFromCivil(from.year, from.month, from.day);
}

RetentionRule UsableRetentionRule(int keepDays, int eventExtraDays)
{
    return {std::clamp(keepDays, 0, kMostRetentionDays), std::clamp(eventExtraDays, 0, kMostRetentionDays)};
}

bool DueForDeletion(const RetentionRule& rule, const RetainedRecording& recording, const CalendarDay& today)
{
    if (rule.keepDays <= 0 || recording.inUse || recording.day.month == 0) {
        return false;
    }
    const int64_t keep = static_cast<int64_t>(rule.keepDays) + (recording.holdsEvents ? std::max(0, rule.eventExtraDays) : 0);
    // Strictly more: with 3 days, a recording of 1 May is 3 days old on 4 May and stays, and is
    // due on 5 May. With 2 extra days for events it is due on 7 May.
    return DaysBetween(recording.day, today) > keep;
}

CalendarDay RetentionDayOf(const std::string& folderDay, const std::vector<std::pair<int64_t, int64_t>>& runs)
{
    CalendarDay latest = DayOfFolderName(folderDay).value_or(CalendarDay{});
    for (const auto& run : runs) {
        // The end of a run is enough, being its latest time. Folder 2016-05-01 with a run ending
        // on 2 May counts as 2 May; a run ending on 30 April changes nothing.
        const auto day = DayOfFolderName(DayOf(run.second));
        if (day && (latest.month == 0 || DaysBetween(latest, *day) > 0)) {
            latest = *day;
        }
    }
    return latest;
}
