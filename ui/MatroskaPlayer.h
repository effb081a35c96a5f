#pragma once

#include "review/ReviewModel.h"
#include "ui/PanePlayer.h"

#include <QTemporaryDir>

#include <thread>

class QAudioOutput;
class QMediaPlayer;
class QVideoFrame;
class QVideoSink;

// Plays a camera's own stream (a Matroska recording) with its sound through
// Qt's media player. Its frames keep the camera's own timing, so the
// player's rate is the wall-clock speed. The media player cannot seek in a
// file still being written: that one plays from a finished copy of what is
// written, made on a thread of its own (and made again when playing reaches
// its end).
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
    void MakeCopy(int64_t resumeFrame);
    void CopyMade(const std::string& recording, const std::string& copy, bool ok, int64_t frames);
    void PictureCame(const QVideoFrame& frame);
    int64_t PositionOf(int64_t frame) const { return m_place.PositionOf(frame); }
    int64_t FrameAt(int64_t positionMs) const { return m_place.FrameAtPosition(positionMs); }

    RecordingClock m_clock;
    RecordedSpan m_place;   // places frames in the file by the clock's positions
    std::string m_playing;  // the file the media player has: the recording or a copy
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
    QTemporaryDir m_scratch;
    int m_copies = 0;
    std::thread m_copier;  // joined before the rest goes
};
