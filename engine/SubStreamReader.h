#pragma once

#include "camera/YuvFrame.h"

#include <atomic>
#include <condition_variable>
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
//
// What it decodes follows what the pictures are for (SetNeed). A picture
// depends on those before it back to the last key frame, so the only saving
// is to leave out the rest of a key-frame interval: while motion is looked
// for and the last look saw nothing (Looked), the key frame alone is decoded
// and handed on, and the pictures after it are skipped until the next one;
// as soon as a look sees something, every picture is decoded again, from the
// one after that key frame on, and handed on about eight times a second.
// Motion that starts while nothing moved is then seen at the next key frame:
// this is done only for a sub-stream whose key frames come at most about two
// seconds apart, and not in the first seconds after it opens (the eye of
// motion learns its picture then).
class SubStreamReader {
public:
    enum class Need {
        KeyFrames,     // nothing looks at the pictures (no cell shown, motion off): the key frames are plenty
        Looks,         // motion is looked for: as Looked says
        EveryPicture,  // the cell shows the camera: every picture
    };

    explicit SubStreamReader(std::string address, int cameraNumber);
    ~SubStreamReader();
    SubStreamReader(const SubStreamReader&) = delete;
    SubStreamReader& operator=(const SubStreamReader&) = delete;

    // The picture that came since the last call, if any.
    bool Take(YuvFrame& out);
    // What the pictures are for from now on.
    void SetNeed(Need need);
    // The last picture taken was looked at for motion: whether something
    // moves (or motion is still going on), so that every picture is wanted.
    void Looked(bool moving);
    // Pictures handed on so far.
    uint64_t Pictures() const { return m_pictures.load(); }
    // Pictures decoded so far, handed on or not.
    uint64_t Decoded() const { return m_decoded.load(); }

private:
    void Run(std::stop_token stop);
    // Waits `milliseconds` unless the need changes, a look comes that the
    // reader has not seen (with `looksSeen`) or the reader is to end.
    void Pause(std::stop_token& stop, int64_t milliseconds, const uint64_t* looksSeen = nullptr);

    std::string m_address;
    int m_number;
    std::mutex m_mutex;
    YuvFrame m_latest;
    bool m_fresh = false;
    uint64_t m_latestNumber = 0;  // of the picture in m_latest
    uint64_t m_takenNumber = 0;   // of the last picture taken
    std::atomic<uint64_t> m_pictures{0};
    std::atomic<uint64_t> m_decoded{0};
    std::atomic<Need> m_need{Need::KeyFrames};
    // The last look: the picture it was about, what it saw, and how many there were.
    uint64_t m_lookedNumber = 0;
    bool m_lookedMoving = false;
    uint64_t m_looks = 0;
    bool m_awaitingLook = false;  // the reader waits for the next look
    bool m_needChanged = false;   // since the reader last looked
    std::condition_variable_any m_wake;
    std::mutex m_sourceMutex;
    NetworkSource* m_source = nullptr;  // the open one, to be stopped
    std::jthread m_thread;
};
