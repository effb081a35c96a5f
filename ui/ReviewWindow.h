#pragma once

#include "review/ReviewModel.h"

#include <QTemporaryDir>
#include <QWidget>

#include <map>

#include <memory>
#include <string>
#include <vector>

class QAudioOutput;
class QComboBox;
class QLabel;
class QListWidget;
class QMediaPlayer;
class QPushButton;
class QTimer;
class QVideoWidget;

// The day's recordings as rows of a 24-hour ruler, one per camera: recorded
// spans, gaps, motion and faces. A click picks a camera and a moment.
class TimelineView : public QWidget {
    Q_OBJECT

public:
    explicit TimelineView(QWidget* parent = nullptr);
    void SetDay(const DayTimeline* day);
    // The day's contents changed (it was read again): the view stays.
    void DayChanged();
    void SetCursor(int64_t wallMs);
    // What the rows call each camera number; "摄像头N" for one not in it.
    void SetCameraNames(std::map<int, std::string> names) { m_names = std::move(names); }
    // The camera and wall-clock time under a point; camera 0 when none.
    std::pair<int, int64_t> HitTest(QPoint point) const;
    // The part of the day shown, in ms from midnight; the wheel zooms it
    // around the mouse (by `factor`, 0.5 in, 2 out) down to ten minutes.
    void SetView(int64_t startMs, int64_t spanMs);
    void Zoom(double factor, int x);
    int64_t ViewStart() const { return m_viewStart; }
    int64_t ViewSpan() const { return m_viewSpan; }

    static constexpr int kRowHeight = 26;
    static constexpr int kLabelWidth = 72;
    static constexpr int kRulerHeight = 20;

signals:
    void picked(int camera, int64_t wallMs, bool addToShown);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    QSize sizeHint() const override;

private:
    static constexpr int64_t kLeastViewMs = 10 * 60 * 1000;
    int XOf(int64_t wallMs) const;
    int RulerWidth() const;
    const DayTimeline* m_day = nullptr;
    std::map<int, std::string> m_names;
    int64_t m_cursor = 0;
    int64_t m_viewStart = 0;
    int64_t m_viewSpan = 24LL * 3600 * 1000;
};

// One camera's player: the video and the wall-clock time of the frame shown.
class PlayerPane : public QWidget {
    Q_OBJECT

public:
    PlayerPane(int camera, QWidget* parent = nullptr);
    int Camera() const { return m_camera; }
    // Shows `span` from frame `frame`, playing the file at `playable` (the
    // recording itself, or a finished copy of one still being written);
    // plays on when `play`.
    void Open(const RecordedSpan& span, const std::string& playable, int64_t frame, bool play);
    void SetPlaying(bool play);
    void SetRate(double rate);
    void Step(int frames);
    bool HasSpan() const { return !m_span.path.empty(); }
    const RecordedSpan& Span() const { return m_span; }
    int64_t Frame() const;
    int64_t WallMs() const;
    // The picture shown now, for saving.
    QImage Picture() const;
    // The file shown plays sound (a camera's own stream keeps it).
    bool HasSound() const;
    void ShowGap(const QString& text);

signals:
    void moved(int64_t wallMs);
    void ended();

private:
    void ShowTime();
    // Goes to the position asked for while the file was loading, once the player can.
    void SeekWhenReady();

    int m_camera;
    RecordedSpan m_span;
    std::string m_playable;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_sound = nullptr;  // a camera's own stream keeps its sound
    QVideoWidget* m_video = nullptr;
    QLabel* m_time = nullptr;
    int64_t m_pendingPosition = -1;
    // Where the player is, or was last sent: a seek reports back only later.
    int64_t m_position = 0;
    bool m_playWhenLoaded = false;
};

// "录像回放": pick a day and a moment on the timeline, watch up to four
// cameras side by side at that moment, jump between events, save a span as
// a new AVI (copied, not re-encoded) or the shown picture as a JPEG.
class ReviewWindow : public QWidget {
    Q_OBJECT

public:
    explicit ReviewWindow(std::string recordFolder, QWidget* parent = nullptr);

    void ShowDay(const std::string& day);
    // Reads the shown day again (today grows while it is recorded), keeping
    // what is shown and where.
    void Refresh();
    // Plays `camera` from `wallMs`; with `add`, beside the ones shown (up to four).
    void Show(int camera, int64_t wallMs, bool add);
    // Opens the day of `wallMs`, read anew, at that moment of `camera` (an alert was clicked).
    void ShowMoment(int camera, int64_t wallMs);
    void TogglePlay();
    void Step(int frames);
    void Jump(int64_t byMs);
    // To the start of the next (or previous) event of the first camera shown.
    void GoToEvent(bool next);
    // Puts the other players back at the first one's moment (`wallMs`) when
    // they drifted more than a second off it; called as the first one moves.
    void KeepInStep(int64_t wallMs);
    void ExportSpan();
    void ExportPicture();
    // What rows and exported files call each camera number (network cameras have names).
    void SetCameraNames(std::map<int, std::string> names);

    // For tests.
    QListWidget* Days() const { return m_days; }
    TimelineView* Timeline() const { return m_timeline; }
    const DayTimeline& Day() const { return m_day; }
    const std::vector<PlayerPane*>& Panes() const { return m_panes; }
    QString StatusText() const;
    bool Playing() const { return m_playing; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Layout();
    void OpenAt(PlayerPane& pane, int64_t wallMs, bool play);
    void Play(PlayerPane& pane, const RecordedSpan& span, int64_t frame, bool play);
    // A file players can seek in for `span` up to `frame` at least: the
    // recording, or a finished copy of what of it is written so far.
    std::string PlayablePath(const RecordedSpan& span, int64_t frame);
    // The same for a camera's own stream: a finished Matroska copy.
    bool CopyMatroskaForPlaying(const RecordedSpan& span, const std::string& target, int64_t& frames);
    // Asks what to export; false when cancelled. `labelled` is asked only for a camera's own stream.
    bool AskExportSpan(const PlayerPane& pane, bool ownStream, int64_t& fromMs, int64_t& toMs, bool& labelled);
    void FollowOn(PlayerPane& pane);
    void SetStatus(const QString& text);
    std::string ExportFolder() const;
    // The first pane, which exports save from; null (and `whenNone` in the
    // status line) when it shows nothing yet.
    const PlayerPane* PaneToExport(const QString& whenNone);

    std::string m_recordFolder;
    RecordingStore m_store;
    std::map<int, std::string> m_names;
    DayTimeline m_day;
    QListWidget* m_days = nullptr;
    TimelineView* m_timeline = nullptr;
    QWidget* m_players = nullptr;
    std::vector<PlayerPane*> m_panes;
    QPushButton* m_play = nullptr;
    QComboBox* m_speed = nullptr;
    QLabel* m_status = nullptr;
    bool m_playing = false;
    QTimer* m_refresh = nullptr;
    // Finished copies of recordings still being written, by recording.
    struct PlayableCopy {
        std::string path;
        int64_t frames = 0;
    };
    std::map<std::string, PlayableCopy> m_copies;
    QTemporaryDir m_scratch;
    int m_copiesMade = 0;
};
