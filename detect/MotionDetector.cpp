#include "detect/MotionDetector.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr int kSmallWidth = 160;
// Frames taken as they are before anything is compared.
constexpr int kLearningFrames = 2;
// Beyond this share the whole view changed (camera moved, lights, a cloth
// over the lens): learned, not reported.
constexpr double kWholePicture = 0.6;
// Background speed, as a shift: unchanged pixels follow within ~32 frames,
// changed ones within ~256, so a passer-by is not learned while a parked car is.
constexpr int kFollowShift = 5;
constexpr int kFollowShiftChanged = 8;
// Those speeds are per look at about eight looks a second or more. Looks
// further apart (a sub-stream looked at once per key frame while nothing
// moves) follow as far as the looks that would have come between them, so
// that the background keeps to the same time scale: a slow change of light
// is learnt, not taken for motion, whatever the looks' pace.
constexpr int64_t kUsualLookMs = 125;
constexpr int kMostLooksMade = 16;
// A pixel changed when it differs by more than this many times the picture's
// own noise, whatever the sensitivity says.
constexpr double kNoiseFactor = 4.0;

// The default (5) counts 0.2 % of the picture: a ball 40 pixels across in a
// 640 x 480 picture, someone far from the camera, changes twice that.
constexpr std::array<double, kMaxSensitivity> kAreaShare{0.03, 0.015, 0.008, 0.004, 0.002,
                                                         0.0016, 0.0013, 0.001, 0.0008, 0.0006};
constexpr std::array<int, kMaxSensitivity> kPixelLevels{32, 28, 25, 22, 19, 17, 15, 13, 11, 10};
// A cell counts as changing while it changed within this long.
constexpr int64_t kCellChangingMs = 1000;
// How fast a cell's activity follows: it is busy once it was changing for
// most of about a minute, and looked at again after about twenty quiet seconds.
constexpr double kActivityFollowMs = 20000;
constexpr float kBusyFrom = 0.9f;
constexpr float kBusyUntil = 0.35f;
// A cell changed in a frame when this share of its pixels did.
constexpr int kCellChangedShare = 20;  // 1/20
constexpr int64_t kAssumedFrameMs = 100;

int Level(int sensitivity)
{
    return std::clamp(sensitivity, kMinSensitivity, kMaxSensitivity) - 1;
}

}  // namespace

double MotionDetector::AreaThreshold(int sensitivity)
{
    return kAreaShare[static_cast<size_t>(Level(sensitivity))];
}

MotionDetector::MotionDetector(int sensitivity)
    : m_pixelThreshold(kPixelLevels[static_cast<size_t>(Level(sensitivity))]),
      m_areaThreshold(AreaThreshold(sensitivity))
{
}

void MotionDetector::Shrink(const cv::Mat& luma)
{
    const int width = luma.cols / m_step;
    const int height = luma.rows / m_step;
    // One pixel of each block, summed with its neighbours across each row:
    // the 3 x 3 mean that follows quiets the sensor's noise at a fraction of
    // a full reduction's cost. Edges repeat their last pixel.
    m_rowSums.create(height, width, CV_16UC1);
    m_samples.resize(static_cast<size_t>(width) + 2);
    uint8_t* samples = m_samples.data();
    for (int row = 0; row < height; ++row) {
        const uint8_t* in = luma.ptr(row * m_step + m_step / 2) + m_step / 2;
        for (int column = 0; column < width; ++column) {
            samples[column + 1] = in[column * m_step];
        }
        samples[0] = samples[1];
        samples[width + 1] = samples[width];
        uint16_t* sums = m_rowSums.ptr<uint16_t>(row);
        for (int column = 0; column < width; ++column) {
            sums[column] = static_cast<uint16_t>(samples[column] + samples[column + 1] + samples[column + 2]);
        }
    }
    m_small.create(height, width, CV_8UC1);
    for (int row = 0; row < height; ++row) {
        const uint16_t* above = m_rowSums.ptr<uint16_t>(row > 0 ? row - 1 : 0);
        const uint16_t* here = m_rowSums.ptr<uint16_t>(row);
        const uint16_t* below = m_rowSums.ptr<uint16_t>(row + 1 < height ? row + 1 : row);
        uint8_t* out = m_small.ptr(row);
        for (int column = 0; column < width; ++column) {
            // A ninth, as a multiply: 7282 / 65536.
            const uint32_t sum = static_cast<uint32_t>(above[column]) + here[column] + below[column];
            out[column] = static_cast<uint8_t>((sum * 7282u + 32768u) >> 16);
        }
    }
}

