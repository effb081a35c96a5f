#pragma once

#include "ui/PanePlayer.h"

#include <opencv2/core.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class RecordingDecoder;

// Plays an AVI recording by decoding it ourselves on a thread of its own
// (the store's reader and libavcodec): it opens and indexes the file there,
// so a file of gigabytes, or one still being written, opens without the
// window waiting, and it reads further into a growing file as it grows,
// without a copy. Each frame is shown at its own time from the time map,
// divided by the speed; when decoding falls behind (high speeds, big
// pictures), it goes on from the next key frame already due.
class FramePlayer final : public PanePlayer {
    Q_OBJECT

public:
    FramePlayer();
    ~FramePlayer() override;

    void Open(const RecordingClock& clock, int64_t frame, bool play) override;
    void SetClock(const RecordingClock& clock) override;
    void SetPlaying(bool play) override;
    void SetSpeed(double speed) override;
    void Seek(int64_t frame) override;
    int64_t Frame() const override;
    int64_t Frames() const override { return m_frames; }
    QImage Picture() const override;
    int64_t ShownFrame() const override { return m_shownFrame; }
    QImage ViewPicture() const override { return m_view; }
    void SetViewSize(QSize size) override;

private:
    using Clock = std::chrono::steady_clock;

    // What the window asks for; the thread takes it when `changes` moves.
    struct Wish {
        uint64_t changes = 0;
        uint64_t opened = 0;    // counts Open calls
        uint64_t seeks = 0;     // counts seeks (an Open is one)
        RecordingClock clock;
        bool clockChanged = false;
        int64_t seekTo = -1;
        bool play = false;
        double speed = 1;
        QSize view;
        bool quit = false;
    };
    // What the thread made for the window since it last looked.
    struct Made {
        bool picture = false;
        int64_t frame = -1;
        uint64_t seeks = 0;     // the seeks it had taken when it made it
        cv::Mat full;
        QImage view;
        int64_t frames = -1;
        bool ended = false;
        int live = -1;          // waiting at the end of a growing file: 1, going on: 0
        QString failure;
        bool posted = false;
    };
    // The thread's own state.
    struct Playing;

    void Run();
    // One turn of the thread: takes the wishes, then shows, plays on or waits.
    void Step(Playing& state, std::unique_lock<std::mutex>& lock);
    // Decodes `frame` and hands its picture over, or only its number when `pass`.
    void Show(Playing& state, int64_t frame, bool pass);
    // `live`: 1 at the end of a growing file, 0 going on again, -1 unchanged.
    void Publish(Playing& state, bool picture, int live = -1, bool ended = false);
    void Fail(const Playing& state, const QString& text);
    void Post();
    // On the window's thread: takes what was made.
    void Deliver();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Wish m_wish;
    Made m_made;

    // The window's side.
    std::string m_path;
    uint64_t m_seeks = 0;
    uint64_t m_openSeeks = 0;  // m_seeks when this file was opened
    int64_t m_asked = -1;   // a frame asked for and not shown yet
    int64_t m_frame = 0;
    int64_t m_frames = 0;
    cv::Mat m_full;
    int64_t m_shownFrame = -1;
    QImage m_view;

    std::thread m_thread;  // last: it starts once the rest is there
};
