#include "ui/PreviewCell.h"

#include "camera/CellCanvas.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

// The cells' repaints, gathered: each frame of each camera repainted on its
// own costs the window a pass of its event loop, Qt's paint of the window
// and a flush to the screen, whatever the size of the cell. Cells that
// changed are repainted together, at most every kGapMs: a camera alone (up
// to 25 fps) still at once, a wall of them in a few passes a second.
class RepaintPacer : public QObject {
public:
    static constexpr int kGapMs = 40;

    // The pacer of the window's thread, made there by the first cell; it
    // goes with the application.
    static QPointer<RepaintPacer>& Current()
    {
        static QPointer<RepaintPacer> pacer;
        return pacer;
    }
    static RepaintPacer* Instance()
    {
        if (!Current()) {
            Current() = new RepaintPacer(QCoreApplication::instance());
        }
        return Current();
    }

    void Add(PreviewCell* cell, std::shared_ptr<std::atomic<bool>> changed)
    {
        m_cells.push_back({cell, std::move(changed)});
    }
    void Remove(PreviewCell* cell)
    {
        std::erase_if(m_cells, [cell](const Entry& entry) { return entry.cell == cell; });
    }

    // Any thread: a cell changed. Wakes the window's thread once for all the
    // changes until the next repaint.
    void Changed(const std::shared_ptr<std::atomic<bool>>& changed)
    {
        if (changed->exchange(true) || m_pending.exchange(true)) {
            return;
        }
        QMetaObject::invokeMethod(this, [this] { Due(); }, Qt::QueuedConnection);
    }

private:
    struct Entry {
        PreviewCell* cell;
        std::shared_ptr<std::atomic<bool>> changed;
    };

    explicit RepaintPacer(QObject* parent) : QObject(parent)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { Repaint(); });
        m_sinceRepaint.start();
    }

    void Due()
    {
        if (m_timer.isActive()) {
            return;
        }
        const qint64 since = m_sinceRepaint.elapsed();
        if (since >= kGapMs) {
            Repaint();
        } else {
            m_timer.start(static_cast<int>(kGapMs - since));
        }
    }

    void Repaint()
    {
        // Before the cells are looked at: a change after this wakes the window again.
        m_pending.store(false);
        m_sinceRepaint.restart();
        for (const Entry& entry : m_cells) {
            if (entry.changed->exchange(false)) {
                entry.cell->update();
            }
        }
    }

    std::vector<Entry> m_cells;
    std::atomic<bool> m_pending{false};
    QTimer m_timer;
    QElapsedTimer m_sinceRepaint;
};

}  // namespace

PreviewCell::PreviewCell(std::shared_ptr<CellCanvas> canvas, QWidget* parent)
    : QWidget(parent), m_canvas(std::move(canvas)), m_repaintQueued(std::make_shared<std::atomic<bool>>(false))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Nothing shows it until the window does (a hidden start shows nothing).
    m_canvas->SetShown(false);
    QPointer<RepaintPacer> pacer(RepaintPacer::Instance());
    pacer->Add(this, m_repaintQueued);
    m_canvas->SetChangedCallback([pacer, changed = m_repaintQueued] {
        if (pacer) {
            pacer->Changed(changed);
        }
    });
}

PreviewCell::~PreviewCell()
{
    m_canvas->SetChangedCallback(nullptr);
    if (RepaintPacer* pacer = RepaintPacer::Current()) {
        pacer->Remove(this);
    }
}

void PreviewCell::contextMenuEvent(QContextMenuEvent* event)
{
    emit menuRequested(event->globalPos());
    event->accept();
}

void PreviewCell::showEvent(QShowEvent* event)
{
    m_canvas->SetShown(true);
    QWidget::showEvent(event);
}

void PreviewCell::hideEvent(QHideEvent* event)
{
    m_canvas->SetShown(false);
    QWidget::hideEvent(event);
}

void PreviewCell::SetKeepAspect(bool keepAspect)
{
    m_keepAspect = keepAspect;
    m_canvas->SetArea({width(), height(), m_keepAspect});
    update();
}

void PreviewCell::resizeEvent(QResizeEvent* event)
{
    // The worker paints the next picture at the new size.
    m_canvas->SetArea({width(), height(), m_keepAspect});
    QWidget::resizeEvent(event);
}

