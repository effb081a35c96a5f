#pragma once

#include "review/RecordingClock.h"
#include "review/ReviewModel.h"
#include "ui/PlayerPane.h"
#include "ui/TimelineView.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;
class QTreeWidget;
class StoreWorker;
class QVBoxLayout;
struct ExportResult;

// "录像回放": pick a day and a moment on the timeline (or an event from the
// day's list), watch up to four cameras side by side at that moment at a
// wall-clock speed, jump between events, save a span as a new AVI (copied,
// not re-encoded, at the rate its frames really had) or the shown picture as
// a JPEG; a camera's own stream (Matroska) plays with its sound and exports
// into Matroska. Everything that reads or writes the recording folder runs aside:
// the window never waits on the disk.
class ReviewWindow : public QWidget {
    Q_OBJECT

public:
    explicit ReviewWindow(std::string recordFolder, QWidget* parent = nullptr);
    ~ReviewWindow() override;

    // Reads `day` aside and shows it.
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
    // By `byMs` on (back when negative) in the current pane's camera.
    void Jump(int64_t byMs);
    // To the start of the next (or previous) event of the current pane's camera.
    void GoToEvent(bool next);
    // Puts the other players back at the current one's moment (`wallMs`)
    // when they drifted more than a second off it; called as it moves.
    void KeepInStep(int64_t wallMs);
    // Asks for the span to save, then saves it aside.
    void ExportSpan();
    // `labelled`: a camera's own stream gets the time stamped into its pictures (encoded again).
    void ExportSpanBetween(int64_t fromMs, int64_t toMs, bool labelled = false);
    void ExportPicture();
    // What rows and exported files call each camera number (network cameras have names).
    void SetCameraNames(std::map<int, std::string> names);
    // The pane exports and keys act on: the one clicked last.
    void SetCurrentPane(PlayerPane* pane);

    // For tests.
    QListWidget* Days() const { return m_days; }
    QTreeWidget* Events() const { return m_events; }
    TimelineView* Timeline() const { return m_timeline; }
    QComboBox* Speeds() const { return m_speed; }
    const DayTimeline& Day() const { return m_day; }
    const std::vector<PlayerPane*>& Panes() const { return m_panes; }
    PlayerPane* CurrentPane() const;
    QString StatusText() const;
    bool Playing() const { return m_playing; }
    // Something is being read or written aside (a day, an export).
    bool Busy() const;

    // The speeds offered: wall-clock, 1 is real time.
    static constexpr double kSpeeds[] = {1, 2, 4, 8, 16};

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct DayRead;
    void BuildControls(QVBoxLayout* right);
    // Reads `day` aside; `keep` keeps the panes and the view (a refresh).
    void ReadDay(const std::string& day, bool keep, std::function<void()> then = {});
    void DayWasRead(const DayRead& read, bool keep);
    void ListDays(const std::vector<std::string>& days);
    void MarkDays();
    void MarkDay(const std::string& day, int events);
    void FillEvents();
    void ClearPanes();
    PlayerPane* PaneFor(int camera, bool add);
    void OpenAt(PlayerPane& pane, int64_t wallMs, bool play);
    void Play(PlayerPane& pane, const RecordedSpan& span, int64_t frame, bool play);
    // Shows frame `frame` of `clock`'s recording in its camera's pane, the
    // others at that moment: no round trip through a time, so it is that frame.
    void ShowFrame(const RecordingClock& clock, int64_t frame);
    void FollowOn(PlayerPane& pane);
    void PaneMoved(PlayerPane* pane, int64_t wallMs);
    void Layout();
    void SetStatus(const QString& text);
    QString NameOf(int camera) const;
    // The pane exports and keys act on; null (and `whenNone` in the status
    // line) when it shows nothing yet.
    PlayerPane* ActivePane(const QString& whenNone = {});
    void Exported(const ExportResult& result, const std::string& target, int64_t fromMs);

    std::string m_recordFolder;
    std::map<int, std::string> m_names;
    DayTimeline m_day;
    std::string m_wantedDay;  // the day asked for last
    std::map<std::string, int> m_eventsOnDay;  // days whose events were counted
    QListWidget* m_days = nullptr;
    QTreeWidget* m_events = nullptr;
    TimelineView* m_timeline = nullptr;
    QWidget* m_players = nullptr;
    std::vector<PlayerPane*> m_panes;
    std::set<const PlayerPane*> m_played;  // panes whose camera's day has been played to its end
    QPointer<PlayerPane> m_current;
    QPushButton* m_play = nullptr;
    QComboBox* m_speed = nullptr;
    QLabel* m_status = nullptr;
    bool m_playing = false;
    // A jump past what was known of a recording still being written, until the player lands.
    struct JumpAsked {
        QPointer<PlayerPane> pane;
        int64_t from = 0;
        int64_t asked = 0;
    } m_jump;
    int m_exports = 0;           // under way
    bool m_closeWhenDone = false;
    QTimer* m_refresh = nullptr;
    QElapsedTimer m_lastRead;  // since the day was last asked for
    std::unique_ptr<StoreWorker> m_worker;  // last: its results come to everything above
};
