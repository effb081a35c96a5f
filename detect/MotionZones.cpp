/*
 * Stores the masked cells as one 16-bit word per grid row, bit c standing for column c, and turns
 * them into pixel rectangles or text and back. The words hold no pixel sizes: a picture's size
 * comes in with each call that needs one.
 */
#include "detect/MotionZones.h"

#include <algorithm>
#include <bit>
#include <cstdio>

bool ZoneMask::Masked(int column, int row) const
{
    // A cell off the grid counts as not masked, and SetMasked ignores it, so the shifts stay
    // within 0 to 15.
    if (column < 0 || column >= kZoneColumns || row < 0 || row >= kZoneRows) {
        return false;
    }
    return ((m_rows[static_cast<size_t>(row)] >> column) & 1) != 0;
}

void ZoneMask::SetMasked(int column, int row, bool masked)
{
    if (column < 0 || column >= kZoneColumns || row < 0 || row >= kZoneRows) {
        return;
    }
    const auto bit = static_cast<uint16_t>(1u << column);
    uint16_t& bits = m_rows[static_cast<size_t>(row)];
    bits = masked ? static_cast<uint16_t>(bits | bit) : static_cast<uint16_t>(bits & ~bit);
}

bool ZoneMask::Empty() const
{
    return MaskedCount() == 0;
}

int ZoneMask::MaskedCount() const
{
    int count = 0;
    for (const uint16_t bits : m_rows) {
        count += std::popcount(bits);
    }
    return count;
}

cv::Rect ZoneMask::CellRect(cv::Size size, int column, int row)
{
    // Neighbours compute their shared edge with the same rounding, so they meet without a gap, and
    // the last cell ends at the picture's edge. At width 100, column 2 spans 12 to 18 and column 3
    // spans 18 to 25.
    const int left = column * size.width / kZoneColumns;
    const int right = (column + 1) * size.width / kZoneColumns;
    const int top = row * size.height / kZoneRows;
    const int bottom = (row + 1) * size.height / kZoneRows;
    return {left, top, right - left, bottom - top};
}

cv::Point ZoneMask::CellAt(cv::Size size, cv::Point point)
{
    if (size.width <= 0 || size.height <= 0) {
        return {0, 0};
    }
    // The product is taken in 64 bits so that a large coordinate cannot overflow; x equal to the
    // width gives 16 and is clamped to 15.
    const int column = static_cast<int>(static_cast<int64_t>(point.x) * kZoneColumns / size.width);
    const int row = static_cast<int>(static_cast<int64_t>(point.y) * kZoneRows / size.height);
    return {std::clamp(column, 0, kZoneColumns - 1), std::clamp(row, 0, kZoneRows - 1)};
}

std::vector<cv::Rect> ZoneMask::MaskedRects(cv::Size size) const
{
    std::vector<cv::Rect> rects;
    for (int row = 0; row < kZoneRows; ++row) {
        for (int column = 0; column < kZoneColumns; ++column) {
            if (Masked(column, row)) {
                rects.push_back(CellRect(size, column, row));
            }
        }
    }
    return rects;
}

std::string ZoneMask::ToText() const
{
    if (Empty()) {
        return {};
    }
    std::string text;
    for (const uint16_t bits : m_rows) {
        char digits[5];
        // Columns 0 and 4 masked make 0x0011, written "0011"; the leading zeros keep the fixed
        // width that FromText relies on.
        std::snprintf(digits, sizeof(digits), "%04x", bits);
        text += digits;
    }
    return text;
}

std::optional<ZoneMask> ZoneMask::FromText(const std::string& text)
{
    ZoneMask mask;
    // Empty text is a valid mask with nothing set, unlike the nullopt returned for a wrong length
    // or a bad digit.
    if (text.empty()) {
        return mask;
    }
    if (text.size() != static_cast<size_t>(kZoneRows) * 4) {
        return std::nullopt;
    }
    for (int row = 0; row < kZoneRows; ++row) {
        unsigned bits = 0;
        for (int digit = 0; digit < 4; ++digit) {
            const char c = text[static_cast<size_t>(row * 4 + digit)];
            int value = -1;
            if (c >= '0' && c <= '9') {
                value = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                value = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                value = c - 'A' + 10;
            }
            if (value < 0) {
                return std::nullopt;
            }
            bits = bits * 16 + static_cast<unsigned>(value);
        }
        mask.m_rows[static_cast<size_t>(row)] = static_cast<uint16_t>(bits);
    }
    return mask;
}
