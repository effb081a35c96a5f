#pragma once

#include "detect/MotionZones.h"

#include <QImage>
#include <QWidget>

// The camera's picture with the zone grid over it: a press on a cell masks
// it (or clears it, when it was masked) and dragging does the same to every
// cell the mouse passes, so an area is painted in one stroke.
class ZoneEditor : public QWidget {
    Q_OBJECT

public:
    explicit ZoneEditor(QWidget* parent = nullptr);

    // The picture to paint on; a null image shows `placeholder` instead.
    void SetPicture(const QImage& picture, const QString& placeholder = {});
    void SetZones(const ZoneMask& zones);
    const ZoneMask& Zones() const { return m_zones; }
    // Where the picture is drawn, and the cell under a point of the widget (-1, -1 outside).
    QRect PictureRect() const;
    QPoint CellAt(QPoint point) const;

    QSize sizeHint() const override { return {480, 360}; }

signals:
    void changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void PaintCell(QPoint cell);

    QImage m_picture;
    QString m_placeholder;
    ZoneMask m_zones;
    bool m_painting = false;
    bool m_paintValue = true;
};
