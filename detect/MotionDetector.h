#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

// The sensitivity the user picks, 1 (only big movements) to 10 (the smallest).
inline constexpr int kMinSensitivity = 1;
inline constexpr int kMaxSensitivity = 10;
inline constexpr int kDefaultSensitivity = 5;

// Finds what moved in a camera's picture. It works on a small grey copy
// (about 160 pixels wide, each pixel the mean of a few of the frame's) against
// a background that follows slow changes (daylight, a parked car) within
// seconds. A change of the whole picture's brightness (a lamp, the camera's
// automatic exposure) is taken out before comparing, and a picture that
// changed almost everywhere at once is learned as the new background instead
// of being called motion. Cheap enough to run on every frame of every camera.
class MotionDetector {
public:
    explicit MotionDetector(int sensitivity = kDefaultSensitivity);

    // Looks at one frame's luma plane; `ignore` (frame pixels) is never
    // looked at (the time label). Returns the share of the picture that
    // changed, 0 to 1, or a negative number while it learns (the first
    // frames, a new size, the whole picture changed).
    double Look(const cv::Mat& luma, cv::Rect ignore = {});

    // Where the last look found change, in frame pixels (empty when nowhere):
    // faces are searched there only.
    cv::Rect ChangedArea() const { return m_changedArea; }

    // The share of the picture that has to change to count as motion.
    double Threshold() const { return m_areaThreshold; }
    static double AreaThreshold(int sensitivity);

private:
    void Shrink(const cv::Mat& luma);

    int m_pixelThreshold;
    double m_areaThreshold;
    std::vector<uint8_t> m_samples;  // one row of samples, its ends repeated
    cv::Mat m_rowSums;     // 16-bit, three neighbours across
    cv::Mat m_small;       // 8-bit, this frame
    cv::Mat m_background;  // 16-bit, 8.4 fixed point
    cv::Mat m_mask;        // 1 where pixels are looked at
    cv::Mat m_residual;    // what the background does not explain
    std::vector<uint8_t> m_columnsMoved;
    cv::Rect m_changedArea;
    cv::Size m_frameSize;
    cv::Rect m_ignore;
    int m_step = 1;
    int m_learning = 0;
    int m_counted = 0;     // pixels looked at
    int m_fitted = 0;      // of them, those in the rows the brightness fit reads
};
