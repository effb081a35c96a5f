#include "ui/AnchorLayout.h"

#include <algorithm>

namespace {

// Qt's QRect::right() is inclusive; edges here are exclusive as in the layout's own arithmetic.
int RightEdge(const QRect& rect) { return rect.x() + rect.width(); }
int BottomEdge(const QRect& rect) { return rect.y() + rect.height(); }

}  // namespace

void AnchorLayout::Add(QWidget* window, int flags)
{
    if (window == nullptr || owner_.isNull()) {
        return;
    }
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [window](const AnchorEntry& entry) { return entry.window == window; }),
                  entries.end());

    const QRect client = owner_->rect();
    // Children are placed in the owner's client coordinates; map in case the
    // widget is a grandchild.
    const QRect child(window->mapTo(owner_.data(), QPoint(0, 0)), window->size());

    AnchorEntry entry;
    entry.leftOffset = child.x() - client.x();
    entry.topOffset = child.y() - client.y();
    entry.rightOffset = RightEdge(child) - RightEdge(client);
    entry.bottomOffset = BottomEdge(child) - BottomEdge(client);
    entry.width = child.width();
    entry.height = child.height();
    entry.window = window;
    entry.flags = flags;
    entries.push_back(entry);
}

namespace {

// One axis of an entry: [start, end) inside [clientStart, clientEnd).
std::pair<int, int> PlaceAxis(bool anchorStart, bool anchorEnd, int clientStart, int clientEnd, int startOffset,
                              int endOffset, int size)
{
    if (anchorStart) {
        const int start = clientStart + startOffset;
        return {start, anchorEnd ? clientEnd + endOffset : start + size};
    }
    if (anchorEnd) {
        const int end = clientEnd + endOffset;
        return {end - size, end};
    }
    // Neither edge: keep the place and size it was registered with.
    return {clientStart + startOffset, clientStart + startOffset + size};
}

}  // namespace

QRect AnchorLayout::Place(const AnchorEntry& entry, const QRect& client)
{
    const auto [left, right] = PlaceAxis(entry.flags & ANCHOR_LEFT, entry.flags & ANCHOR_RIGHT, client.x(),
                                         RightEdge(client), entry.leftOffset, entry.rightOffset, entry.width);
    const auto [top, bottom] = PlaceAxis(entry.flags & ANCHOR_TOP, entry.flags & ANCHOR_BOTTOM, client.y(),
                                         BottomEdge(client), entry.topOffset, entry.bottomOffset, entry.height);
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

void AnchorLayout::Relayout()
{
    if (owner_.isNull()) {
        return;
    }
    const QRect client = owner_->rect();
    for (const AnchorEntry& entry : entries) {
        if (entry.window.isNull()) {
            continue;
        }
        entry.window->setGeometry(Place(entry, client));
        entry.window->update();
    }
}
