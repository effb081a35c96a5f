#pragma once

#include "engine/RecordingSchedule.h"

#include <QWidget>

// A week of hours, one row per day: a press paints an hour with the chosen
// plan and dragging paints every hour the mouse passes.
class ScheduleEditor : public QWidget {
    Q_OBJECT

public:
    explicit ScheduleEditor(QWidget* parent = nullptr);

    void SetSchedule(const WeeklySchedule& schedule);
    const WeeklySchedule& Schedule() const { return m_schedule; }
    void SetBrush(HourPlan plan) { m_brush = plan; }
    // The day and hour under a point (-1, -1 outside the grid).
    QPoint HourAt(QPoint point) const;
    QRect HourRect(int day, int hour) const;
    static QColor ColourOf(HourPlan plan);

    QSize sizeHint() const override { return {kLabelWidth + 24 * 20 + 2, kHeaderHeight + 7 * 18 + 2}; }

signals:
    void changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    static constexpr int kLabelWidth = 40;
    static constexpr int kHeaderHeight = 16;
    void PaintHour(QPoint hour);

    WeeklySchedule m_schedule;
    HourPlan m_brush = HourPlan::Motion;
    bool m_painting = false;
};