void MotionDetector::SetZones(const ZoneMask& zones)
{
    if (zones != m_zones) {
        m_zones = zones;
        m_zonesChanged = true;
    }
}

ZoneMask MotionDetector::BusyCells() const
{
    ZoneMask busy;
    for (int cell = 0; cell < kCells; ++cell) {
        busy.SetMasked(cell % kZoneColumns, cell / kZoneColumns, m_cellBusy[static_cast<size_t>(cell)]);
    }
    return busy;
}

void MotionDetector::BuildMask(const cv::Mat& luma, cv::Rect ignore)
{
    m_mask = cv::Mat(m_small.size(), CV_8UC1, cv::Scalar(1));
    const cv::Rect whole(cv::Point(), m_mask.size());
    // One small pixel around each area as well: the blur spreads what is in it.
    const auto leaveOut = [&](const cv::Rect& area) {
        const int left = area.x / m_step - 1;
        const int top = area.y / m_step - 1;
        const int right = (area.x + area.width + m_step - 1) / m_step + 1;
        const int bottom = (area.y + area.height + m_step - 1) / m_step + 1;
        m_mask(cv::Rect(left, top, right - left, bottom - top) & whole).setTo(0);
    };
    if (ignore.area() > 0) {
        leaveOut(ignore);
    }
    for (const cv::Rect& cell : m_zones.MaskedRects(luma.size())) {
        leaveOut(cell);
    }
    m_counted = cv::countNonZero(m_mask);
    m_fitted = 0;
    for (int row = 0; row < m_mask.rows; row += 2) {
        m_fitted += cv::countNonZero(m_mask.row(row));
    }
    m_cellColumn.resize(static_cast<size_t>(m_small.cols));
    m_cellRow.resize(static_cast<size_t>(m_small.rows));
    for (int column = 0; column < m_small.cols; ++column) {
        m_cellColumn[static_cast<size_t>(column)] =
            static_cast<uint8_t>(ZoneMask::CellAt(luma.size(), {column * m_step + m_step / 2, 0}).x);
    }
    for (int row = 0; row < m_small.rows; ++row) {
        m_cellRow[static_cast<size_t>(row)] =
            static_cast<uint8_t>(ZoneMask::CellAt(luma.size(), {0, row * m_step + m_step / 2}).y);
    }
    m_cellPixels.fill(0);
    for (int row = 0; row < m_mask.rows; ++row) {
        const uint8_t* mask = m_mask.ptr(row);
        const int rowCell = m_cellRow[static_cast<size_t>(row)] * kZoneColumns;
        for (int column = 0; column < m_mask.cols; ++column) {
            m_cellPixels[static_cast<size_t>(rowCell + m_cellColumn[static_cast<size_t>(column)])] += mask[column];
        }
    }
    m_cellActivity.fill(0);
    m_cellBusy.fill(false);
    m_cellLastChangedMs.fill(0);
    m_looks = 0;
}

bool MotionDetector::FollowBusyCells(int64_t timeMs)
{
    const double elapsed = m_looks++ == 0 ? 0.0 : static_cast<double>(std::max<int64_t>(0, timeMs - m_lastLookMs));
    m_lastLookMs = timeMs;
    const float follow = static_cast<float>(std::min(1.0, elapsed / kActivityFollowMs));
    bool changed = false;
    for (size_t cell = 0; cell < static_cast<size_t>(kCells); ++cell) {
        const int pixels = m_cellPixels[cell];
        if (pixels == 0) {
            continue;
        }
        if (m_cellChanged[cell] * kCellChangedShare >= pixels && m_cellChanged[cell] >= 2) {
            m_cellLastChangedMs[cell] = timeMs;
        }
        const bool changing = m_cellLastChangedMs[cell] != 0 && timeMs - m_cellLastChangedMs[cell] < kCellChangingMs;
        m_cellActivity[cell] += ((changing ? 1.0f : 0.0f) - m_cellActivity[cell]) * follow;
        const bool busy = m_cellBusy[cell] ? m_cellActivity[cell] > kBusyUntil : m_cellActivity[cell] >= kBusyFrom;
        changed = changed || busy != m_cellBusy[cell];
        m_cellBusy[cell] = busy;
    }
    return changed;
}

