/*
 * Chooses the grid cells due for a face search: those that moved in two calls of Next in a row,
 * with their neighbours, less those searched recently. Next only proposes; the caller reports what
 * was really searched through Searched, which stamps those cells and starts a hold during which
 * Next returns nothing.
 */
#include "detect/FaceSearchPlan.h"

#include <algorithm>

CellSet FaceSearchPlan::Grown(const CellSet& cells)
{
    CellSet grown;
    for (int row = 0; row < kZoneRows; ++row) {
        for (int column = 0; column < kZoneColumns; ++column) {
            if (!cells[static_cast<size_t>(row * kZoneColumns + column)]) {
                continue;
            }
            for (int r = std::max(0, row - 1); r <= std::min(kZoneRows - 1, row + 1); ++r) {
                for (int c = std::max(0, column - 1); c <= std::min(kZoneColumns - 1, column + 1); ++c) {
                    // Written to a separate set, so added neighbours do not grow in turn.
                    grown.set(static_cast<size_t>(r * kZoneColumns + c));
                }
            }
        }
    }
    return grown;
}

CellSet FaceSearchPlan::Next(const CellSet& moved, int64_t nowMs)
{
    const CellSet lasting = Grown(moved & m_movedBefore);
    // Stored before the hold is checked, so the comparison stays with the call just before even
    // while searches are held.
    m_movedBefore = moved;
    CellSet due;
    // A clock set back ends the hold.
    if (nowMs >= m_heldFromMs && nowMs - m_heldFromMs < m_heldMs) {
        return due;
    }
    for (size_t cell = 0; cell < lasting.size(); ++cell) {
        // A clock set back counts as a long time.
        const bool lately = m_searched[cell] && nowMs >= m_searchedMs[cell] && nowMs - m_searchedMs[cell] < kSearchAgainMs;
        if (lasting[cell] && !lately) {
            due.set(cell);
        }
    }
    return due;
}

void FaceSearchPlan::Searched(const CellSet& cells, int64_t nowMs, double pictureShare)
{
    if (cells.none()) {
        return;
    }
    // A negative share means not given; the fraction of cells searched stands in. A quarter of the
    // picture holds for a quarter of kWholePictureHoldMs.
    const double share = pictureShare >= 0 ? std::min(pictureShare, 1.0)
                                           : static_cast<double>(cells.count()) / static_cast<double>(cells.size());
    m_heldFromMs = nowMs;
    m_heldMs = static_cast<int64_t>(share * kWholePictureHoldMs);
    for (size_t cell = 0; cell < cells.size(); ++cell) {
        if (cells[cell]) {
            m_searched[cell] = true;
            m_searchedMs[cell] = nowMs;
        }
    }
}
