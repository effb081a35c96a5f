/*
 * Plays a recording on a worker thread of its own and hands finished pictures back to the thread
 * the object lives in. The window's calls write their request into m_wish under m_mutex, raise its
 * change count and wake the worker; Run repeats Step, which takes the request, then decodes and
 * paces frames with the lock released. Results gather in m_made, and one queued Deliver at a time
 * carries them back and emits the signals. The seek number goes to the worker and returns with its
 * results, so that answers to an earlier seek can be told from current ones.
 */
#include "ui/FramePlayer.h"

#include "review/RecordingDecoder.h"

#include <QMetaObject>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <exception>

namespace {

// Behind by more than this, frames are passed over up to the key frame that is due.
constexpr double kLateMs = 200;
// Behind, a picture is made for the screen at most this often (frames are still decoded).
constexpr double kLeastShownMs = 30;
// How often the end of a file still being written is read again (the
// recorder hands its frames to the system once a second).
constexpr auto kRereadEvery = std::chrono::milliseconds(400);
// Waiting longer than that at the end of a growing file is said (shorter
// waits are the recorder's own pace).
constexpr auto kSayWaitingAfter = std::chrono::milliseconds(1500);

// The clamp keeps a negative gap from setting a due time in the past and a huge one from
// overflowing the clock's integer ticks.
std::chrono::steady_clock::duration Duration(double ms)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, std::milli>(std::clamp(ms, 0.0, 1.0e9)));
}

double MsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The picture fitted into `size`, its proportions kept.
QImage Fitted(const cv::Mat& bgr, QSize size)
{
    cv::Mat fitted = bgr;
    if (size.width() > 0 && size.height() > 0 && (size.width() != bgr.cols || size.height() != bgr.rows)) {
        // The smaller ratio wins so that both sides fit: 1280x720 into 640x480 gives 0.5 and
        // 0.667, so the picture becomes 640x360.
        const double scale = std::min(static_cast<double>(size.width()) / bgr.cols, static_cast<double>(size.height()) / bgr.rows);
        const cv::Size target(std::max(1, static_cast<int>(bgr.cols * scale)), std::max(1, static_cast<int>(bgr.rows * scale)));
        cv::resize(bgr, fitted, target, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    }
    // The QImage only wraps the Mat's memory; copy() gives it pixels that outlive the Mat.
    return QImage(fitted.data, fitted.cols, fitted.rows, static_cast<qsizetype>(fitted.step), QImage::Format_BGR888).copy();
}

}  // namespace

// The worker's own state, a local of Run that no other thread reaches, so it is used without the
// lock.
struct FramePlayer::Playing {
    RecordingDecoder decoder;
    RecordingClock clock;
    uint64_t changes = 0;
    uint64_t opened = 0;
    uint64_t seeks = 0;
    bool play = false;
    double speed = 1;
    QSize view;
    bool usable = false;    // the file opened
    int64_t current = -1;   // the frame shown
    cv::Mat full;           // its picture
    bool paced = false;     // `due` says when the next frame is due
    Clock::time_point due;
    Clock::time_point lastShown;
    Clock::time_point reread;
    bool endSaid = false;
    bool atEnd = false;       // at the end of a growing file since `atEndSince`
    Clock::time_point atEndSince;
    bool atLiveEnd = false;   // and said so
};

FramePlayer::FramePlayer() : m_thread([this] { Run(); }) {}

FramePlayer::~FramePlayer()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_wish.quit = true;
        ++m_wish.changes;
    }
    m_wake.notify_all();
    m_thread.join();
}

void FramePlayer::Open(const RecordingClock& clock, int64_t frame, bool play)
{
    const bool sameFile = clock.path == m_path && !m_path.empty();
    m_path = clock.path;
    m_asked = frame;
    ++m_seeks;
    if (!sameFile) {
        m_frames = clock.frames;
        // Results with a lower seek number belong to the previous file. If this Open is seek 5, a
        // result of 4 is dropped whole by Deliver, and after a further Seek a result of 5 still
        // updates the frame count but brings no picture.
        m_openSeeks = m_seeks;
        // Another file's picture under this one's time would say the wrong moment.
        m_full.release();
        m_shownFrame = -1;
        m_view = QImage();
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Asking for the file already open only seeks, which spares the decoder a reopen.
        if (!sameFile) {
            ++m_wish.opened;
        }
        m_wish.clock = clock;
        m_wish.clockChanged = true;
        m_wish.seekTo = frame;
        m_wish.seeks = m_seeks;
        m_wish.play = play;
        ++m_wish.changes;
    }
    m_wake.notify_all();
}

void FramePlayer::SetClock(const RecordingClock& clock)
{
    // A clock for another file would time the wrong frames, so it is ignored; changing files goes
    // through Open.
    if (clock.path != m_path) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_wish.clock = clock;
        m_wish.clockChanged = true;
        ++m_wish.changes;
    }
    m_wake.notify_all();
}

void FramePlayer::SetPlaying(bool play)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_wish.play = play;
        ++m_wish.changes;
    }
    m_wake.notify_all();
}

