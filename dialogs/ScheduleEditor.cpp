/*
 * Draws a week as a grid of coloured hours and lets the mouse paint them with the current brush.
 * HourRect defines the geometry for both drawing and hit testing, so a click lands on the cell
 * that is seen. Mouse events turn a point into a cell through HourAt and pass it to PaintHour,
 * which changes the schedule, repaints and emits changed().
 */
#include "dialogs/ScheduleEditor.h"

#include <QMouseEvent>
#include <QPainter>

ScheduleEditor::ScheduleEditor(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

void ScheduleEditor::SetSchedule(const WeeklySchedule& schedule)
{
    // Setting a schedule from code does not emit changed(); only painting does.
    m_schedule = schedule;
    update();
}

QColor ScheduleEditor::ColourOf(HourPlan plan)
{
    switch (plan) {
    case HourPlan::Continuous: return {60, 170, 70};
    case HourPlan::Motion: return {235, 140, 20};
    case HourPlan::Off: return {150, 150, 150};
    }
    // Reached only by a value outside the enumerators, which is shown like Continuous.
    return {60, 170, 70};
}

QRect ScheduleEditor::HourRect(int day, int hour) const
{
    // Whole-pixel division keeps all cells equal and leaves the remainder at the right and bottom
    // edges. At the hinted width of 522 this gives (522 - 40 - 2) / 24 = 20 pixels.
    const int cellWidth = std::max(8, (width() - kLabelWidth - 2) / WeeklySchedule::kHours);
    const int cellHeight = std::max(8, (height() - kHeaderHeight - 2) / WeeklySchedule::kDays);
    return {kLabelWidth + hour * cellWidth, kHeaderHeight + day * cellHeight, cellWidth, cellHeight};
}

QPoint ScheduleEditor::HourAt(QPoint point) const
{
    for (int day = 0; day < WeeklySchedule::kDays; ++day) {
        for (int hour = 0; hour < WeeklySchedule::kHours; ++hour) {
            if (HourRect(day, hour).contains(point)) {
                // The hour goes in x and the day in y, the reverse of the (day, hour) order that
                // HourRect and the schedule take.
                return {hour, day};
            }
        }
    }
    return {-1, -1};
}

void ScheduleEditor::paintEvent(QPaintEvent*)
{
    static const char* const kDays[] = {QT_TR_NOOP("周一"), QT_TR_NOOP("周二"), QT_TR_NOOP("周三"), QT_TR_NOOP("周四"),
                                        QT_TR_NOOP("周五"), QT_TR_NOOP("周六"), QT_TR_NOOP("周日")};
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().windowText().color());
    for (int hour = 0; hour < WeeklySchedule::kHours; hour += 3) {
        const QRect cell = HourRect(0, hour);
        // Every third hour is labelled, and the text may spread over three cells because one is
        // too narrow.
        painter.drawText(QRect(cell.x(), 0, cell.width() * 3, kHeaderHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::number(hour));
    }
    for (int day = 0; day < WeeklySchedule::kDays; ++day) {
        const QRect first = HourRect(day, 0);
        painter.setPen(palette().windowText().color());
        painter.drawText(QRect(0, first.y(), kLabelWidth - 4, first.height()), Qt::AlignRight | Qt::AlignVCenter,
                         tr(kDays[day]));
        for (int hour = 0; hour < WeeklySchedule::kHours; ++hour) {
            const QRect cell = HourRect(day, hour);
            // Leaving out the last pixel column and row lets the background show as grid lines.
            painter.fillRect(cell.adjusted(0, 0, -1, -1), ColourOf(m_schedule.At(day, hour)));
        }
    }
}

void ScheduleEditor::PaintHour(QPoint hour)
{
    // The test for a point outside the grid must come first, so that At() never gets -1. An hour
    // that already has the brush's plan causes no repaint and no signal while the mouse moves
    // within it.
    if (hour.x() < 0 || m_schedule.At(hour.y(), hour.x()) == m_brush) {
        return;
    }
    m_schedule.Set(hour.y(), hour.x(), m_brush);
    update();
    emit changed();
}

void ScheduleEditor::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_painting = true;
        PaintHour(HourAt(event->position().toPoint()));
    }
}

void ScheduleEditor::mouseMoveEvent(QMouseEvent* event)
{
    if (m_painting) {
        PaintHour(HourAt(event->position().toPoint()));
    }
}

void ScheduleEditor::mouseReleaseEvent(QMouseEvent*)
{
    m_painting = false;
}
