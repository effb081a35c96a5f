#pragma once

#include <opencv2/core.hpp>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class LbpCascade;

// Where Debian's opencv-data puts the frontal-face cascade.
std::string DefaultFaceCascadePath();

// What one search found in one camera's frame.
struct FaceResult {
    int64_t timeMs = 0;  // wall clock of the frame searched
    int faces = 0;
};

// Searches frames for faces on a thread of its own, shared by every camera of
// a session: a search takes milliseconds, a camera's frame must not wait for
// it. Each camera has room for one frame: a frame offered while its last one
// is still waiting, or sooner than the least interval after it, is not taken,
// so a busy machine searches less often instead of queueing.
class FaceFinder {
public:
    explicit FaceFinder(const std::string& cascadePath, int64_t leastIntervalMs = 500);
    ~FaceFinder();
    FaceFinder(const FaceFinder&) = delete;
    FaceFinder& operator=(const FaceFinder&) = delete;

    // False when the cascade could not be loaded; nothing is searched then.
    bool Loaded() const { return m_loaded; }

    // Takes a copy of a frame's luma for a search, when the camera has room;
    // `hidden` areas of it (masked zones) are blanked in the copy, so no face
    // is found there. With `where` (8-bit, any size: it is stretched over the
    // luma), only faces centred where it is not zero are looked for.
    bool Offer(int camera, const cv::Mat& luma, int64_t timeMs, const std::vector<cv::Rect>& hidden = {},
               const cv::Mat& where = {});
    // What the camera's last search found, once.
    std::optional<FaceResult> Take(int camera);

    // The search itself, on the calling thread (tests, the benchmark).
    int Count(const cv::Mat& grey, const cv::Mat& where = {});

private:
    struct Slot {
        cv::Mat frame;
        cv::Mat where;
        int64_t timeMs = 0;
        bool waiting = false;
        int64_t offeredAt = -1;
        std::optional<FaceResult> result;
    };

    void Run(std::stop_token stop);

    std::unique_ptr<LbpCascade> m_cascade;
    bool m_loaded = false;
    int64_t m_leastIntervalMs;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::map<int, Slot> m_slots;
    std::jthread m_thread;
};
