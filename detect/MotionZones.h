#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The grid a camera's picture is divided into for its zones.
inline constexpr int kZoneColumns = 16;
inline constexpr int kZoneRows = 12;

// Which cells of a camera's picture never raise motion (a screen, a tree, the
// street beyond a window). Cells split the picture evenly whatever its size,
// so a mask painted at one capture size still covers the same areas at another.
class ZoneMask {
public:
    bool Masked(int column, int row) const;
    void SetMasked(int column, int row, bool masked);
    bool Empty() const;
    int MaskedCount() const;

    // A cell's rectangle in a picture of `size`.
    static cv::Rect CellRect(cv::Size size, int column, int row);
    // The cell under a point of a picture of `size` (clamped into the grid).
    static cv::Point CellAt(cv::Size size, cv::Point point);
    // The masked cells' rectangles in a picture of `size`.
    std::vector<cv::Rect> MaskedRects(cv::Size size) const;

    // Stored as one row of four hex digits per grid row, top first, bit c
    // for column c ("" when nothing is masked). Anything else reads as nothing.
    std::string ToText() const;
    static std::optional<ZoneMask> FromText(const std::string& text);

    bool operator==(const ZoneMask&) const = default;

private:
    std::array<uint16_t, kZoneRows> m_rows{};
};
