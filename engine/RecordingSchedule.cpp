/*
 * Answers two questions for a camera: what the current hour plans, and where its frames go under
 * that plan. PlanAt turns a recording mode, a weekly table and a time into an hour plan;
 * RecordingGate combines that plan with motion and its own previous target. Where no plan can be
 * determined, the answer is continuous recording.
 */
#include "engine/RecordingSchedule.h"

#include <algorithm>

HourPlan WeeklySchedule::At(int day, int hour) const
{
    if (day < 0 || day >= kDays || hour < 0 || hour >= kHours) {
        return HourPlan::Continuous;
    }
    // Row by day: Wednesday (2) at 5:00 is entry 2 * 24 + 5 = 53, the same order as the letters of
    // the text form.
    return m_hours[static_cast<size_t>(day * kHours + hour)];
}

void WeeklySchedule::Set(int day, int hour, HourPlan plan)
{
    if (day >= 0 && day < kDays && hour >= 0 && hour < kHours) {
        m_hours[static_cast<size_t>(day * kHours + hour)] = plan;
    }
}

bool WeeklySchedule::Uses(HourPlan plan) const
{
    return std::find(m_hours.begin(), m_hours.end(), plan) != m_hours.end();
}

std::string WeeklySchedule::ToText() const
{
    std::string text;
    for (const HourPlan plan : m_hours) {
        text += static_cast<char>(plan);
    }
    return text;
}

std::optional<WeeklySchedule> WeeklySchedule::FromText(const std::string& text)
{
    if (text.size() != static_cast<size_t>(kDays * kHours)) {
        return std::nullopt;
    }
    WeeklySchedule schedule;
    for (size_t index = 0; index < text.size(); ++index) {
        const char letter = text[index];
        if (letter != 'C' && letter != 'M' && letter != '-') {
            return std::nullopt;
        }
        // The letters are the enum's own values, so the cast is valid only after the check above.
        schedule.m_hours[index] = static_cast<HourPlan>(letter);
    }
    return schedule;
}

HourPlan PlanAt(RecordingMode mode, const WeeklySchedule& schedule, const std::tm& local)
{
    switch (mode) {
    case RecordingMode::Continuous: return HourPlan::Continuous;
    case RecordingMode::Motion: return HourPlan::Motion;
    // Sunday, 0, becomes (0 + 6) % 7 = 6, the last day of the table; Monday, 1, becomes 0.
    case RecordingMode::Schedule:
        // tm_wday counts from Sunday.
        return schedule.At((local.tm_wday + 6) % 7, local.tm_hour);
    }
    return HourPlan::Continuous;
}

HourPlan PlanAt(RecordingMode mode, const WeeklySchedule& schedule, std::time_t time)
{
    if (mode != RecordingMode::Schedule) {
        // The other modes never read the time, so an empty one will do.
        return PlanAt(mode, schedule, std::tm{});
    }
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr) {
        return HourPlan::Continuous;
    }
    return PlanAt(mode, schedule, local);
}

RecordingTarget RecordingGate::Next(int64_t frameMs, HourPlan plan, bool motion, bool busy)
{
    // Noted under every plan, so motion late in a continuous hour keeps the file going into a
    // motion hour that follows.
    if (motion || (busy && m_target == RecordingTarget::File)) {
        m_lastMotionMs = frameMs;
        m_seenMotion = true;
    }
    switch (plan) {
    case HourPlan::Continuous: m_target = RecordingTarget::File; break;
    case HourPlan::Off: m_target = RecordingTarget::Nothing; break;
    case HourPlan::Motion: {
        // With m_afterMs 10000 and motion last at 50000, a frame at 59999 is still recent and one
        // at 60000 is not. The flag keeps the initial 0 from passing for a time of motion.
        const bool recent = m_seenMotion && frameMs - m_lastMotionMs < m_afterMs;
        if (motion || (m_target == RecordingTarget::File && recent)) {
            m_target = RecordingTarget::File;
        } else {
            m_target = RecordingTarget::Memory;
        }
        break;
    }
    }
    return m_target;
}

RecordingTarget RecordingGate::Idle(int64_t nowMs, HourPlan plan)
{
    // Without frames no file is ever opened here, and a continuous hour leaves the target as it
    // was.
    if (plan == HourPlan::Motion && m_target == RecordingTarget::File &&
        !(m_seenMotion && nowMs - m_lastMotionMs < m_afterMs)) {
        m_target = RecordingTarget::Memory;
    } else if (plan == HourPlan::Off) {
        m_target = RecordingTarget::Nothing;
    }
    return m_target;
}
