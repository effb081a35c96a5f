#pragma once

#include "review/RecordingClock.h"
#include "ui/PanePlayer.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class QLabel;

// One camera's pane in the review: the picture its player shows, letterboxed,
// and the wall-clock time of that frame above it. A click on it makes it the
// pane the window's exports and keys act on.
class PlayerPane : public QWidget {
    Q_OBJECT

public:
    PlayerPane(int camera, QString name, QWidget* parent = nullptr);
    ~PlayerPane() override;
    int Camera() const { return m_camera; }
    // Shows the clock's recording from frame `frame`, playing on when `play`.
    void Open(const RecordingClock& clock, int64_t frame, bool play);
    // What is known of the recording shown now (the day was read again).
    void SetClock(const RecordingClock& clock);
    void SetPlaying(bool play);
    void SetSpeed(double speed);
    // Pauses and moves `frames` frames on (back when negative).
    void Step(int frames);
    // Shows frame `frame` of the recording shown.
    void SeekTo(int64_t frame);
    bool HasRecording() const { return !m_clock.Empty(); }
    const RecordingClock& Recording() const { return m_clock; }
    const std::string& Path() const { return m_clock.path; }
    int64_t Frame() const;
    // Frames known in the recording now (a file being written grows).
    int64_t Frames() const;
    int64_t WallMs() const;
    // The picture shown now at its own size, for saving, and the wall-clock
    // time of its frame (0 before the first).
    QImage Picture() const;
    int64_t PictureWallMs() const;
    // The recording shown plays sound (a camera's own stream keeps it).
    bool HasSound() const { return m_player != nullptr && m_player->HasSound(); }
    void ShowGap(const QString& text);
    // The pane the window acts on is framed.
    void SetCurrent(bool current);
    bool IsCurrent() const { return m_current; }

signals:
    void moved(int64_t wallMs);
    void ended();
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class PictureView;
    void ShowTime();
    void Connect();

    int m_camera;
    QString m_name;
    RecordingClock m_clock;
    std::unique_ptr<PanePlayer> m_player;
    QLabel* m_time = nullptr;
    PictureView* m_view = nullptr;
    double m_speed = 1;
    QString m_note;  // said after the time: still being recorded, cannot be played
    bool m_current = false;
};
