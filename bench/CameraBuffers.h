#pragma once

// The benchmark's model of a USB camera, for the recorder's real path without
// a device: pre-made buffers, paced at the camera's rate.

#include "bench/BenchCommon.h"
#include "camera/FrameSource.h"
#include "camera/RawFrameDecoder.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

// What the camera model saw, shared with the benchmark that reads it after the session.
struct CameraStats {
    std::atomic<long long> worstWaitUs{0};  // the longest a frame waited in the buffers
    // Frames the cameras delivered while open, up to the last one asked for:
    // what a recording can hold at most (a camera delivers nothing before it is opened).
    std::atomic<long long> arrived{0};
};

// A camera: one of the pre-made buffers arrives every frame period from the
// moment it is opened, and waits in one of a driver's few buffers until it is
// taken. When all of them are full, the newest frame is lost and counted, as
// a V4L2 driver loses it. Buffers are decoded as the direct V4L2 source decodes them.
class CameraBuffers : public FrameSource {
public:
    using Clock = std::chrono::steady_clock;

    CameraBuffers(const Input& input, int width, int height, int rate, std::shared_ptr<CameraStats> stats)
        : m_input(input), m_width(width), m_height(height), m_rate(rate),
          m_depth(BuffersForSlack(rate) + 1), m_stats(std::move(stats))
    {
    }

    bool Open() override
    {
        m_arrived = 0;
        m_start = Clock::now();
        m_next = 0;
        return true;
    }

    bool Read(YuvFrame& out, std::chrono::milliseconds timeout) override
    {
        const auto now = Clock::now();
        const long long arrived = Arrivals(now);
        Saw(arrived);
        if (arrived - m_next > m_depth) {
            m_dropped += arrived - m_depth - m_next;
            m_next = arrived - m_depth;
        }
        const auto due = ArrivalOf(m_next);
        if (due > now + timeout) {
            std::this_thread::sleep_for(timeout);
            return false;
        }
        std::this_thread::sleep_until(due);
        const long long waitedUs = std::chrono::duration_cast<std::chrono::microseconds>(now - due).count();
        if (waitedUs > m_stats->worstWaitUs.load()) {
            m_stats->worstWaitUs = waitedUs;
        }
        const auto& buffer = m_input.buffers[static_cast<size_t>(m_next) % m_input.buffers.size()];
        ++m_next;
        Saw(m_next);
        return m_decoder.Decode(m_input.fourcc, buffer.data(), buffer.size(), m_width, m_height, m_width * 2, out);
    }

    uint64_t FramesDropped() const override { return static_cast<uint64_t>(m_dropped.load()); }

private:
    // `count` frames have arrived since the camera was opened.
    void Saw(long long count)
    {
        if (count > m_arrived) {
            m_stats->arrived += count - m_arrived;
            m_arrived = count;
        }
    }
    Clock::time_point ArrivalOf(long long frame) const
    {
        return m_start + std::chrono::microseconds(1000000LL * frame / m_rate);
    }
    // Frames that have arrived by `now`.
    long long Arrivals(Clock::time_point now) const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(now - m_start).count() * m_rate / 1000000LL + 1;
    }

    const Input& m_input;
    int m_width;
    int m_height;
    int m_rate;
    long long m_depth;
    std::shared_ptr<CameraStats> m_stats;
    Clock::time_point m_start;
    long long m_next = 0;
    long long m_arrived = 0;
    std::atomic<long long> m_dropped{0};
    RawFrameDecoder m_decoder;
};