void PreviewCell::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        emit doubleClicked();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void PreviewCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Shown where it lies, not copied first; the camera paints its next
    // frame into another buffer meanwhile.
    const cv::Mat pixels = m_canvas->Picture();
    QRect covered;
    if (!pixels.empty() && (pixels.type() == CV_8UC4 || pixels.type() == CV_8UC3)) {
        // The camera's pictures come in the window's own layout and are
        // copied as they are; a three-byte one is converted on the way.
        const QImage image(pixels.data, pixels.cols, pixels.rows, static_cast<qsizetype>(pixels.step),
                           pixels.type() == CV_8UC4 ? QImage::Format_RGB32 : QImage::Format_BGR888);
        // A picture that keeps its proportions sits in the middle, between bars;
        // one of another size than the cell (painted before a resize) too.
        covered = QRect((width() - image.width()) / 2, (height() - image.height()) / 2, image.width(), image.height());
        painter.drawImage(covered.topLeft(), image);
    }
    // The background only where no picture lies: the bars, a cell that just grew.
    const QColor background(16, 16, 16);
    if (covered.isEmpty()) {
        painter.fillRect(rect(), background);
    } else {
        const int below = covered.bottom() + 1;
        const int beside = covered.right() + 1;
        painter.fillRect(QRect(0, 0, width(), covered.top()), background);
        painter.fillRect(QRect(0, below, width(), height() - below), background);
        painter.fillRect(QRect(0, covered.top(), covered.left(), covered.height()), background);
        painter.fillRect(QRect(beside, covered.top(), width() - beside, covered.height()), background);
    }
    // A red dot while this camera records: the mark a user looks for.
    if (m_canvas->Recording() && width() >= 24 && height() >= 24) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(255, 255, 255), 1));
        painter.setBrush(QColor(220, 0, 0));
        painter.drawEllipse(QRect(width() - 18, 6, 11, 11));
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    // Small tags left of the dot while the camera sees motion, and faces.
    int right = width() - 24;
    const auto tag = [&](const QString& text, const QColor& colour) {
        const QFontMetrics metrics(painter.font());
        const int tagWidth = metrics.horizontalAdvance(text) + 8;
        const QRect area(right - tagWidth, 4, tagWidth, metrics.height() + 2);
        if (area.left() < 4 || area.bottom() > height() - 4) {
            return;
        }
        painter.fillRect(area, colour);
        painter.setPen(Qt::white);
        painter.drawText(area, Qt::AlignCenter, text);
        right = area.left() - 4;
    };
    if (m_canvas->Motion()) {
        tag(tr("移动"), QColor(230, 120, 0));
    }
    if (m_canvas->Faces()) {
        tag(tr("人脸"), QColor(30, 110, 220));
    }
    // A snapshot flashes the cell for a moment, also without a sound device.
    const uint32_t snapshots = m_canvas->Snapshots();
    if (snapshots != m_snapshotsShown) {
        m_snapshotsShown = snapshots;
        m_flashing = true;
        QTimer::singleShot(150, this, [this] {
            m_flashing = false;
            update();
        });
    }
    if (m_flashing) {
        painter.fillRect(rect(), QColor(255, 255, 255, 110));
    }
    const QString text = QString::fromStdString(m_canvas->Text());
    if (!text.isEmpty()) {
        const QRect area = rect().adjusted(4, 2, -4, -2);
        painter.drawImage(area.topLeft(), TextImage(text, area.size()));
    }
}

const QImage& PreviewCell::TextImage(const QString& text, QSize area)
{
    // Laid out once for each text and width: a layout at every frame cost
    // the window more than the picture itself.
    const qreal ratio = devicePixelRatioF();
    if (text == m_shownText && area == m_textArea && ratio == m_textImage.devicePixelRatio()) {
        return m_textImage;
    }
    m_shownText = text;
    m_textArea = area;
    constexpr int kFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    const QFontMetrics metrics(font());
    const QRect bounds = metrics.boundingRect(QRect(QPoint(0, 0), area), kFlags, text);
    // The shadow one pixel down and right of the text.
    const QSize size(area.width() + 1, std::min(bounds.height(), area.height()) + 1);
    m_textImage = QImage(size * ratio, QImage::Format_ARGB32_Premultiplied);
    m_textImage.setDevicePixelRatio(ratio);
    m_textImage.fill(Qt::transparent);
    QPainter painter(&m_textImage);
    painter.setFont(font());
    const QRect box(QPoint(0, 0), QSize(area.width(), size.height() - 1));
    painter.setPen(QColor(0, 0, 0));
    painter.drawText(box.translated(1, 1), kFlags, text);
    painter.setPen(QColor(240, 240, 240));
    painter.drawText(box, kFlags, text);
    return m_textImage;
}