void FramePlayer::SetSpeed(double speed)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_wish.speed = speed;
        ++m_wish.changes;
    }
    m_wake.notify_all();
}

void FramePlayer::Seek(int64_t frame)
{
    m_asked = frame;
    ++m_seeks;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_wish.seekTo = frame;
        m_wish.seeks = m_seeks;
        ++m_wish.changes;
    }
    m_wake.notify_all();
}

void FramePlayer::SetViewSize(QSize size)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_wish.view == size) {
            return;
        }
        m_wish.view = size;
        ++m_wish.changes;
    }
    m_wake.notify_all();
}

int64_t FramePlayer::Frame() const
{
    // Until the seek is answered the requested frame is reported, then the one Deliver received.
    return m_asked >= 0 ? m_asked : m_frame;
}

QImage FramePlayer::Picture() const
{
    if (m_full.empty()) {
        return {};
    }
    return QImage(m_full.data, m_full.cols, m_full.rows, static_cast<qsizetype>(m_full.step), QImage::Format_BGR888).copy();
}

void FramePlayer::Run()
{
    Playing state;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_wish.quit) {
        // Step is entered with the lock held and returns with it held, since the loop condition
        // reads m_wish.
        Step(state, lock);
    }
}

void FramePlayer::Step(Playing& state, std::unique_lock<std::mutex>& lock)
{
    // What the window asked for since the last step.
    const bool reopen = m_wish.opened != state.opened;
    state.opened = m_wish.opened;
    if (m_wish.clockChanged) {
        state.clock = m_wish.clock;
        m_wish.clockChanged = false;
    }
    // The seek is taken out so that it is carried out once; several asked during one step collapse
    // into the last.
    const int64_t seekTo = std::exchange(m_wish.seekTo, -1);
    state.seeks = m_wish.seeks;
    const bool started = m_wish.play && !state.play;
    state.play = m_wish.play;
    // Gaps are divided by the speed below, so it must stay above zero.
    state.speed = std::clamp(m_wish.speed, 0.01, 1000.0);
    const bool resized = m_wish.view != state.view;
    state.view = m_wish.view;
    state.changes = m_wish.changes;
    // Decoding runs unlocked so that the window's calls do not wait for it.
    lock.unlock();

    try {
        if (reopen) {
            state.current = -1;
            state.full.release();
            state.endSaid = false;
            state.atEnd = false;
            state.atLiveEnd = false;
            state.usable = state.decoder.Open(state.clock.path);
            if (!state.usable) {
                Fail(state, QString::fromStdString(state.decoder.Error()));
            }
        }
        if (state.usable && seekTo >= 0) {
            if (seekTo >= state.decoder.FrameCount() && !state.decoder.Complete()) {
                // A growing file may have reached the wanted frame since it was last read.
                state.decoder.Reread();
            }
            // A seek ends the timing of the old position; the next frame's due time is worked out
            // afresh when its turn comes.
            state.paced = false;
            state.endSaid = false;
            state.atEnd = false;
            if (state.atLiveEnd) {
                state.atLiveEnd = false;
                Publish(state, false, 0);
            }
            // A file just begun may have no whole frame yet: playing waits for the first.
            if (state.decoder.FrameCount() > 0) {
                Show(state, std::clamp<int64_t>(seekTo, 0, state.decoder.FrameCount() - 1), false);
            }
        } else if (resized && !state.full.empty()) {
            Publish(state, true);
        }
        if (started) {
            state.paced = false;
        }
    } catch (const std::exception& error) {
        state.usable = false;
        Fail(state, tr("录像无法播放：%1").arg(QString::fromLocal8Bit(error.what())));
    }

    lock.lock();
    const auto changed = [this, &state] { return m_wish.quit || m_wish.changes != state.changes; };
    if (changed()) {
        return;
    }
    if (!state.usable || !state.play) {
        // Paused or failed, there is nothing to do until a request arrives. After a failure only a
        // reopen can set usable again.
        m_wake.wait(lock, changed);
        return;
    }
    lock.unlock();
    const auto now = Clock::now();
    const int64_t next = state.current + 1;
    try {
        if (next >= state.decoder.FrameCount()) {
            // The end of what is known: a file still being written is read
            // again now and then, a finished one has ended.
            if (!state.decoder.Complete() && now >= state.reread) {
                state.reread = now + kRereadEvery;
                if (state.decoder.Reread() && next < state.decoder.FrameCount()) {
                    state.atEnd = false;
                    if (state.atLiveEnd) {
                        state.atLiveEnd = false;
                        Publish(state, false, 0);
                    }
                    // The time spent waiting must not count as lateness, or the new frames could
                    // be passed over.
                    state.paced = false;
                    lock.lock();
                    return;
                }
            }
            if (state.decoder.Complete()) {
                if (!state.endSaid) {
                    state.endSaid = true;
                    Publish(state, false, -1, true);
                }
                lock.lock();
                m_wake.wait(lock, changed);
                return;
            }
            if (!state.atEnd) {
                state.atEnd = true;
                state.atEndSince = now;
            }
            if (!state.atLiveEnd && now - state.atEndSince >= kSayWaitingAfter) {
                state.atLiveEnd = true;
                Publish(state, false, 1);
            }
            lock.lock();
            // The reread time lies ahead here: either it had not come yet or it was just moved 400
            // ms on.
            m_wake.wait_until(lock, state.reread, changed);
            return;
        }
        if (!state.paced) {
            // The gap in the recording is shortened or stretched by the speed: 40 ms at speed 2
            // becomes a wait of 20 ms.
            state.due = now + Duration(state.clock.ShownMs(state.current, next) / state.speed);
            state.paced = true;
        }
        if (now < state.due) {
            lock.lock();
            m_wake.wait_until(lock, state.due, changed);
            return;
        }
        // Behind: frames up to the key frame that is due already are passed over.
        int64_t frame = next;
        if (MsBetween(state.due, now) > kLateMs) {
            // Suppose frames 40 ms apart at speed 1, with frame 11 due 500 ms ago and key frames
            // at 20 and 45. Frame 20 was due 360 ms after it, so 140 ms ago, and playing jumps
            // there; 45 is due 860 ms from now, so the loop stops.
            for (int64_t key = state.decoder.KeyFrameAfter(frame - 1); key > frame; key = state.decoder.KeyFrameAfter(key)) {
                const auto keyDue = state.due + Duration(state.clock.ShownMs(frame, key) / state.speed);
                if (keyDue > now) {
                    break;
                }
                state.due = keyDue;
                frame = key;
            }
        }
        // Counted from the due time and not from now, so that small delays do not add up.
        const auto after = state.due + Duration(state.clock.ShownMs(frame, frame + 1) / state.speed);
        // Frames due one after another get no picture each: the screen cannot show them.
        const bool pass = after <= now && MsBetween(state.lastShown, now) < kLeastShownMs;
        Show(state, frame, pass);
        state.due = after;
    } catch (const std::exception& error) {
        state.usable = false;
        Fail(state, tr("录像无法播放：%1").arg(QString::fromLocal8Bit(error.what())));
    }
    lock.lock();
}

