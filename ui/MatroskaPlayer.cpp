#include "ui/MatroskaPlayer.h"

#include "review/MatroskaExport.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMetaObject>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cstdio>
#include <limits>

MatroskaPlayer::MatroskaPlayer()
{
    m_player = new QMediaPlayer(this);
    m_sound = new QAudioOutput(this);
    m_sink = new QVideoSink(this);
    m_player->setVideoSink(m_sink);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &MatroskaPlayer::PictureCame);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) {
            SeekWhenReady();
        } else if (status == QMediaPlayer::EndOfMedia) {
            Ended();
        } else if (status == QMediaPlayer::InvalidMedia && !PlayWithoutSound()) {
            emit failed(tr("录像文件无法播放：%1").arg(m_player->errorString()));
        }
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
        if (error != QMediaPlayer::NoError && m_player->mediaStatus() != QMediaPlayer::InvalidMedia &&
            !PlayWithoutSound()) {
            emit failed(tr("录像文件无法播放：%1").arg(m_player->errorString()));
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

MatroskaPlayer::~MatroskaPlayer()
{
    if (m_copier.joinable()) {
        m_copier.join();
    }
}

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
    }
    if (clock.complete) {
        Play(clock.path, frame);
    } else if (!m_playing.empty() && frame < m_frames) {
        Play(m_playing, frame);  // the copy made already holds it
    } else {
        MakeCopy(frame);
    }
}

void MatroskaPlayer::SetClock(const RecordingClock& clock)
{
    if (clock.path == m_clock.path) {
        m_clock = clock;
        m_place.positions = clock.positions;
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
    const std::string file = m_playing;
    const int64_t frame = Frame();
    m_playing.clear();
    m_player->setSource(QUrl());
    Play(file, frame);
    return true;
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
    emit shown(m_shownFrame);
}

void MatroskaPlayer::Ended()
{
    if (m_playing != m_clock.path) {
        // Only the end of the copy: the recording has more by now, and once
        // it is finished it plays on from itself.
        if (m_clock.complete) {
            const std::string copy = m_playing;
            m_frames = std::max(m_frames, m_clock.frames);
            Play(m_clock.path, m_frame + 1);
            std::remove(copy.c_str());
        } else {
            MakeCopy(m_frame + 1);
        }
        return;
    }
    emit ended();
}

void MatroskaPlayer::MakeCopy(int64_t resumeFrame)
{
    m_asked = resumeFrame;
    if (m_copier.joinable()) {
        return;  // one is being made; it opens at the frame asked for last
    }
    emit waiting(true);
    const std::string recording = m_clock.path;
    const std::string target = m_scratch.path().toStdString() + "/" + std::to_string(++m_copies) + ".mkv";
    m_copier = std::thread([this, recording, target] {
        // From its first key frame (at 0) on, so that places in the copy are the recording's.
        const ExportResult result =
            ExportMatroska({{recording, 0, std::numeric_limits<int64_t>::max() / 2, {}}}, target);
        QMetaObject::invokeMethod(
            this,
            [this, recording, target, ok = result.ok, frames = result.frames] {
                CopyMade(recording, target, ok, frames);
            },
            Qt::QueuedConnection);
    });
}

void MatroskaPlayer::CopyMade(const std::string& recording, const std::string& copy, bool ok, int64_t frames)
{
    m_copier.join();
    if (recording != m_clock.path) {
        // Another recording was opened meanwhile: this copy is not of it.
        std::remove(copy.c_str());
        if (m_playing.empty()) {
            MakeCopy(m_asked >= 0 ? m_asked : m_frame);
        } else {
            emit waiting(false);
        }
        return;
    }
    emit waiting(false);
    if (!ok || frames <= 0) {
        std::remove(copy.c_str());
        emit failed(tr("仍在录制的录像暂时无法播放"));
        return;
    }
    const std::string before = m_playing;
    m_frames = frames;
    Play(copy, std::clamp<int64_t>(m_asked >= 0 ? m_asked : m_frame, 0, frames - 1));
    // The older copy goes once the player lets go of it (a removed file stays readable while open).
    if (!before.empty() && before != m_clock.path && before != copy) {
        std::remove(before.c_str());
    }
}
