#pragma once

#include "camera/YuvFrame.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class NetworkSource;

// A camera's low-resolution second stream, read and decoded on a thread of
// its own while the camera's main stream is recorded as it is sent: its
// pictures are what the cell shows and what motion is looked for in, at a
// fraction of what decoding the main stream would cost. Only the newest
// picture is kept; one that was not taken in time is replaced. A sub-stream
// that cannot be opened or stops sending is tried again every few seconds;
// the recording never waits for it.
class SubStreamReader {
public:
    explicit SubStreamReader(std::string address, int cameraNumber);
    ~SubStreamReader();
    SubStreamReader(const SubStreamReader&) = delete;
    SubStreamReader& operator=(const SubStreamReader&) = delete;

    // The picture that came since the last call, if any.
    bool Take(YuvFrame& out);
    // While the cell shows the camera every picture is handed on; otherwise
    // (motion alone) about eight a second, the rate a USB camera is recorded and looked at by default.
    void SetEveryPicture(bool every) { m_everyPicture.store(every); }
    // Pictures decoded so far.
    uint64_t Pictures() const { return m_pictures.load(); }

private:
    void Run(std::stop_token stop);

    std::string m_address;
    int m_number;
    std::mutex m_mutex;
    YuvFrame m_latest;
    bool m_fresh = false;
    std::atomic<uint64_t> m_pictures{0};
    std::atomic<bool> m_everyPicture{false};
    std::mutex m_sourceMutex;
    NetworkSource* m_source = nullptr;  // the open one, to be stopped
    std::jthread m_thread;
};
