#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A boosted cascade of multi-block LBP stumps, as opencv-data ships its face
// models (lbpcascades/*.xml), searched at every scale by our own code on
// OpenCV's core and imgproc: OpenCV's module for it links its DNN, its
// protobuf and three other modules a recorder never uses.
class LbpCascade {
public:
    // False when the file is missing or is not a cascade of LBP stumps.
    bool Load(const std::string& path);
    bool Empty() const { return m_stages.empty(); }
    cv::Size WindowSize() const { return m_window; }

    // The objects in an 8-bit grey picture: windows from `leastSize` up, each
    // scale `scaleStep` times the last, accepted where `leastNeighbours`
    // windows or more agree, then merged. With `where` (8-bit, the picture's
    // size), only windows centred on a non-zero pixel of it are looked at.
    std::vector<cv::Rect> Find(const cv::Mat& grey, double scaleStep, int leastNeighbours, cv::Size leastSize,
                               const cv::Mat& where = {}) const;

private:
    struct Feature {
        cv::Rect blocks;  // the top-left block of the 3 x 3; the others follow it
    };
    struct Stump {
        int feature = 0;
        std::array<uint32_t, 8> codes{};  // the LBP codes that take the first leaf
        float leaves[2] = {0, 0};
    };
    struct Stage {
        float threshold = 0;
        int first = 0;  // into m_stumps
        int count = 0;
    };

    // How many stages the window at `origin` (an index into the integral
    // image) passes: all of them where the object is.
    size_t StagesPassed(const int* integral, const std::vector<std::array<int, 16>>& corners, int origin) const;

    cv::Size m_window;
    std::vector<Feature> m_features;
    std::vector<Stump> m_stumps;
    std::vector<Stage> m_stages;
};

// Merges windows that cover the same object: groups of rectangles alike
// within `eps` of their size, each group's mean kept where more than
// `leastNeighbours` windows made it, a small one inside a stronger one dropped.
std::vector<cv::Rect> GroupWindows(const std::vector<cv::Rect>& windows, int leastNeighbours, double eps);
