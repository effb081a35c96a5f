#pragma once

#include "detect/MotionZones.h"

#include <opencv2/core.hpp>

#include <array>
#include <bitset>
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
// of being called motion. Areas the user masked are never looked at; an area
// that keeps changing for most of a minute (a screen, a tree in wind nobody
// masked) is left out until it has calmed down, so that it is not one endless
// event. Cheap enough to run on every frame of every camera.
class MotionDetector {
public:
    explicit MotionDetector(int sensitivity = kDefaultSensitivity);

    // The cells that never raise motion; taken at the next look.
    void SetZones(const ZoneMask& zones);

    // Looks at one frame's luma plane, taken at `timeMs` (any clock in ms;
    // negative: frames are taken as 1/10 s apart); `ignore` (frame pixels) is
    // never looked at (the time label). Returns the share of the picture that
    // changed, 0 to 1, or a negative number while it learns (the first
    // frames, a new size, the whole picture changed).
    double Look(const cv::Mat& luma, cv::Rect ignore = {}, int64_t timeMs = -1);

    // Whether the last look saw change in an area left out for changing all
    // the time: not motion, but a recording on motion keeps going for it,
    // since a lasting movement (someone busy in one spot) looks the same.
    bool BusyAreaChanged() const { return m_busyChanged; }
    // The cells left out for that now, and whether the last look changed them.
    ZoneMask BusyCells() const;
    bool BusyCellsChanged() const { return m_busyCellsChanged; }

    // Where the last look found change, in frame pixels (empty when nowhere):
    // faces are searched there only.
    cv::Rect ChangedArea() const { return m_changedArea; }
    // The cells of the zone grid where the last look found change (busy cells left out).
    std::bitset<kZoneColumns * kZoneRows> ChangedCells() const;

    // The share of the picture that has to change to count as motion.
    double Threshold() const { return m_areaThreshold; }
    static double AreaThreshold(int sensitivity);

private:
    static constexpr int kCells = kZoneColumns * kZoneRows;

    void Shrink(const cv::Mat& luma);
    void BuildMask(const cv::Mat& luma, cv::Rect ignore);
    // Follows how often each cell changes; true when the set of busy cells changed.
    bool FollowBusyCells(int64_t timeMs);

    int m_pixelThreshold;
    double m_areaThreshold;
    std::vector<uint8_t> m_samples;  // one row of samples, its ends repeated
    cv::Mat m_rowSums;     // 16-bit, three neighbours across
    cv::Mat m_small;       // 8-bit, this frame
    cv::Mat m_background;  // 16-bit, 8.4 fixed point
    cv::Mat m_mask;        // 1 where pixels are looked at
    cv::Mat m_residual;    // what the background does not explain
    cv::Mat m_moved;       // 1 where this frame changed
    cv::Mat m_solid;       // of them, those beside another
    cv::Rect m_changedArea;
    cv::Size m_frameSize;
    cv::Rect m_ignore;
    int m_step = 1;
    int m_learning = 0;
    int m_counted = 0;     // pixels looked at
    int m_fitted = 0;      // of them, those in the rows the brightness fit reads

    ZoneMask m_zones;
    bool m_zonesChanged = false;
    // The grid cell of each small pixel's column and row.
    std::vector<uint8_t> m_cellColumn;
    std::vector<uint8_t> m_cellRow;
    std::array<int, kCells> m_cellPixels{};    // small pixels looked at in each cell
    std::array<int, kCells> m_cellChanged{};   // of them, changed in this frame
    std::array<int64_t, kCells> m_cellLastChangedMs{};
    std::array<float, kCells> m_cellActivity{};  // share of recent time the cell was changing
    std::array<bool, kCells> m_cellBusy{};
    bool m_busyChanged = false;
    bool m_busyCellsChanged = false;
    int64_t m_lastLookMs = 0;
    int64_t m_looks = 0;
};
