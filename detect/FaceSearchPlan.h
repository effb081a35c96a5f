#pragma once

#include "detect/MotionZones.h"

#include <array>
#include <bitset>
#include <cstdint>

// The cells of the zone grid (16 x 12), row by row.
using CellSet = std::bitset<kZoneColumns * kZoneRows>;

// Where and when a camera's picture is searched for faces. A face comes with
// a person who moves, so only cells where motion lasts (this frame and the
// one before) are searched, with the cells around them (a head above a
// moving body). A place searched within the last two seconds is not searched
// again until then, unless something moves somewhere new: a person walking
// in is searched at once, a scene that keeps moving in the same places
// costs one search of each place every two seconds instead of two a second.
// A search also holds the next one for a time that grows with the part of
// the picture it covered: a person walking into a still scene is searched
// at once, a scene that moves everywhere costs about one search of the
// whole picture in kWholePictureHoldMs.
class FaceSearchPlan {
public:
    static constexpr int64_t kSearchAgainMs = 2000;
    static constexpr int64_t kWholePictureHoldMs = 1500;

    // The cells to search now, given the cells that moved in this frame;
    // none when nothing moves where it was not searched lately, or while
    // the last search holds the next.
    CellSet Next(const CellSet& moved, int64_t nowMs);
    // The search of those cells was taken (the face search had room for it);
    // `pictureShare` is the part of the picture it covers, from 0 to 1 (by
    // default the share of those cells).
    void Searched(const CellSet& cells, int64_t nowMs, double pictureShare = -1);

    // The cells around each cell of `cells`, and those cells.
    static CellSet Grown(const CellSet& cells);

private:
    CellSet m_movedBefore;
    std::array<int64_t, kZoneColumns * kZoneRows> m_searchedMs{};
    std::array<bool, kZoneColumns * kZoneRows> m_searched{};
    int64_t m_heldFromMs = 0;
    int64_t m_heldMs = 0;
};
