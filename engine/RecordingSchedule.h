#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// How a camera records: "连续录像" (all the time, the default), "移动侦测录像"
// (while there is motion, with some seconds before and after), or by a
// weekly schedule of hours.
enum class RecordingMode { Continuous = 0, Motion = 1, Schedule = 2 };

// What one hour of the week does.
enum class HourPlan : char { Continuous = 'C', Motion = 'M', Off = '-' };

// Hours x days, Monday first; every hour continuous until set otherwise.
class WeeklySchedule {
public:
    static constexpr int kDays = 7;
    static constexpr int kHours = 24;

    WeeklySchedule() { m_hours.fill(HourPlan::Continuous); }
    // `day` 0 is Monday.
    HourPlan At(int day, int hour) const;
    void Set(int day, int hour, HourPlan plan);
    bool Uses(HourPlan plan) const;

    // 168 letters, Monday 0:00 first: C continuous, M motion, - off.
    std::string ToText() const;
    // Anything else reads as nothing.
    static std::optional<WeeklySchedule> FromText(const std::string& text);

    bool operator==(const WeeklySchedule&) const = default;

private:
    std::array<HourPlan, kDays * kHours> m_hours{};
};

// What a camera does in the hour that holds `local` (a local time, as localtime_r gives it).
HourPlan PlanAt(RecordingMode mode, const WeeklySchedule& schedule, const std::tm& local);
// The same at `time`, in this machine's time zone.
HourPlan PlanAt(RecordingMode mode, const WeeklySchedule& schedule, std::time_t time);

// Where a camera's frames go now.
enum class RecordingTarget {
    Nothing,  // not recorded, not kept
    Memory,   // kept in memory for a while, so a file made on motion starts before it
    File,     // into a recording
};

// Decides frame by frame where a camera's frames go, from what the hour plans
// and what the camera sees: continuous hours record, off hours do not, and in
// motion hours a recording runs from the first frame of motion (beginning
// with what memory kept from before it) until `afterMs` after the last.
class RecordingGate {
public:
    explicit RecordingGate(int64_t afterMs) : m_afterMs(afterMs) {}

    // `motion`: this frame is part of an event of motion; `busy`: something
    // changes where changes are left out of motion (it keeps a file going,
    // but opens none). `frameMs` is the frame's wall clock.
    RecordingTarget Next(int64_t frameMs, HourPlan plan, bool motion, bool busy);
    // Time passes without frames (the signal is lost): a recording on motion ends in time.
    RecordingTarget Idle(int64_t nowMs, HourPlan plan);

    RecordingTarget Target() const { return m_target; }

private:
    int64_t m_afterMs;
    RecordingTarget m_target = RecordingTarget::Nothing;
    int64_t m_lastMotionMs = 0;
    bool m_seenMotion = false;
};
