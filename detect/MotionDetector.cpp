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
// A pixel changed when it differs by more than this many times the picture's
// own noise, whatever the sensitivity says.
constexpr double kNoiseFactor = 4.0;

constexpr std::array<double, kMaxSensitivity> kAreaShare{0.08, 0.05, 0.035, 0.025, 0.015,
                                                         0.01, 0.006, 0.004, 0.0025, 0.0015};
constexpr std::array<int, kMaxSensitivity> kPixelLevels{32, 28, 25, 22, 19, 17, 15, 13, 11, 10};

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

double MotionDetector::Look(const cv::Mat& luma, cv::Rect ignore)
{
    if (luma.empty() || luma.type() != CV_8UC1 || luma.cols < 4 || luma.rows < 4) {
        return -1;
    }
    if (luma.size() != m_frameSize || ignore != m_ignore) {
        m_frameSize = luma.size();
        m_ignore = ignore;
        m_step = std::max(1, (luma.cols + kSmallWidth / 2) / kSmallWidth);
        Shrink(luma);
        m_mask = cv::Mat(m_small.size(), CV_8UC1, cv::Scalar(1));
        if (ignore.area() > 0) {
            // One small pixel around it as well: the blur spreads the label.
            const cv::Rect area(ignore.x / m_step - 1, ignore.y / m_step - 1, ignore.width / m_step + 3,
                                ignore.height / m_step + 3);
            m_mask(area & cv::Rect(cv::Point(), m_mask.size())).setTo(0);
        }
        m_counted = cv::countNonZero(m_mask);
        m_fitted = 0;
        for (int row = 0; row < m_mask.rows; row += 2) {
            m_fitted += cv::countNonZero(m_mask.row(row));
        }
        m_learning = 0;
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

    // Count what changed while the background follows the picture.
    int changed = 0;
    int firstRow = -1;
    int lastRow = -1;
    m_columnsMoved.assign(static_cast<size_t>(columns), 0);
    // Plain pointers that alias nothing, so that the loop below runs on vectors.
    uint8_t* __restrict columnsMoved = m_columnsMoved.data();
    for (int row = 0; row < rows; ++row) {
        const int changedBefore = changed;
        const uint8_t* __restrict current = m_small.ptr(row);
        const uint8_t* __restrict difference = m_residual.ptr(row);
        uint16_t* __restrict background = m_background.ptr<uint16_t>(row);
        for (int column = 0; column < columns; ++column) {
            const int moved = difference[column] > threshold ? 1 : 0;
            changed += moved;
            columnsMoved[column] |= static_cast<uint8_t>(moved);
            const int step = (static_cast<int>(current[column]) << 8) - background[column];
            // Divided, not shifted: rounding toward zero keeps it from drifting down.
            const int slow = step / (1 << kFollowShiftChanged);
            const int fast = step / (1 << kFollowShift);
            background[column] = static_cast<uint16_t>(background[column] + (moved ? slow : fast));
        }
        if (changed > changedBefore) {
            firstRow = firstRow < 0 ? row : firstRow;
            lastRow = row;
        }
    }
    m_changedArea = {};
    if (firstRow >= 0) {
        const auto first = std::find(m_columnsMoved.begin(), m_columnsMoved.end(), 1);
        const auto last = std::find(m_columnsMoved.rbegin(), m_columnsMoved.rend(), 1);
        const int left = static_cast<int>(first - m_columnsMoved.begin());
        const int right = columns - 1 - static_cast<int>(last - m_columnsMoved.rbegin());
        m_changedArea = cv::Rect(left * m_step, firstRow * m_step, (right - left + 1) * m_step,
                                 (lastRow - firstRow + 1) * m_step);
    }
    const double share = static_cast<double>(changed) / m_counted;
    if (share > kWholePicture) {
        m_small.convertTo(m_background, CV_16UC1, 256.0);
        return -1;
    }
    return share;
}
