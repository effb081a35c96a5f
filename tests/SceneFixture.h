#pragma once
// Pictures of a room that someone walks through, for the motion tests.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

// A room as a camera sees it: shapes and texture, grey levels 40 to 200.
inline cv::Mat Room(cv::Size size)
{
    cv::Mat noise(size, CV_8UC1);
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat room;
    cv::GaussianBlur(noise, room, cv::Size(0, 0), size.width / 160.0);
    cv::normalize(room, room, 40, 200, cv::NORM_MINMAX);
    for (int i = 0; i < 6; ++i) {
        const cv::Rect shape(rng.uniform(0, size.width * 3 / 4), rng.uniform(0, size.height * 3 / 4),
                             rng.uniform(size.width / 12, size.width / 4), rng.uniform(size.height / 12, size.height / 4));
        cv::rectangle(room, shape, cv::Scalar(rng.uniform(50, 190)), cv::FILLED);
    }
    return room;
}

// Someone crossing the picture from `from` to `to` seconds, as a dark figure
// a share of the picture high.
struct Walker {
    double from;
    double to;
    double heightShare = 0.25;
};

inline void DrawWalker(cv::Mat& luma, const Walker& walker, double t)
{
    if (t < walker.from || t >= walker.to) {
        return;
    }
    const int height = static_cast<int>(luma.rows * walker.heightShare);
    const int width = std::max(4, height / 2);
    const double progress = (t - walker.from) / (walker.to - walker.from);
    const int x = static_cast<int>(progress * (luma.cols - width));
    cv::rectangle(luma, cv::Rect(x, luma.rows / 2 - height / 2, width, height), cv::Scalar(20), cv::FILLED);
}


// A ball about 40 pixels across at `level`, moving as the GStreamer test
// source's ball does (a figure of eight over the whole picture, about 150
// pixels a second at 640 x 480), shown from `from` to `to` seconds.
struct Ball {
    double from;
    double to;
    int level = 255;
    int diameter = 40;
};

inline void DrawBall(cv::Mat& luma, const Ball& ball, double t)
{
    if (t < ball.from || t >= ball.to) {
        return;
    }
    constexpr double kPi = 3.14159265358979;
    const int radius = ball.diameter / 2;
    const double phase = 2 * kPi * t / 8.0;
    const int x = radius + static_cast<int>((0.5 + 0.5 * std::sin(phase)) * (luma.cols - 2 * radius));
    const int y = radius + static_cast<int>((0.5 + 0.5 * std::sin(phase * 1.41421356)) * (luma.rows - 2 * radius));
    cv::circle(luma, cv::Point(x, y), radius, cv::Scalar(ball.level), cv::FILLED, cv::LINE_AA);
}

// A screen showing something new every frame in `area`: a random level with
// a random block on it, as a television or a monitor in the picture does.
inline void DrawFlicker(cv::Mat& luma, cv::Rect area, cv::RNG& rng)
{
    cv::rectangle(luma, area, cv::Scalar(rng.uniform(30, 230)), cv::FILLED);
    const cv::Rect block(area.x + rng.uniform(0, area.width / 2), area.y + rng.uniform(0, area.height / 2),
                         area.width / 3, area.height / 3);
    cv::rectangle(luma, block & area, cv::Scalar(rng.uniform(0, 256)), cv::FILLED);
}