double MotionDetector::Look(const cv::Mat& luma, cv::Rect ignore, int64_t timeMs)
{
    if (luma.empty() || luma.type() != CV_8UC1 || luma.cols < 4 || luma.rows < 4) {
        return -1;
    }
    if (timeMs < 0) {
        timeMs = (m_looks + 1) * kAssumedFrameMs;
    }
    m_busyChanged = false;
    m_busyCellsChanged = false;
    if (luma.size() != m_frameSize || ignore != m_ignore || m_zonesChanged) {
        const bool newSize = luma.size() != m_frameSize;
        m_frameSize = luma.size();
        m_ignore = ignore;
        m_zonesChanged = false;
        m_step = std::max(1, (luma.cols + kSmallWidth / 2) / kSmallWidth);
        Shrink(luma);
        BuildMask(luma, ignore);
        if (newSize) {
            m_learning = 0;
        }
    } else {
        Shrink(luma);
    }
    if (m_counted == 0) {
        return -1;
    }
    if (m_learning < kLearningFrames) {
        m_small.convertTo(m_background, CV_16UC1, 256.0);
        ++m_learning;
        return -1;
    }

    // The picture as a straight function of the background: a lamp or the
    // exposure moves every pixel along such a line, something that moved does not.
    const int rows = m_small.rows;
    const int columns = m_small.cols;
    // Every other row is plenty for two numbers.
    double sumB = 0, sumC = 0, sumBB = 0, sumBC = 0;
    for (int row = 0; row < rows; row += 2) {
        const uint8_t* current = m_small.ptr(row);
        const uint16_t* background = m_background.ptr<uint16_t>(row);
        const uint8_t* mask = m_mask.ptr(row);
        // A row's sums fit 32 bits; masked pixels count as 0, without a branch.
        uint32_t b = 0, c = 0, bb = 0, bc = 0;
        for (int column = 0; column < columns; ++column) {
            const uint32_t back = static_cast<uint32_t>(background[column] >> 8) * mask[column];
            const uint32_t now = static_cast<uint32_t>(current[column]) * mask[column];
            b += back;
            c += now;
            bb += back * back;
            bc += back * now;
        }
        sumB += b;
        sumC += c;
        sumBB += bb;
        sumBC += bc;
    }
    const double f = std::max(1, m_fitted);
    const double variance = sumBB / f - (sumB / f) * (sumB / f);
    double gain = 1.0;
    if (variance > 1.0) {
        gain = std::clamp((sumBC / f - (sumB / f) * (sumC / f)) / variance, 0.25, 4.0);
    }
    const double offset = sumC / f - gain * sumB / f;

    // What is left after that line. Its spread, from every other pixel of
    // every other row, says how noisy the camera is: a noisy one needs bigger
    // differences before they mean anything.
    const int32_t gainFixed = static_cast<int32_t>(std::lround(gain * 256.0));                    // 8.8
    const int32_t offsetFixed = static_cast<int32_t>(std::lround(std::clamp(offset, -255.0, 255.0) * 65536.0));  // 16.16
    m_residual.create(m_small.size(), CV_8UC1);
    std::array<int, 256> histogram{};
    int sampled = 0;
    for (int row = 0; row < rows; ++row) {
        const uint8_t* current = m_small.ptr(row);
        const uint16_t* background = m_background.ptr<uint16_t>(row);
        const uint8_t* mask = m_mask.ptr(row);
        uint8_t* out = m_residual.ptr(row);
        for (int column = 0; column < columns; ++column) {
            const int32_t expected = static_cast<int32_t>(background[column]) * gainFixed + offsetFixed;
            const int32_t difference = (static_cast<int32_t>(current[column]) << 16) - expected;
            const int32_t magnitude = std::min((difference < 0 ? -difference : difference) >> 16, 255);
            out[column] = static_cast<uint8_t>(magnitude * mask[column]);
        }
        if ((row & 1) == 0) {
            for (int column = 0; column < columns; column += 2) {
                histogram[out[column]] += mask[column];
                sampled += mask[column];
            }
        }
    }
    int median = 0;
    for (int seen = 0; median < 255 && (seen += histogram[static_cast<size_t>(median)]) * 2 < sampled;) {
        ++median;
    }
    // The median of |noise| is about 0.67 of its standard deviation.
    const int threshold = std::max(m_pixelThreshold, static_cast<int>(std::lround(kNoiseFactor * 1.48 * median)));
    // How far the background moves toward the picture, as a share of 65536: 1/32 (1/256 where it
    // changed) for one look, 1 - (1 - 1/32)^n for a look that stands for n.
    const int64_t sinceLast = m_looks == 0 ? 0 : timeMs - m_lastLookMs;
    const int looksMade = static_cast<int>(std::clamp<int64_t>(sinceLast / kUsualLookMs, 1, kMostLooksMade));
    const int fastShare =
        static_cast<int>(std::lround(65536.0 * (1.0 - std::pow(1.0 - 1.0 / (1 << kFollowShift), looksMade))));
    const int slowShare =
        static_cast<int>(std::lround(65536.0 * (1.0 - std::pow(1.0 - 1.0 / (1 << kFollowShiftChanged), looksMade))));

    // Mark what changed while the background follows the picture.
    m_moved.create(m_small.size(), CV_8UC1);
    int changedAnywhere = 0;
    for (int row = 0; row < rows; ++row) {
        // Plain pointers that alias nothing, so that the loop below runs on vectors.
        const uint8_t* __restrict current = m_small.ptr(row);
        const uint8_t* __restrict difference = m_residual.ptr(row);
        uint16_t* __restrict background = m_background.ptr<uint16_t>(row);
        uint8_t* __restrict moved = m_moved.ptr(row);
        for (int column = 0; column < columns; ++column) {
            const int isMoved = difference[column] > threshold ? 1 : 0;
            moved[column] = static_cast<uint8_t>(isMoved);
            changedAnywhere += isMoved;
            const int step = (static_cast<int>(current[column]) << 8) - background[column];
            // Divided, not shifted: rounding toward zero keeps it from drifting down.
            const int slow = step * slowShare / 65536;
            const int fast = step * fastShare / 65536;
            background[column] = static_cast<uint16_t>(background[column] + (isMoved ? slow : fast));
        }
    }
    if (static_cast<double>(changedAnywhere) / m_counted > kWholePicture) {
        m_small.convertTo(m_background, CV_16UC1, 256.0);
        m_changedArea = {};
        return -1;
    }

    // Change per cell, of pixels that changed beside a neighbour that did
    // too: sensor noise comes in single pixels, anything that moved is
    // larger. What changed in busy cells is not counted.
    m_cellChanged.fill(0);
    if (changedAnywhere > 0) {
        m_solid.create(m_small.size(), CV_8UC1);
        for (int row = 0; row < rows; ++row) {
            const uint8_t* moved = m_moved.ptr(row);
            const uint8_t* above = m_moved.ptr(row > 0 ? row - 1 : row);
            const uint8_t* below = m_moved.ptr(row + 1 < rows ? row + 1 : row);
            uint8_t* solid = m_solid.ptr(row);
            int* cells = m_cellChanged.data() + m_cellRow[static_cast<size_t>(row)] * kZoneColumns;
            for (int column = 0; column < columns; ++column) {
                const int left = column > 0 ? moved[column - 1] : 0;
                const int right = column + 1 < columns ? moved[column + 1] : 0;
                const int beside = (row > 0 ? above[column] : 0) | (row + 1 < rows ? below[column] : 0) | left | right;
                solid[column] = static_cast<uint8_t>(moved[column] & beside);
                cells[m_cellColumn[static_cast<size_t>(column)]] += solid[column];
            }
        }
    }
    m_busyCellsChanged = FollowBusyCells(timeMs);
    int changed = 0;
    bool anyBusy = false;
    for (size_t cell = 0; cell < static_cast<size_t>(kCells); ++cell) {
        if (m_cellBusy[cell]) {
            anyBusy = true;
            m_busyChanged = m_busyChanged || m_cellChanged[cell] > 0;
        } else {
            changed += m_cellChanged[cell];
        }
    }

    m_changedArea = {};
    if (changed > 0) {
        int left = columns, right = -1, top = rows, bottom = -1;
        for (int row = 0; row < rows; ++row) {
            const uint8_t* moved = m_solid.ptr(row);
            const int rowCell = m_cellRow[static_cast<size_t>(row)] * kZoneColumns;
            for (int column = 0; column < columns; ++column) {
                if (moved[column] != 0 &&
                    !(anyBusy && m_cellBusy[static_cast<size_t>(rowCell + m_cellColumn[static_cast<size_t>(column)])])) {
                    left = std::min(left, column);
                    right = std::max(right, column);
                    top = std::min(top, row);
                    bottom = row;
                }
            }
        }
        m_changedArea = cv::Rect(left * m_step, top * m_step, (right - left + 1) * m_step, (bottom - top + 1) * m_step);
    }
    return static_cast<double>(changed) / m_counted;
}

std::bitset<kZoneColumns * kZoneRows> MotionDetector::ChangedCells() const
{
    std::bitset<kZoneColumns * kZoneRows> cells;
    if (m_changedArea.empty()) {
        return cells;
    }
    for (size_t cell = 0; cell < static_cast<size_t>(kCells); ++cell) {
        cells[cell] = m_cellChanged[cell] > 0 && !m_cellBusy[cell];
    }
    return cells;
}
