#pragma once

#include "review/ReviewModel.h"
#include "ui/PanePlayer.h"

class QAudioOutput;
class QMediaPlayer;
class QTimer;
class QVideoFrame;
class QVideoSink;

// Plays a camera's own stream (a Matroska recording) with its sound through
// Qt's media player. Its frames keep the camera's own timing, so the
// player's rate is the wall-clock speed. A file still being written plays as
// far as it is written (its clusters are whole; the player finds them without
// the index the recorder writes last); at that end it waits and looks again
// every few seconds, and goes on as the file grows.
class MatroskaPlayer final : public PanePlayer {
    Q_OBJECT

public:
    MatroskaPlayer();
    ~MatroskaPlayer() override;

    void Open(const RecordingClock& clock, int64_t frame, bool play) override;
    void SetClock(const RecordingClock& clock) override;
    void SetPlaying(bool play) override;
    void SetSpeed(double speed) override;
    void Seek(int64_t frame) override;
    int64_t Frame() const override;
    int64_t Frames() const override { return m_frames; }
    QImage Picture() const override { return m_picture; }
    int64_t ShownFrame() const override { return m_shownFrame; }
    QImage ViewPicture() const override { return m_picture; }
    void SetViewSize(QSize) override {}
    bool HasSound() const override;

private:
    void Play(const std::string& file, int64_t frame);
    void SeekWhenReady();
    void Ended();
    // Once only: false when the player already plays without sound.
    bool PlayWithoutSound();
    // Loads the file again (to see what was written since) at `frame`.
    void PlayAgain(int64_t frame);
    void Failed();
    void Reread();
    void LeaveTheEnd();
    void PictureCame(const QVideoFrame& frame);
    int64_t PositionOf(int64_t frame) const { return m_place.PositionOf(frame); }
    int64_t FrameAt(int64_t positionMs) const { return m_place.FrameAtPosition(positionMs); }

    RecordingClock m_clock;
    RecordedSpan m_place;   // places frames in the file by the clock's positions
    static constexpr int kRereadMs = 2000;

    std::string m_playing;  // the file the media player has
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_sound = nullptr;
    QVideoSink* m_sink = nullptr;
    bool m_soundFailed = false;  // the sound device failed a stream: pictures only from then on
    bool m_play = false;
    int64_t m_pendingPosition = -1;  // to go to once the player can seek
    int64_t m_asked = -1;
    int64_t m_frame = 0;
    int64_t m_frames = 0;
    QImage m_picture;
    int64_t m_shownFrame = -1;
    QTimer* m_reread = nullptr;
    bool m_atTheEnd = false;  // at the end of what a file still being written holds
    int64_t m_endFrame = -1;  // the last frame there
};
