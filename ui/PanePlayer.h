#pragma once

#include "review/RecordingClock.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

// What plays one recording in a review pane: it shows the frame asked for,
// plays on at a wall-clock speed (the clock gives every frame's time) and
// says what it shows. The pane paints its pictures and the frame's time; a
// kind of recording that needs another way to play (a camera's own stream,
// with its sound) gets a player of its own behind the same face, chosen by
// MakePanePlayer. No call waits on the disk.
class PanePlayer : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Shows the clock's recording from frame `frame`, playing on when `play`.
    virtual void Open(const RecordingClock& clock, int64_t frame, bool play) = 0;
    // What is known of the same recording now (a file still being written grew).
    virtual void SetClock(const RecordingClock& clock) = 0;
    virtual void SetPlaying(bool play) = 0;
    // 1 plays the frames as fast as they were taken, whatever the file's rate.
    virtual void SetSpeed(double speed) = 0;
    // Shows frame `frame` (playing on from there when playing).
    virtual void Seek(int64_t frame) = 0;
    // The frame shown, or the one asked for until it is shown.
    virtual int64_t Frame() const = 0;
    // Frames in the recording as far as it is known now.
    virtual int64_t Frames() const = 0;
    // The picture shown at the recording's own size (for saving); null before the first.
    virtual QImage Picture() const = 0;
    // The frame that picture is of; -1 before the first.
    virtual int64_t ShownFrame() const = 0;
    // The same fitted into the size the pane paints at.
    virtual QImage ViewPicture() const = 0;
    virtual void SetViewSize(QSize size) = 0;
    // The recording plays sound (a camera's own stream keeps it).
    virtual bool HasSound() const { return false; }

signals:
    // A new picture is shown.
    void shown(int64_t frame);
    // Played to the end of a finished recording.
    void ended();
    // At the end of what a recording still being written holds (true), and
    // going on again (false).
    void waiting(bool atTheEnd);
    void failed(const QString& text);
};

// The player for the recording at `path`, by its kind.
std::unique_ptr<PanePlayer> MakePanePlayer(const std::string& path);
