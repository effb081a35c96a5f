#include "engine/GridLayout.h"

#include <algorithm>
#include <cmath>

GridChoice ChooseGrid(int cameras, int storedRows, int storedCols)
{
    // A negative stored value would give an invisible grid; it counts as unset.
    if (storedRows > 0 && storedCols > 0 &&
        static_cast<long long>(storedRows) * storedCols >= static_cast<long long>(cameras)) {
        return {storedRows, storedCols, false};
    }
    GridChoice choice;
    choice.chosenAnew = true;
    if (cameras <= 1) {
        choice.rows = choice.cols = 1;
    } else if (cameras == 2) {
        choice.rows = 1;
        choice.cols = 2;
    } else if (cameras <= 4) {
        choice.rows = choice.cols = 2;
    } else if (cameras <= 6) {
        choice.rows = 2;
        choice.cols = 3;
    } else if (cameras <= 9) {
        choice.rows = choice.cols = 3;
    } else if (cameras <= 12) {
        choice.rows = 3;
        choice.cols = 4;
    } else {
        choice.rows = choice.cols = static_cast<int>(std::ceil(std::sqrt(static_cast<float>(cameras))));
    }
    return choice;
}

int CellExtent(int areaExtent, int count)
{
    // A preview too small for its grid still gives cells of one pixel, never
    // a negative size that the painter would choke on.
    return count > 0 ? std::max(1, (areaExtent + 2) / count - 2) : 0;
}

CellRect CellRectAt(int index, int cols, int cellWidth, int cellHeight)
{
    if (cols <= 0) {
        return {};
    }
    const int column = index % cols;
    const int row = index / cols;
    return {column * (cellWidth + 2), row * (cellHeight + 2), cellWidth, cellHeight};
}

std::pair<int, int> PictureSize(int frameWidth, int frameHeight, int cellWidth, int cellHeight, bool keepAspect)
{
    const int width = std::max(1, cellWidth);
    const int height = std::max(1, cellHeight);
    if (!keepAspect || frameWidth <= 0 || frameHeight <= 0) {
        return {width, height};
    }
    // Whichever side the frame fills decides the other, rounded to the nearest pixel.
    const int64_t heightAtWidth = (static_cast<int64_t>(width) * frameHeight * 2 + frameWidth) / (2 * frameWidth);
    if (heightAtWidth <= height) {
        return {width, static_cast<int>(std::max<int64_t>(1, heightAtWidth))};
    }
    const int64_t widthAtHeight = (static_cast<int64_t>(height) * frameWidth * 2 + frameHeight) / (2 * frameHeight);
    return {static_cast<int>(std::clamp<int64_t>(widthAtHeight, 1, width)), height};
}
