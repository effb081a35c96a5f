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

QRect AnchorLayout::Place(const AnchorEntry& entry, const QRect& client)
{
    int left = client.x() + entry.leftOffset;
    int right = left + entry.width;
    if (entry.flags & ANCHOR_LEFT) {
        left = client.x() + entry.leftOffset;
        right = (entry.flags & ANCHOR_RIGHT) ? RightEdge(client) + entry.rightOffset : left + entry.width;
    } else if (entry.flags & ANCHOR_RIGHT) {
        right = RightEdge(client) + entry.rightOffset;
        left = right - entry.width;
    }

    int top = client.y() + entry.topOffset;
    int bottom = top + entry.height;
    if (entry.flags & ANCHOR_TOP) {
        top = client.y() + entry.topOffset;
        bottom = (entry.flags & ANCHOR_BOTTOM) ? BottomEdge(client) + entry.bottomOffset : top + entry.height;
    } else if (entry.flags & ANCHOR_BOTTOM) {
        bottom = BottomEdge(client) + entry.bottomOffset;
        top = bottom - entry.height;
    }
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
