#include "ui/MatroskaPlayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>

MatroskaPlayer::MatroskaPlayer()
{
    m_player = new QMediaPlayer(this);
    m_sound = new QAudioOutput(this);
    m_sink = new QVideoSink(this);
    m_reread = new QTimer(this);
    m_reread->setSingleShot(true);
    m_reread->setInterval(kRereadMs);
    connect(m_reread, &QTimer::timeout, this, &MatroskaPlayer::Reread);
    m_player->setVideoSink(m_sink);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &MatroskaPlayer::PictureCame);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) {
            SeekWhenReady();
        } else if (status == QMediaPlayer::EndOfMedia) {
            Ended();
        } else if (status == QMediaPlayer::InvalidMedia) {
            Failed();
        }
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
        if (error != QMediaPlayer::NoError && m_player->mediaStatus() != QMediaPlayer::InvalidMedia) {
            Failed();
        }
    });
    connect(m_player, &QMediaPlayer::seekableChanged, this, [this] { SeekWhenReady(); });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        if (m_pendingPosition < 0) {
            m_asked = -1;
            m_frame = FrameAt(position);
        }
    });
}

MatroskaPlayer::~MatroskaPlayer() = default;

void MatroskaPlayer::Open(const RecordingClock& clock, int64_t frame, bool play)
{
    const bool sameRecording = clock.path == m_clock.path;
    m_clock = clock;
    m_place.path = clock.path;
    m_place.framesPerSecond = clock.framesPerSecond;
    m_place.positions = clock.positions;
    m_play = play;
    m_asked = frame;
    if (!sameRecording) {
        m_frames = clock.frames;
        m_picture = QImage();
        m_shownFrame = -1;
        m_playing.clear();
        LeaveTheEnd();
    }
    // A file still being written plays as it is: the media player seeks in
    // it by its clusters and reads as far as it is written.
    Play(clock.path, frame);
}

void MatroskaPlayer::SetClock(const RecordingClock& clock)
{
    if (clock.path == m_clock.path) {
        m_clock = clock;
        m_place.positions = clock.positions;
        m_frames = std::max(m_frames, clock.frames);
        if (m_atTheEnd && clock.complete) {
            Reread();  // finished meanwhile: it plays on to its real end
        }
    }
}

void MatroskaPlayer::Play(const std::string& file, int64_t frame)
{
    const bool sameFile = file == m_playing && m_player->mediaStatus() != QMediaPlayer::NoMedia &&
                          m_player->mediaStatus() != QMediaPlayer::LoadingMedia;
    m_playing = file;
    m_pendingPosition = PositionOf(frame);
    if (sameFile) {
        SeekWhenReady();
        return;
    }
    // Without a sound device the player waits for its sound's sink for ever
    // (or fails the stream): the pictures are what the review is for.
    if (!m_soundFailed && !QMediaDevices::audioOutputs().isEmpty()) {
        m_player->setAudioOutput(m_sound);
    } else {
        m_player->setAudioOutput(nullptr);
    }
    m_player->setSource(QUrl::fromLocalFile(QString::fromStdString(file)));
    // A player seeks only once it has started: paused, it starts on the first frame.
    m_player->pause();
}

void MatroskaPlayer::SeekWhenReady()
{
    if (m_pendingPosition < 0 || !m_player->isSeekable()) {
        return;
    }
    const int64_t position = m_pendingPosition;
    m_pendingPosition = -1;
    m_player->setPosition(position);
    m_play ? m_player->play() : m_player->pause();
}

void MatroskaPlayer::SetPlaying(bool play)
{
    m_play = play;
    if (!m_playing.empty() && m_pendingPosition < 0) {
        play ? m_player->play() : m_player->pause();
    }
}

void MatroskaPlayer::SetSpeed(double speed)
{
    // The file keeps the camera's own timing: its rate is the wall-clock speed.
    m_player->setPlaybackRate(speed);
}

void MatroskaPlayer::Seek(int64_t frame)
{
    m_asked = frame;
    if (!m_playing.empty()) {
        LeaveTheEnd();
        Play(m_playing, std::min(frame, std::max<int64_t>(0, m_frames - 1)));
    }
}

int64_t MatroskaPlayer::Frame() const
{
    return m_asked >= 0 ? m_asked : m_frame;
}

bool MatroskaPlayer::PlayWithoutSound()
{
    // A sound device that fails fails the whole stream at its sink.
    if (m_player->audioOutput() == nullptr || m_playing.empty()) {
        return false;
    }
    m_soundFailed = true;
    PlayAgain(Frame());
    return true;
}

void MatroskaPlayer::PlayAgain(int64_t frame)
{
    const std::string file = m_playing;
    m_playing.clear();
    m_player->setSource(QUrl());
    Play(file, frame);
}

void MatroskaPlayer::Failed()
{
    if (PlayWithoutSound()) {
        return;
    }
    if (!m_clock.complete && m_shownFrame >= 0) {
        // A cluster the recorder is writing just now can be cut short: the
        // end of what is written so far.
        Ended();
        return;
    }
    emit failed(tr("录像文件无法播放：%1").arg(m_player->errorString()));
}

bool MatroskaPlayer::HasSound() const
{
    return m_player->hasAudio();
}

void MatroskaPlayer::PictureCame(const QVideoFrame& frame)
{
    if (!frame.isValid() || m_pendingPosition >= 0) {
        return;
    }
    m_picture = frame.toImage();
    m_shownFrame = FrameAt(m_player->position());
    if (m_atTheEnd && m_shownFrame > m_endFrame) {
        LeaveTheEnd();
    }
    emit shown(m_shownFrame);
}

void MatroskaPlayer::Ended()
{
    if (m_clock.complete) {
        LeaveTheEnd();
        emit ended();
        return;
    }
    // The end of what is written by now: looked at again in a moment.
    if (!m_atTheEnd) {
        m_atTheEnd = true;
        m_endFrame = std::max(m_frame, m_shownFrame);
        emit waiting(true);
    }
    m_reread->start();
}

void MatroskaPlayer::Reread()
{
    m_reread->stop();
    if (m_atTheEnd && !m_playing.empty()) {
        PlayAgain(m_endFrame + 1);
    }
}

void MatroskaPlayer::LeaveTheEnd()
{
    m_reread->stop();
    if (m_atTheEnd) {
        m_atTheEnd = false;
        emit waiting(false);
    }
}
