/*
 * Keeps one player and a copy of the recording's clock, and turns the player's frame numbers into
 * wall-clock time through that clock. Open makes the player or reuses it; until then there is
 * nothing to seek, step or paint, though a speed set earlier is kept. Signals from the player come
 * back through Connect, which repaints the picture, renews the time line and tells the window
 * where playing has got to.
 */
#include "ui/PlayerPane.h"

#include <QDateTime>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString WallText(int64_t wallMs)
{
    return QDateTime::fromMSecsSinceEpoch(wallMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// The ending with its dot: "a/b.mkv" gives ".mkv", and a path without a dot gives an empty string.
std::string KindOf(const std::string& path)
{
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

}  // namespace

// Paints the player's picture fitted into itself, black around it.
class PlayerPane::PictureView : public QWidget {
public:
    explicit PictureView(PlayerPane* pane) : QWidget(pane), m_pane(pane)
    {
        setMinimumSize(160, 120);
        // Qt no longer clears the background, so paintEvent has to fill every pixel itself, also
        // when there is no picture.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (m_pane->m_player == nullptr) {
            return;
        }
        const QImage picture = m_pane->m_player->ViewPicture();
        if (picture.isNull()) {
            return;
        }
        // Made at this size aside; until the next one comes, a resize scales it here.
        QSize size = picture.size();
        // A 1920x1080 picture in an 800x800 view becomes 800x450, with 175 black rows above and
        // below.
        size.scale(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.drawImage(target, picture);
    }
    void resizeEvent(QResizeEvent*) override
    {
        if (m_pane->m_player != nullptr) {
            m_pane->m_player->SetViewSize(size());
        }
    }

private:
    PlayerPane* m_pane;
};

PlayerPane::PlayerPane(int camera, QString name, QWidget* parent)
    : QWidget(parent), m_camera(camera), m_name(std::move(name))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    m_time = new QLabel(this);
    m_time->setStyleSheet(QStringLiteral("font-weight: bold;"));
    m_view = new PictureView(this);
    layout->addWidget(m_time);
    layout->addWidget(m_view, 1);
    m_time->setText(m_name);
}

PlayerPane::~PlayerPane()
{
    // The player goes before the view that asks it for pictures.
    m_player.reset();
}

// Runs once for each player made; the connections of a replaced player end with it.
void PlayerPane::Connect()
{
    connect(m_player.get(), &PanePlayer::shown, this, [this] {
        m_view->update();
        ShowTime();
        emit moved(WallMs());
    });
    connect(m_player.get(), &PanePlayer::ended, this, &PlayerPane::ended);
    connect(m_player.get(), &PanePlayer::waiting, this, [this](bool atTheEnd) {
        m_note = atTheEnd ? tr("（正在录制，等待新的画面）") : QString();
        ShowTime();
    });
    connect(m_player.get(), &PanePlayer::failed, this, [this](const QString& text) {
        m_note = tr("（%1）").arg(text);
        ShowTime();
    });
}

void PlayerPane::Open(const RecordingClock& clock, int64_t frame, bool play)
{
    // m_clock still holds the previous recording here, so this comparison has to come before the
    // assignment below. A new player knows neither speed nor view size and is given both before it
    // opens anything.
    if (m_player == nullptr || KindOf(clock.path) != KindOf(m_clock.path)) {
        m_player = MakePanePlayer(clock.path);
        m_player->SetSpeed(m_speed);
        m_player->SetViewSize(m_view->size());
        Connect();
    }
    if (clock.path != m_clock.path) {
        m_note.clear();
    }
    // Set before the player opens: a player may emit waiting from within Open, and ShowTime then
    // reads this clock.
    m_clock = clock;
    m_player->Open(clock, frame, play);
    ShowTime();
}

void PlayerPane::SetClock(const RecordingClock& clock)
{
    if (m_player != nullptr && clock.path == m_clock.path) {
        m_clock = clock;
        m_player->SetClock(clock);
        ShowTime();
    }
}

void PlayerPane::SetPlaying(bool play)
{
    if (m_player != nullptr) {
        m_player->SetPlaying(play);
    }
}

void PlayerPane::SetSpeed(double speed)
{
    m_speed = speed;
    if (m_player != nullptr) {
        m_player->SetSpeed(speed);
    }
}

void PlayerPane::Step(int frames)
{
    if (m_player == nullptr) {
        return;
    }
    m_player->SetPlaying(false);
    // Frame() is the frame asked for until it is shown, so quick steps add up: two steps of 1 from
    // frame 10 ask for 12 even if 11 was never shown.
    SeekTo(Frame() + frames);
}

void PlayerPane::SeekTo(int64_t frame)
{
    if (m_player == nullptr) {
        return;
    }
    // A recording still being written may hold more by now: its player reads on and stops at its end.
    const int64_t last = m_clock.complete ? std::max<int64_t>(0, Frames() - 1) : kMostFrames;
    m_player->Seek(std::clamp<int64_t>(frame, 0, last));
    ShowTime();
}

int64_t PlayerPane::Frame() const
{
    return m_player != nullptr ? m_player->Frame() : 0;
}

int64_t PlayerPane::Frames() const
{
    // Either side may be ahead: the player by reading further into the file, the clock by a newer
    // SetClock.
    return m_player != nullptr ? std::max(m_player->Frames(), m_clock.frames) : 0;
}

int64_t PlayerPane::WallMs() const
{
    return HasRecording() ? m_clock.TimeOf(Frame()) : 0;
}

QImage PlayerPane::Picture() const
{
    return m_player != nullptr ? m_player->Picture() : QImage();
}

int64_t PlayerPane::PictureWallMs() const
{
    // Goes by the picture really shown, while WallMs already gives the time of a frame still being
    // sought.
    return m_player != nullptr && m_player->ShownFrame() >= 0 ? m_clock.TimeOf(m_player->ShownFrame()) : 0;
}

void PlayerPane::ShowGap(const QString& text)
{
    // Replaces only the label's text; the next ShowTime writes over it.
    m_time->setText(tr("%1：%2").arg(m_name, text));
}

void PlayerPane::SetCurrent(bool current)
{
    if (m_current != current) {
        m_current = current;
        update();
    }
}

void PlayerPane::ShowTime()
{
    if (HasRecording()) {
        // All three are put in by one arg call, so a "%1" inside the name or the note stays plain
        // text.
        m_time->setText(QStringLiteral("%1  %2%3").arg(m_name, WallText(WallMs()), m_note));
    }
}

void PlayerPane::mousePressEvent(QMouseEvent* event)
{
    emit clicked();
    QWidget::mousePressEvent(event);
}

void PlayerPane::paintEvent(QPaintEvent*)
{
    if (m_current) {
        QPainter painter(this);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 3));
        // The 3-pixel pen is centred on this rectangle: in a pane 100 wide it covers columns 0 to
        // 2 and 97 to 99, just the layout's margins.
        painter.drawRect(rect().adjusted(1, 1, -2, -2));
    }
}
