#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

// The preview grid. Workers read the cell size for every frame while the
// window may change it on a resize; each field is read and written whole.
struct GridLayout {
    std::atomic<int32_t> rows{0};
    std::atomic<int32_t> cols{0};
    std::atomic<int32_t> cellWidth{0};
    std::atomic<int32_t> cellHeight{0};
};

extern GridLayout g_grid;

struct GridChoice {
    int rows = 1;
    int cols = 1;
    bool chosenAnew = false;  // the stored grid was unset or too small
};

// The grid for n cameras: the stored one when it has room for all of them,
// else from the table (1x1, 1x2, 2x2, 2x3, 3x3, 3x4, then k x k).
GridChoice ChooseGrid(int cameras, int storedRows, int storedCols);

// (extent + 2) / count - 2: cells 2 pixels apart filling the area; at least 1.
int CellExtent(int areaExtent, int count);

struct CellRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where cell `index` lies: row by row, `cols` to a row.
CellRect CellRectAt(int index, int cols, int cellWidth, int cellHeight);

// The size a frame of frameWidth x frameHeight is shown at in a cell: the
// whole cell, or with `keepAspect` the largest size of the frame's
// proportions that fits in it. At least 1 x 1.
std::pair<int, int> PictureSize(int frameWidth, int frameHeight, int cellWidth, int cellHeight, bool keepAspect);
