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

void MotionDetector::Reset()
{
    m_frameSize = {};
    m_learning = 0;
}

void MotionDetector::Shrink(const cv::Mat& luma)
{
    const int width = luma.cols / m_step;
    const int height = luma.rows / m_step;
    m_small.create(height, width, CV_8UC1);
    if (m_step == 1) {
        luma(cv::Rect(0, 0, width, height)).copyTo(m_small);
    } else {
        // The mean of a 2 x 2 block at each sample: four reads a pixel keep
        // it cheap at 1080p and halve the sensor's noise.
        for (int row = 0; row < height; ++row) {
            const uint8_t* upper = luma.ptr(row * m_step);
            const uint8_t* lower = luma.ptr(row * m_step + 1);
            uint8_t* out = m_small.ptr(row);
            for (int column = 0, x = 0; column < width; ++column, x += m_step) {
                out[column] = static_cast<uint8_t>((upper[x] + upper[x + 1] + lower[x] + lower[x + 1] + 2) >> 2);
            }
        }
    }
    cv::blur(m_small, m_small, cv::Size(3, 3));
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
    double sumB = 0, sumC = 0, sumBB = 0, sumBC = 0;
    for (int row = 0; row < rows; ++row) {
        const uint8_t* current = m_small.ptr(row);
        const uint16_t* background = m_background.ptr<uint16_t>(row);
        const uint8_t* mask = m_mask.ptr(row);
        int64_t b = 0, c = 0, bb = 0, bc = 0;
        for (int column = 0; column < columns; ++column) {
            if (mask[column] != 0) {
                const int back = background[column] >> 8;
                b += back;
                c += current[column];
                bb += back * back;
                bc += back * current[column];
            }
        }
        sumB += static_cast<double>(b);
        sumC += static_cast<double>(c);
        sumBB += static_cast<double>(bb);
        sumBC += static_cast<double>(bc);
    }
    const double n = m_counted;
    const double variance = sumBB / n - (sumB / n) * (sumB / n);
    double gain = 1.0;
    if (variance > 1.0) {
        gain = std::clamp((sumBC / n - (sumB / n) * (sumC / n)) / variance, 0.25, 4.0);
    }
    const double offset = sumC / n - gain * sumB / n;

    // What is left after that line, and its spread over the picture: a noisy
    // camera needs bigger differences before they mean anything.
    std::array<int, 256> histogram{};
    const int gainFixed = static_cast<int>(std::lround(gain * 256.0));
    const int offsetFixed = static_cast<int>(std::lround(offset * 65536.0));
    cv::Mat residual(m_small.size(), CV_8UC1);
    for (int row = 0; row < rows; ++row) {
        const uint8_t* current = m_small.ptr(row);
        const uint16_t* background = m_background.ptr<uint16_t>(row);
        const uint8_t* mask = m_mask.ptr(row);
        uint8_t* out = residual.ptr(row);
        for (int column = 0; column < columns; ++column) {
            // Both in 16.16: background (8.8) times gain (8.8), plus offset.
            const int64_t expected = static_cast<int64_t>(background[column]) * gainFixed + offsetFixed;
            const int64_t difference = (static_cast<int64_t>(current[column]) << 16) - expected;
            const int magnitude = static_cast<int>(std::min<int64_t>(std::llabs(difference) >> 16, 255));
            out[column] = mask[column] != 0 ? static_cast<uint8_t>(magnitude) : 0;
            histogram[static_cast<size_t>(out[column])] += mask[column];
        }
    }
    int median = 0;
    for (int seen = 0; median < 255 && (seen += histogram[static_cast<size_t>(median)]) * 2 < m_counted;) {
        ++median;
    }
    // The median of |noise| is about 0.67 of its standard deviation.
    const int threshold = std::max(m_pixelThreshold, static_cast<int>(std::lround(kNoiseFactor * 1.48 * median)));
    int changed = 0;
    for (int level = threshold + 1; level < 256; ++level) {
        changed += histogram[static_cast<size_t>(level)];
    }
    const double share = static_cast<double>(changed) / n;

    if (share > kWholePicture) {
        m_small.convertTo(m_background, CV_16UC1, 256.0);
        return -1;
    }
    for (int row = 0; row < rows; ++row) {
        const uint8_t* current = m_small.ptr(row);
        const uint8_t* difference = residual.ptr(row);
        uint16_t* background = m_background.ptr<uint16_t>(row);
        for (int column = 0; column < columns; ++column) {
            const int shift = difference[column] > threshold ? kFollowShiftChanged : kFollowShift;
            const int target = current[column] << 8;
            // Divided, not shifted: rounding toward zero keeps it from drifting down.
            background[column] = static_cast<uint16_t>(background[column] + (target - background[column]) / (1 << shift));
        }
    }
    return share;
}
