#pragma once

#include "review/ReviewModel.h"
#include "settings/Translate.h"

#include <QWidget>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

// What the review calls camera `camera`: its name where it has one, else "摄像头N".
inline std::string ReviewCameraName(const std::map<int, std::string>& names, int camera)
{
    const auto found = names.find(camera);
    return found != names.end() && !found->second.empty() ? found->second
                                                           : FillArgs(TrText("TimelineView", "摄像头%1"), camera);
}

// The day's recordings as rows of a ruler, one per camera: recorded spans,
// gaps, motion and faces. A click picks a camera and a moment; the wheel
// zooms (from the whole day down to seconds) around the mouse, dragging
// moves the part shown.
class TimelineView : public QWidget {
    Q_OBJECT

public:
    explicit TimelineView(QWidget* parent = nullptr);
    void SetDay(const DayTimeline* day);
    // The day's contents changed (it was read again): the view stays.
    void DayChanged();
    void SetCursor(int64_t wallMs);
    // What the rows call each camera number; "摄像头N" for one not in it.
    void SetCameraNames(std::map<int, std::string> names);
    // The camera and wall-clock time under a point; camera 0 when none.
    std::pair<int, int64_t> HitTest(QPoint point) const;
    // The part of the day shown, in ms from midnight.
    void SetView(int64_t startMs, int64_t spanMs);
    // Zooms by `factor` (0.5 in, 2 out) keeping the moment under `x` where it is.
    void Zoom(double factor, int x);
    // Moves the part shown by `dx` pixels (a drag to the right shows earlier times).
    void Pan(int dx);
    int64_t ViewStart() const { return m_viewStart; }
    int64_t ViewSpan() const { return m_viewSpan; }
    // Where the ruler starts: the names' column, as wide as the widest name
    // between kLabelWidth and kWidestLabel.
    int LabelWidth() const { return m_labelWidth; }

    static constexpr int kRowHeight = 26;
    static constexpr int kLabelWidth = 72;
    static constexpr int kWidestLabel = 160;
    static constexpr int kRulerHeight = 20;
    // The closest zoom: seconds can be told apart, frames at a click.
    static constexpr int64_t kLeastViewMs = 10 * 1000;

signals:
    void picked(int camera, int64_t wallMs, bool addToShown);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    QSize sizeHint() const override;

private:
    int XOf(int64_t wallMs) const;
    int RulerWidth() const;
    void FitLabels();
    void PaintRuler(QPainter& painter);

    const DayTimeline* m_day = nullptr;
    std::map<int, std::string> m_names;
    int m_labelWidth = kLabelWidth;
    int64_t m_cursor = 0;
    int64_t m_viewStart = 0;
    int64_t m_viewSpan = 24LL * 3600 * 1000;
    // A press becomes a drag once the mouse moved a few pixels; else a click.
    bool m_pressed = false;
    bool m_dragging = false;
    int m_pressX = 0;
    int m_dragX = 0;
};
