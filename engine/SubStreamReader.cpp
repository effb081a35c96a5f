#include "engine/SubStreamReader.h"

#include "camera/CameraSources.h"
#include "camera/NetworkSource.h"

#include <QLoggingCategory>

#include <chrono>
#include <condition_variable>

#include <pthread.h>

Q_LOGGING_CATEGORY(lcSubStream, "lumvex.engine.sub")

namespace {

constexpr auto kRetryEvery = std::chrono::seconds(3);
// Pictures closer than this are decoded (the next one needs them) but not handed on, unless the cell shows them.
constexpr int64_t kLookEveryMs = 120;
// How long before the next picture is wanted its packets are read again.
constexpr int64_t kReadAheadOfLookMs = 30;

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
    std::swap(out, m_latest);
    return true;
}

void SubStreamReader::Run(std::stop_token stop)
{
    const std::string name = "cam " + std::to_string(m_number) + " sub";
    ::pthread_setname_np(::pthread_self(), name.c_str());
    bool failedBefore = false;
    YuvFrame picture;
    while (!stop.stop_requested()) {
        NetworkSource source(m_address, [&stop] { return stop.stop_requested(); }, {.sound = false});
        // A small picture for the eye of motion and the cell: without the deblocking filter, a quarter cheaper.
        source.SetDecodeMode(NetworkSource::DecodeMode::Light);
        int64_t handedMs = 0;
        {
            std::lock_guard lock(m_sourceMutex);
            m_source = &source;
        }
        if (source.Open()) {
            qCInfo(lcSubStream, "camera %d: sub-stream %s opened", m_number, source.ShownAddress().c_str());
            failedBefore = false;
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
                const bool every = m_everyPicture.load();
                const bool wanted = every || packet.wallMs - handedMs >= kLookEveryMs;
                if (!source.Decode(packet, picture, wanted)) {
                    continue;
                }
                ++m_pictures;
                handedMs = packet.wallMs;
                {
                    std::lock_guard lock(m_mutex);
                    // The decoder's buffers are handed over, the one not taken yet comes back to be written next.
                    std::swap(m_latest, picture);
                    m_fresh = true;
                }
                if (!every) {
                    // Until the next picture is wanted the camera's packets wait in the system's buffer and
                    // are then read in one go: a thread woken a few times a second instead of at every packet.
                    std::mutex wait;
                    std::condition_variable_any woken;
                    std::unique_lock lock(wait);
                    woken.wait_for(lock, stop, std::chrono::milliseconds(kLookEveryMs - kReadAheadOfLookMs),
                                   [] { return false; });
                }
            }
        } else if (!failedBefore && !stop.stop_requested()) {
            failedBefore = true;
            qCWarning(lcSubStream, "camera %d: cannot open the sub-stream %s: %s; the main stream is looked at meanwhile",
                      m_number, source.ShownAddress().c_str(), source.Error().c_str());
        }
        {
            std::lock_guard lock(m_sourceMutex);
            m_source = nullptr;
        }
        std::mutex wait;
        std::condition_variable_any woken;
        std::unique_lock lock(wait);
        woken.wait_for(lock, stop, kRetryEvery, [] { return false; });
    }
}
