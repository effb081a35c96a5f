/*
 * Draws a day's recordings as one row per camera under a time ruler and turns mouse input into
 * zooming, panning or a picked moment. The part shown is kept as a start and a span in
 * milliseconds from the start of the day; wheel, drag and playback change it through SetView,
 * which holds it inside the day. XOf maps a wall-clock time to a pixel for painting, and HitTest
 * goes the other way for clicks. SetDay must come first for rows to appear, and DayChanged after
 * the same day's contents were altered.
 */
#include "ui/TimelineView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr int64_t kDayMs = 24LL * 3600 * 1000;
constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;
// A press that moves further than this is a drag, not a click.
constexpr int kDragPixels = 4;

QString TwoDigits(int64_t value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

}  // namespace

TimelineView::TimelineView(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(kRulerHeight + kRowHeight);
    setCursor(Qt::PointingHandCursor);
    // Move events are wanted only while a button is held, which is all that dragging needs.
    setMouseTracking(false);
}

QSize TimelineView::sizeHint() const
{
    const int rows = m_day != nullptr ? static_cast<int>(m_day->cameras.size()) : 1;
    return {900, kRulerHeight + std::max(1, rows) * kRowHeight + 2};
}

void TimelineView::SetDay(const DayTimeline* day)
{
    // The pointer is kept and the day is not copied, so it has to stay valid while the view shows
    // it; null means no day.
    m_day = day;
    // The view opens on what was recorded: a few minutes of recording are a
    // sliver on a whole day.
    m_viewStart = 0;
    m_viewSpan = kDayMs;
    if (m_day != nullptr) {
        int64_t first = kDayMs;
        int64_t last = 0;
        for (const CameraDay& camera : m_day->cameras) {
            for (const RecordedSpan& span : camera.spans) {
                first = std::min(first, span.startMs - m_day->dayStartMs);
                last = std::max(last, span.endMs - m_day->dayStartMs);
            }
        }
        // With no spans, first stays above last and the whole day is shown.
        if (first < last) {
            // An hour of recording gets 3 minutes on each side, a 66-minute view; for five minutes
            // a twentieth would be 15 seconds, so the one-minute floor applies and 7 minutes are
            // shown.
            const int64_t margin = std::max<int64_t>((last - first) / 20, kMinute);
            SetView(first - margin, last - first + 2 * margin);
        }
    }
    DayChanged();
}

void TimelineView::SetCameraNames(std::map<int, std::string> names)
{
    m_names = std::move(names);
    FitLabels();
    update();
}

void TimelineView::FitLabels()
{
    // "网络摄像头 2" or "Network camera 2" is read whole; a name of forty
    // characters is cut rather than squeezing the ruler.
    int widest = 0;
    if (m_day != nullptr) {
        for (const CameraDay& camera : m_day->cameras) {
            const QString name = QString::fromStdString(ReviewCameraName(m_names, camera.camera));
            widest = std::max(widest, fontMetrics().horizontalAdvance(name));
        }
    }
    // The 12 pixels are room around the text. A 50-pixel name gives 62, raised to 72; a 200-pixel
    // one is held at 160 and shortened when painted.
    m_labelWidth = std::clamp(widest + 12, kLabelWidth, kWidestLabel);
}

void TimelineView::DayChanged()
{
    FitLabels();
    setMinimumHeight(sizeHint().height());
    updateGeometry();
    update();
}

void TimelineView::SetView(int64_t startMs, int64_t spanMs)
{
    // The span is limited first because the latest start depends on it: a one-hour view asked to
    // start at 23:30 starts at 23:00.
    m_viewSpan = std::clamp(spanMs, kLeastViewMs, kDayMs);
    m_viewStart = std::clamp<int64_t>(startMs, 0, kDayMs - m_viewSpan);
    update();
}

// With a ruler 800 pixels wide showing 24 hours, zooming by 0.5 at offset 200 anchors 06:00. The
// new span is 12 hours and the start 06:00 less 3 hours, so 03:00, which leaves 06:00 at offset
// 200. Near the ends of the day SetView may shift the anchor.
void TimelineView::Zoom(double factor, int x)
{
    const int width = RulerWidth();
    const int offset = std::clamp(x - m_labelWidth, 0, width);
    // The moment under the mouse stays where it is.
    const int64_t anchor = m_viewStart + static_cast<int64_t>(offset) * m_viewSpan / width;
    // Limited here as well as in SetView, since the new start is worked out from it; otherwise
    // zooming in at the closest zoom would slide the view sideways.
    const int64_t span = std::clamp(static_cast<int64_t>(static_cast<double>(m_viewSpan) * factor), kLeastViewMs, kDayMs);
    SetView(anchor - static_cast<int64_t>(offset) * span / width, span);
}

