#pragma once

#include <QImage>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>

class CellCanvas;

// Shows one camera: the newest picture its worker painted, and the cell's
// text (the camera's name, or why it shows nothing).
class PreviewCell : public QWidget {
    Q_OBJECT

public:
    PreviewCell(std::shared_ptr<CellCanvas> canvas, QWidget* parent);
    ~PreviewCell() override;

    const std::shared_ptr<CellCanvas>& Canvas() const { return m_canvas; }
    // The picture keeps its proportions inside the cell (bars) instead of filling it.
    void SetKeepAspect(bool keepAspect);
    bool KeepAspect() const { return m_keepAspect; }

signals:
    // The user asked for this camera alone (or, shown alone, for the grid again).
    void doubleClicked();

signals:
    // The cell's context menu is asked for, at `globalPos`.
    void menuRequested(QPoint globalPos);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Both also come when the window is minimised or restored.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // The cell's text with its shadow, drawn for this text and area only once.
    const QImage& TextImage(const QString& text, QSize area);

    std::shared_ptr<CellCanvas> m_canvas;
    // One repaint queued at a time, however fast the camera paints.
    std::shared_ptr<std::atomic<bool>> m_repaintQueued;
    uint32_t m_snapshotsShown = 0;
    bool m_flashing = false;
    bool m_keepAspect = false;
    QString m_shownText;
    QSize m_textArea;
    QImage m_textImage;
};