void FramePlayer::Show(Playing& state, int64_t frame, bool pass)
{
    if (!state.decoder.Decode(frame)) {
        // A damaged frame: the picture before it stays, playing goes on.
        state.current = frame;
        // The position has already moved to the damaged frame, so Step goes on to the one after it
        // and does not try this one again.
        Publish(state, false);
        return;
    }
    // The decoder may have got further than the frame asked for, and the next one has to follow
    // what was decoded.
    state.current = std::max(frame, state.decoder.Decoded());
    if (pass) {
        Publish(state, false);
        return;
    }
    cv::Mat bgr;
    if (state.decoder.Picture(bgr)) {
        state.full = bgr;
        state.lastShown = Clock::now();
        Publish(state, true);
    }
}

void FramePlayer::Publish(Playing& state, bool picture, int live, bool ended)
{
    QImage view;
    if (picture && !state.full.empty()) {
        view = Fitted(state.full, state.view);
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_made.frame = state.current;
    m_made.seeks = state.seeks;
    m_made.frames = state.decoder.FrameCount();
    if (picture && !view.isNull()) {
        m_made.picture = true;
        m_made.full = state.full;
        m_made.view = view;
    }
    // A value of -1 leaves the waiting notice as it is, 0 withdraws it and 1 raises it.
    if (live >= 0) {
        m_made.live = live;
    }
    // Several results may merge before Deliver runs, so an end once noted is kept.
    m_made.ended = m_made.ended || ended;
    Post();
}

void FramePlayer::Fail(const Playing& state, const QString& text)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_made.failure = text;
    m_made.seeks = state.seeks;
    Post();
}

void FramePlayer::Post()
{
    // The caller holds m_mutex. One queued call is enough, as Deliver takes whatever has gathered
    // by then.
    if (!m_made.posted) {
        m_made.posted = true;
        QMetaObject::invokeMethod(this, [this] { Deliver(); }, Qt::QueuedConnection);
    }
}

void FramePlayer::Deliver()
{
    Made made;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        made = std::move(m_made);
        // The reset also clears posted, so that the next result queues a new call.
        m_made = Made{};
    }
    if (made.seeks < m_openSeeks) {
        return;  // of the file shown before
    }
    if (made.frames >= 0) {
        m_frames = made.frames;
    }
    if (made.seeks != m_seeks) {
        // Made before the last seek: what it shows is not asked for any more.
        made.picture = false;
    } else if (made.frame >= 0) {
        // The latest seek is answered, so Frame goes back to the worker's position.
        m_asked = -1;
        m_frame = made.frame;
    }
    if (made.picture) {
        // The members are set before the signal, so that a slot calling Picture or Frame gets the
        // new state.
        m_full = made.full;
        m_shownFrame = made.frame;
        m_view = made.view;
        emit shown(made.frame);
    }
    if (!made.failure.isEmpty()) {
        emit failed(made.failure);
    }
    if (made.live >= 0) {
        emit waiting(made.live == 1);
    }
    if (made.ended) {
        emit ended();
    }
}