void TimelineView::Pan(int dx)
{
    // On an 800-pixel ruler showing 8 hours, dragging 100 pixels to the right moves the start one
    // hour earlier.
    SetView(m_viewStart - static_cast<int64_t>(dx) * m_viewSpan / RulerWidth(), m_viewSpan);
}

void TimelineView::wheelEvent(QWheelEvent* event)
{
    if (event->angleDelta().y() != 0) {
        Zoom(event->angleDelta().y() > 0 ? 0.5 : 2.0, static_cast<int>(event->position().x()));
    }
    event->accept();
}

void TimelineView::SetCursor(int64_t wallMs)
{
    m_cursor = wallMs;
    // Playing on past the view's edge moves the view along (not while the user drags it).
    const int64_t since = m_day != nullptr ? wallMs - m_day->dayStartMs : 0;
    if (!m_dragging && m_day != nullptr && wallMs > 0 && (since < m_viewStart || since > m_viewStart + m_viewSpan)) {
        // The moment lands a tenth of the way in, leaving most of the view ahead of it before the
        // next shift.
        SetView(since - m_viewSpan / 10, m_viewSpan);
    }
    update();
}

int TimelineView::RulerWidth() const
{
    // At least 1, because zooming, panning and hit testing divide by it even when the widget is
    // narrower than the names' column.
    return std::max(1, width() - m_labelWidth - 4);
}

int TimelineView::XOf(int64_t wallMs) const
{
    const int64_t since = wallMs - (m_day != nullptr ? m_day->dayStartMs : 0) - m_viewStart;
    // Times outside the view land on its nearest edge; paintEvent relies on this to tell which
    // spans are out of view.
    const int64_t x = std::clamp<int64_t>(since * RulerWidth() / m_viewSpan, 0, RulerWidth());
    return m_labelWidth + static_cast<int>(x);
}

std::pair<int, int64_t> TimelineView::HitTest(QPoint point) const
{
    if (m_day == nullptr || point.x() < m_labelWidth || point.y() < kRulerHeight) {
        return {0, 0};
    }
    const size_t row = static_cast<size_t>((point.y() - kRulerHeight) / kRowHeight);
    if (row >= m_day->cameras.size()) {
        return {0, 0};
    }
    const int64_t offset = std::clamp(point.x() - m_labelWidth, 0, RulerWidth());
    // The right edge of a whole-day view would be midnight of the next day, so it is held to the
    // day's last millisecond.
    const int64_t since = std::min(m_viewStart + offset * m_viewSpan / RulerWidth(), kDayMs - 1);
    return {m_day->cameras[row].camera, m_day->dayStartMs + since};
}

void TimelineView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_pressed = true;
    m_dragging = false;
    // The press position stays fixed to measure the threshold, while the drag position follows the
    // mouse from move to move.
    m_pressX = m_dragX = static_cast<int>(event->position().x());
}

void TimelineView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed) {
        return;
    }
    const int x = static_cast<int>(event->position().x());
    // Once begun, a drag stays one even if the mouse returns to where it was pressed, so letting
    // go there picks nothing.
    if (!m_dragging && std::abs(x - m_pressX) >= kDragPixels) {
        m_dragging = true;
        setCursor(Qt::ClosedHandCursor);
    }
    if (m_dragging) {
        Pan(x - m_dragX);
        m_dragX = x;
    }
}

void TimelineView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressed || event->button() != Qt::LeftButton) {
        return;
    }
    // Remembered before the flags are cleared: they must be reset after a drag too, or SetCursor
    // would stop following playback.
    const bool dragged = m_dragging;
    m_pressed = false;
    m_dragging = false;
    setCursor(Qt::PointingHandCursor);
    if (dragged) {
        return;
    }
    const auto [camera, wallMs] = HitTest(event->position().toPoint());
    if (camera > 0) {
        emit picked(camera, wallMs, (event->modifiers() & Qt::ControlModifier) != 0);
    }
}

