#include "engine/SubStreamReader.h"

#include "camera/CameraSources.h"
#include "camera/NetworkSource.h"

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>

#include <pthread.h>

Q_LOGGING_CATEGORY(lcSubStream, "lumvex.engine.sub")

namespace {

constexpr auto kRetryEvery = std::chrono::seconds(3);
// Pictures closer than this are decoded (the next one needs them) but not handed on, unless the cell shows them.
constexpr int64_t kLookEveryMs = 120;
// How long before the next picture is wanted its packets are read again.
constexpr int64_t kReadAheadOfLookMs = 30;
// Motion that starts after a key frame is seen at the next one: with key
// frames further apart than this, every picture is looked at instead.
constexpr int64_t kMostKeyFrameGapMs = 2100;
// After the sub-stream opens, every picture is looked at for this long: the
// eye of motion learns the picture from its first looks.
constexpr int64_t kEveryPictureAfterOpenMs = 2000;
// How long the look at a key frame is waited for, the pictures after it
// decoded meanwhile in case it saw something. The camera's thread takes the
// picture with the next packet of the main stream, within a few tens of ms.
constexpr int64_t kLookWaitMs = 200;
// While the pictures up to the next key frame are left out, the reader sleeps
// until this long before the key frame is due (at most a second at a time):
// the camera's packets wait in the system's buffer and are read in one go.
constexpr int64_t kWakeBeforeKeyFrameMs = 60;
constexpr int64_t kLongestPauseMs = 1000;

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SubStreamReader::SubStreamReader(std::string address, int cameraNumber)
    : m_address(std::move(address)), m_number(cameraNumber), m_thread([this](std::stop_token stop) { Run(stop); })
{
}

SubStreamReader::~SubStreamReader()
{
    m_thread.request_stop();
    {
        std::lock_guard lock(m_sourceMutex);
        if (m_source != nullptr) {
            m_source->RequestStop();
        }
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool SubStreamReader::Take(YuvFrame& out)
{
    std::lock_guard lock(m_mutex);
    if (!m_fresh) {
        return false;
    }
    m_fresh = false;
    m_takenNumber = m_latestNumber;
    std::swap(out, m_latest);
    return true;
}

void SubStreamReader::SetNeed(Need need)
{
    if (m_need.exchange(need) == need) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_needChanged = true;
    }
    m_wake.notify_all();
}

void SubStreamReader::Looked(bool moving)
{
    bool awaited = false;
    {
        std::lock_guard lock(m_mutex);
        m_lookedNumber = m_takenNumber;
        m_lookedMoving = moving;
        ++m_looks;
        awaited = m_awaitingLook;
    }
    // Woken only when it waits for this: eight looks a second would each wake it for nothing.
    if (awaited) {
        m_wake.notify_all();
    }
}

void SubStreamReader::Pause(std::stop_token& stop, int64_t milliseconds, const uint64_t* looksSeen)
{
    if (milliseconds <= 0) {
        return;
    }
    std::unique_lock lock(m_mutex);
    m_awaitingLook = looksSeen != nullptr;
    m_wake.wait_for(lock, stop, std::chrono::milliseconds(milliseconds),
                    [&] { return m_needChanged || (looksSeen != nullptr && m_looks != *looksSeen); });
    m_awaitingLook = false;
}

void SubStreamReader::Run(std::stop_token stop)
{
    const std::string name = "cam " + std::to_string(m_number) + " sub";
    ::pthread_setname_np(::pthread_self(), name.c_str());
    bool failedBefore = false;
    YuvFrame picture;
    uint64_t handedNumber = 0;
    uint64_t decodedBefore = 0;
    while (!stop.stop_requested()) {
        NetworkSource source(m_address, [&stop] { return stop.stop_requested(); }, {.sound = false});
        // A small picture for the eye of motion and the cell: without the deblocking filter, a quarter cheaper.
        source.SetDecodeMode(NetworkSource::DecodeMode::Light);
        {
            std::lock_guard lock(m_sourceMutex);
            m_source = &source;
        }
        if (source.Open()) {
            qCInfo(lcSubStream, "camera %d: sub-stream %s opened", m_number, source.ShownAddress().c_str());
            failedBefore = false;
            const int64_t openedMs = SteadyMs();
            int64_t handedMs = 0;       // the last picture handed on, in the stream's wall-clock time
            int64_t keyFrameMs = 0;     // the last key frame, the same
            int64_t keyFrameGapMs = 0;  // between the last two
            int64_t keyFrameReadMs = 0;  // when the last key frame was read, steady clock
            bool moving = true;          // what the last look said; until one says otherwise, as if something moved
            uint64_t awaitedNumber = 0;  // a key frame handed on whose look has not come yet
            bool skipping = false;       // the pictures up to the next key frame are left out
            uint64_t looksSeen = 0;
            {
                std::lock_guard lock(m_mutex);
                looksSeen = m_looks;
            }
            for (;;) {
                MediaPacket packet;
                if (source.Read(packet) != NetworkSource::ReadResult::Packet) {
                    if (!stop.stop_requested()) {
                        qCWarning(lcSubStream, "camera %d: the sub-stream stopped sending (%s); opened again",
                                  m_number, source.Error().c_str());
                    }
                    break;
                }
                if (packet.kind != MediaTrack::Kind::Video) {
                    continue;
                }
                const int64_t nowMs = SteadyMs();
                {
                    std::lock_guard lock(m_mutex);
                    m_needChanged = false;
                    if (m_looks != looksSeen) {
                        looksSeen = m_looks;
                        if (m_lookedNumber >= awaitedNumber) {
                            awaitedNumber = 0;
                        }
                        // A look at an older picture that saw something counts; one that saw nothing waits for the newest.
                        if (m_lookedMoving || awaitedNumber == 0) {
                            moving = m_lookedMoving;
                        }
                    }
                }
                if (packet.key) {
                    keyFrameGapMs = keyFrameMs != 0 ? packet.wallMs - keyFrameMs : 0;
                    keyFrameMs = packet.wallMs;
                    keyFrameReadMs = nowMs;
                    skipping = false;
                }
                const Need need = m_need.load();
                const bool keyFramesClose = keyFrameGapMs > 0 && keyFrameGapMs <= kMostKeyFrameGapMs;
                const bool learning = nowMs - openedMs < kEveryPictureAfterOpenMs;
                const bool still = need == Need::KeyFrames ||
                                   (need == Need::Looks && !moving && keyFramesClose && !learning);
                if (still && !skipping && !packet.key && awaitedNumber == 0) {
                    source.SkipToNextKeyFrame();
                    skipping = true;
                }
                if (skipping) {
                    m_decoded = decodedBefore + source.PicturesDecoded();
                    // Asleep until shortly before the next key frame is due, unless it is near already.
                    const int64_t dueInMs = keyFrameGapMs - (nowMs - keyFrameReadMs) - kWakeBeforeKeyFrameMs;
                    if (keyFrameGapMs > 0 && dueInMs > kWakeBeforeKeyFrameMs) {
                        Pause(stop, std::min(dueInMs, kLongestPauseMs));
                    }
                    continue;
                }
                const bool wanted = need == Need::EveryPicture || (still ? packet.key
                                                                         : packet.wallMs - handedMs >= kLookEveryMs);
                const bool handed = source.Decode(packet, picture, wanted);
                m_decoded = decodedBefore + source.PicturesDecoded();
                if (!handed) {
                    continue;
                }
                ++m_pictures;
                handedMs = packet.wallMs;
                {
                    std::lock_guard lock(m_mutex);
                    // The decoder's buffers are handed over, the one not taken yet comes back to be written next.
                    std::swap(m_latest, picture);
                    m_fresh = true;
                    m_latestNumber = ++handedNumber;
                }
                if (need == Need::EveryPicture) {
                    continue;
                }
                if (still && need == Need::Looks) {
                    // The pictures after this key frame are decoded until its look says whether they are wanted.
                    awaitedNumber = handedNumber;
                    Pause(stop, kLookWaitMs, &looksSeen);
                } else if (!still) {
                    // Until the next picture is wanted the camera's packets wait in the system's buffer and
                    // are then read in one go: a thread woken a few times a second instead of at every packet.
                    Pause(stop, kLookEveryMs - kReadAheadOfLookMs);
                }
            }
            decodedBefore += source.PicturesDecoded();
        } else if (!failedBefore && !stop.stop_requested()) {
            failedBefore = true;
            qCWarning(lcSubStream, "camera %d: cannot open the sub-stream %s: %s; the main stream is looked at meanwhile",
                      m_number, source.ShownAddress().c_str(), source.Error().c_str());
        }
        {
            std::lock_guard lock(m_sourceMutex);
            m_source = nullptr;
        }
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, stop, kRetryEvery, [] { return false; });
    }
}
