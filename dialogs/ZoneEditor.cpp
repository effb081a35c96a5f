/*
 * Shows a camera picture under a grid of cells and lets the mouse mask or clear them. PictureRect
 * fits the picture into the widget, and ZoneMask does the cell arithmetic for both painting and
 * hit testing at that same size, so the two agree. A press fixes whether the stroke masks or
 * clears, and PaintCell applies that value to the cells reached by dragging. The mask is held in
 * cells, not pixels, so resizing the widget leaves it unchanged.
 */
#include "dialogs/ZoneEditor.h"

#include <QMouseEvent>
#include <QPainter>

ZoneEditor::ZoneEditor(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(320, 240);
    setCursor(Qt::CrossCursor);
    setToolTip(tr("按住鼠标拖动，涂抹不侦测移动的格子；在已屏蔽的格子上按下则清除"));
}

void ZoneEditor::SetPicture(const QImage& picture, const QString& placeholder)
{
    m_picture = picture;
    m_placeholder = placeholder;
    update();
}

void ZoneEditor::SetZones(const ZoneMask& zones)
{
    // Setting the mask from code does not emit changed().
    m_zones = zones;
    update();
}

QRect ZoneEditor::PictureRect() const
{
    // The camera's shape; 4:3 until its picture is known.
    const QSize shape = m_picture.isNull() ? QSize(4, 3) : m_picture.size();
    // The picture is scaled to fit and centred. A 1920x1080 picture in a 480x360 widget becomes
    // 480x270, with 45 pixels free above and below.
    const QSize fitted = shape.scaled(size(), Qt::KeepAspectRatio);
    return {QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
}

QPoint ZoneEditor::CellAt(QPoint point) const
{
    const QRect area = PictureRect();
    if (!area.contains(point) || area.isEmpty()) {
        return {-1, -1};
    }
    // The cell is looked up relative to the picture's corner, so the offset of the centred picture
    // is taken off first.
    const cv::Point cell = ZoneMask::CellAt({area.width(), area.height()}, {point.x() - area.x(), point.y() - area.y()});
    return {cell.x, cell.y};
}

void ZoneEditor::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(24, 24, 24));
    const QRect area = PictureRect();
    if (!m_picture.isNull()) {
        painter.drawImage(area, m_picture);
    } else {
        painter.fillRect(area, QColor(64, 64, 64));
        painter.setPen(QColor(220, 220, 220));
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, m_placeholder);
    }
    const cv::Size size(area.width(), area.height());
    for (int row = 0; row < kZoneRows; ++row) {
        for (int column = 0; column < kZoneColumns; ++column) {
            if (m_zones.Masked(column, row)) {
                const cv::Rect cell = ZoneMask::CellRect(size, column, row);
                // The fill is translucent, so the picture stays visible under masked cells.
                painter.fillRect(QRect(area.x() + cell.x, area.y() + cell.y, cell.width, cell.height),
                                 QColor(220, 30, 30, 120));
            }
        }
    }
    painter.setPen(QPen(QColor(255, 255, 255, 90), 1));
    for (int column = 1; column < kZoneColumns; ++column) {
        // Lines are placed from CellRect and not from a fixed step, so they meet the filled cells
        // even when the width does not divide evenly.
        const int x = area.x() + ZoneMask::CellRect(size, column, 0).x;
        painter.drawLine(x, area.top(), x, area.bottom());
    }
    for (int row = 1; row < kZoneRows; ++row) {
        const int y = area.y() + ZoneMask::CellRect(size, 0, row).y;
        painter.drawLine(area.left(), y, area.right(), y);
    }
}

void ZoneEditor::PaintCell(QPoint cell)
{
    // Cells outside the picture are ignored, so a stroke may leave it and come back. Cells that
    // already have the stroke's value cause no repaint or signal.
    if (cell.x() < 0 || m_zones.Masked(cell.x(), cell.y()) == m_paintValue) {
        return;
    }
    m_zones.SetMasked(cell.x(), cell.y(), m_paintValue);
    update();
    emit changed();
}

void ZoneEditor::mousePressEvent(QMouseEvent* event)
{
    const QPoint cell = CellAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || cell.x() < 0) {
        return;
    }
    // The stroke does to every cell what the press did to the first.
    m_painting = true;
    m_paintValue = !m_zones.Masked(cell.x(), cell.y());
    PaintCell(cell);
}

void ZoneEditor::mouseMoveEvent(QMouseEvent* event)
{
    if (m_painting) {
        PaintCell(CellAt(event->position().toPoint()));
    }
}

void ZoneEditor::mouseReleaseEvent(QMouseEvent*)
{
    m_painting = false;
}