void TimelineView::PaintRuler(QPainter& painter)
{
    painter.setPen(QColor(90, 90, 90));
    // Marks as close as leaves room for a time beside each: "HH:mm", or
    // "HH:mm:ss" once they are less than a minute apart.
    int64_t step = 0;
    for (int64_t each : {kSecond, 2 * kSecond, 5 * kSecond, 10 * kSecond, 15 * kSecond, 30 * kSecond, kMinute,
                         2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute, 60 * kMinute,
                         120 * kMinute, 180 * kMinute, 360 * kMinute}) {
        step = each;
        const int room = each < kMinute ? 64 : 48;
        // A whole day on 800 pixels puts hourly marks 33 pixels apart, too close for 48, so
        // two-hour marks at 66 are taken. If none has room, the widest step remains.
        if (step * RulerWidth() / m_viewSpan >= room) {
            break;
        }
    }
    const int64_t dayStart = m_day != nullptr ? m_day->dayStartMs : 0;
    for (int64_t mark = m_viewStart / step * step; mark <= m_viewStart + m_viewSpan; mark += step) {
        // Rounding down to a multiple of the step can start before the view, and XOf would draw
        // that mark at the left edge.
        if (mark < m_viewStart) {
            continue;
        }
        const int x = XOf(dayStart + mark);
        painter.drawLine(x, kRulerHeight - 5, x, height());
        // The mark at the very end of the day gets its line but no time.
        if (mark < kDayMs) {
            QString text = TwoDigits(mark / 3600000) + QLatin1Char(':') + TwoDigits(mark / kMinute % 60);
            if (step < kMinute) {
                text += QLatin1Char(':') + TwoDigits(mark / kSecond % 60);
            }
            // A time cut off at the right edge would read as another one.
            if (x + 2 + painter.fontMetrics().horizontalAdvance(text) <= width()) {
                painter.drawText(x + 2, kRulerHeight - 6, text);
            }
        }
    }
}

void TimelineView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(250, 250, 250));
    PaintRuler(painter);
    if (m_day == nullptr || m_day->cameras.empty()) {
        const QRect area = rect().adjusted(m_labelWidth, kRulerHeight, -4, 0);
        painter.fillRect(area, QColor(250, 250, 250));
        painter.drawText(area, Qt::AlignCenter,
                         m_day == nullptr ? tr("还没有录像") : tr("这一天没有录像"));
        return;
    }
    for (size_t row = 0; row < m_day->cameras.size(); ++row) {
        const CameraDay& camera = m_day->cameras[row];
        const int top = kRulerHeight + static_cast<int>(row) * kRowHeight;
        painter.setPen(Qt::black);
        const QString name = QString::fromStdString(ReviewCameraName(m_names, camera.camera));
        painter.drawText(QRect(4, top, m_labelWidth - 8, kRowHeight), Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(name, Qt::ElideRight, m_labelWidth - 8));
        // Gaps are the grey between the green.
        painter.fillRect(QRect(m_labelWidth, top + 4, width() - m_labelWidth - 4, kRowHeight - 8), QColor(225, 225, 225));
        for (const RecordedSpan& span : camera.spans) {
            if (XOf(span.endMs) == m_labelWidth || XOf(span.startMs) == m_labelWidth + RulerWidth()) {
                continue;  // out of view
            }
            const int left = XOf(span.startMs);
            // At least 2 pixels wide, so that a few seconds still show on a whole-day view.
            painter.fillRect(QRect(left, top + 4, std::max(2, XOf(span.endMs) - left), kRowHeight - 8),
                             QColor(70, 160, 90));
            for (const RecordedEvent& event : span.events) {
                const bool face = event.kind == EventKind::Face;
                const int x = XOf(event.startMs);
                // Faces take the upper half of the 18-pixel band and other events the lower, 9
                // pixels each, so the two kinds stay visible when they overlap in time.
                painter.fillRect(QRect(x, face ? top + 4 : top + kRowHeight / 2, std::max(2, XOf(event.endMs) - x),
                                       (kRowHeight - 8) / 2),
                                 face ? QColor(30, 110, 220) : QColor(235, 130, 0));
            }
        }
    }
    // Zero means no moment is being shown.
    if (m_cursor > 0) {
        painter.setPen(QPen(QColor(220, 0, 0), 2));
        const int x = XOf(m_cursor);
        painter.drawLine(x, kRulerHeight - 4, x, height());
    }
}
