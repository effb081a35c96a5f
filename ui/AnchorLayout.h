#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

enum AnchorFlags {
    ANCHOR_LEFT = 1,
    ANCHOR_TOP = 2,
    ANCHOR_RIGHT = 4,
    ANCHOR_BOTTOM = 8,
};

struct AnchorEntry {
    int leftOffset = 0;
    int topOffset = 0;
    int rightOffset = 0;   // child's right minus the client area's right (0 or negative)
    int bottomOffset = 0;  // child's bottom minus the client area's bottom (0 or negative)
    int width = 0;
    int height = 0;
    QPointer<QWidget> window;
    int flags = 0;
};

// Keeps child widgets at fixed distances from chosen edges of their owner
// while the owner is resized. Offsets are measured when a child is added.
class AnchorLayout {
public:
    void SetOwner(QWidget* owner) { owner_ = owner; }

    void Add(QWidget* window, int flags);
    void Relayout();

    const std::vector<AnchorEntry>& Entries() const { return entries; }

    // The rectangle an entry gets inside the client rectangle `client`.
    static QRect Place(const AnchorEntry& entry, const QRect& client);

private:
    QPointer<QWidget> owner_;
    std::vector<AnchorEntry> entries;
};
