#include "ui/ReviewWindow.h"

#include "dialogs/DialogButtons.h"
#include "engine/CameraWorker.h"
#include "record/RecordingNames.h"
#include "review/MatroskaExport.h"
#include "review/SpanExport.h"
#include "settings/Translate.h"

#include <QAudioOutput>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <cstdlib>

namespace {

constexpr int64_t kDayMs = 24LL * 3600 * 1000;
constexpr int kMostShown = 4;
constexpr double kRates[] = {1, 2, 4, 8, 16};

QString WallText(int64_t wallMs)
{
    return QDateTime::fromMSecsSinceEpoch(wallMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

std::string NameOf(const std::map<int, std::string>& names, int camera)
{
    const auto found = names.find(camera);
    return found != names.end() ? found->second : FillArgs(TrText("ReviewWindow", "摄像头%1"), camera);
}

}  // namespace

TimelineView::TimelineView(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(kRulerHeight + kRowHeight);
    setCursor(Qt::PointingHandCursor);
}

QSize TimelineView::sizeHint() const
{
    const int rows = m_day != nullptr ? static_cast<int>(m_day->cameras.size()) : 1;
    return {900, kRulerHeight + std::max(1, rows) * kRowHeight + 2};
}

void TimelineView::SetDay(const DayTimeline* day)
{
    m_day = day;
    // The view opens on what was recorded: a few minutes of recording are a
    // sliver on a whole day.
    m_viewStart = 0;
    m_viewSpan = kDayMs;
    if (m_day != nullptr) {
        int64_t first = kDayMs;
        int64_t last = 0;
        for (const CameraDay& camera : m_day->cameras) {
            for (const RecordedSpan& span : camera.spans) {
                first = std::min(first, span.startMs - m_day->dayStartMs);
                last = std::max(last, span.endMs - m_day->dayStartMs);
            }
        }
        if (first < last) {
            const int64_t margin = std::max<int64_t>((last - first) / 20, 60000);
            SetView(first - margin, last - first + 2 * margin);
        }
    }
    DayChanged();
}

void TimelineView::DayChanged()
{
    setMinimumHeight(sizeHint().height());
    updateGeometry();
    update();
}

void TimelineView::SetView(int64_t startMs, int64_t spanMs)
{
    m_viewSpan = std::clamp(spanMs, kLeastViewMs, kDayMs);
    m_viewStart = std::clamp<int64_t>(startMs, 0, kDayMs - m_viewSpan);
    update();
}

void TimelineView::Zoom(double factor, int x)
{
    const int width = RulerWidth();
    const int offset = std::clamp(x - kLabelWidth, 0, width);
    // The moment under the mouse stays where it is.
    const int64_t anchor = m_viewStart + static_cast<int64_t>(offset) * m_viewSpan / width;
    const int64_t span = std::clamp(static_cast<int64_t>(static_cast<double>(m_viewSpan) * factor), kLeastViewMs, kDayMs);
    SetView(anchor - static_cast<int64_t>(offset) * span / width, span);
}

void TimelineView::wheelEvent(QWheelEvent* event)
{
    if (event->angleDelta().y() != 0) {
        Zoom(event->angleDelta().y() > 0 ? 0.5 : 2.0, static_cast<int>(event->position().x()));
    }
    event->accept();
}

void TimelineView::SetCursor(int64_t wallMs)
{
    m_cursor = wallMs;
    // Playing on past the view's edge moves the view along.
    const int64_t since = m_day != nullptr ? wallMs - m_day->dayStartMs : 0;
    if (m_day != nullptr && wallMs > 0 && (since < m_viewStart || since > m_viewStart + m_viewSpan)) {
        SetView(since - m_viewSpan / 10, m_viewSpan);
    }
    update();
}

int TimelineView::RulerWidth() const
{
    return std::max(1, width() - kLabelWidth - 4);
}

int TimelineView::XOf(int64_t wallMs) const
{
    const int64_t since = wallMs - (m_day != nullptr ? m_day->dayStartMs : 0) - m_viewStart;
    const int64_t x = std::clamp<int64_t>(since * RulerWidth() / m_viewSpan, 0, RulerWidth());
    return kLabelWidth + static_cast<int>(x);
}

std::pair<int, int64_t> TimelineView::HitTest(QPoint point) const
{
    if (m_day == nullptr || point.x() < kLabelWidth || point.y() < kRulerHeight) {
        return {0, 0};
    }
    const size_t row = static_cast<size_t>((point.y() - kRulerHeight) / kRowHeight);
    if (row >= m_day->cameras.size()) {
        return {0, 0};
    }
    const int64_t offset = std::clamp(point.x() - kLabelWidth, 0, RulerWidth());
    const int64_t since = std::min(m_viewStart + offset * m_viewSpan / RulerWidth(), kDayMs - 1);
    return {m_day->cameras[row].camera, m_day->dayStartMs + since};
}

void TimelineView::mousePressEvent(QMouseEvent* event)
{
    const auto [camera, wallMs] = HitTest(event->position().toPoint());
    if (camera > 0) {
        emit picked(camera, wallMs, (event->modifiers() & Qt::ControlModifier) != 0);
    }
}

void TimelineView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(250, 250, 250));
    painter.setPen(QColor(90, 90, 90));
    // Marks as close as leaves room for a "HH:mm" beside each.
    constexpr int64_t kMinute = 60000;
    int64_t step = 0;
    for (int64_t minutes : {1, 2, 5, 10, 15, 30, 60, 120, 180, 360}) {
        step = minutes * kMinute;
        if (step * RulerWidth() / m_viewSpan >= 48) {
            break;
        }
    }
    const int64_t dayStart = m_day != nullptr ? m_day->dayStartMs : 0;
    for (int64_t mark = m_viewStart / step * step; mark <= m_viewStart + m_viewSpan; mark += step) {
        if (mark < m_viewStart) {
            continue;
        }
        const int x = XOf(dayStart + mark);
        painter.drawLine(x, kRulerHeight - 5, x, height());
        if (mark < kDayMs) {
            painter.drawText(x + 2, kRulerHeight - 6,
                             QStringLiteral("%1:%2").arg(mark / 3600000, 2, 10, QLatin1Char('0'))
                                 .arg(mark / kMinute % 60, 2, 10, QLatin1Char('0')));
        }
    }
    if (m_day == nullptr || m_day->cameras.empty()) {
        const QRect area = rect().adjusted(kLabelWidth, kRulerHeight, -4, 0);
        painter.fillRect(area, QColor(250, 250, 250));
        painter.drawText(area, Qt::AlignCenter,
                         m_day == nullptr ? tr("还没有录像") : tr("这一天没有录像"));
        return;
    }
    for (size_t row = 0; row < m_day->cameras.size(); ++row) {
        const CameraDay& camera = m_day->cameras[row];
        const int top = kRulerHeight + static_cast<int>(row) * kRowHeight;
        painter.setPen(Qt::black);
        const QString name = QString::fromStdString(NameOf(m_names, camera.camera));
        painter.drawText(QRect(4, top, kLabelWidth - 8, kRowHeight), Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(name, Qt::ElideRight, kLabelWidth - 8));
        // Gaps are the grey between the green.
        painter.fillRect(QRect(kLabelWidth, top + 4, width() - kLabelWidth - 4, kRowHeight - 8), QColor(225, 225, 225));
        for (const RecordedSpan& span : camera.spans) {
            if (XOf(span.endMs) == kLabelWidth || XOf(span.startMs) == kLabelWidth + RulerWidth()) {
                continue;  // out of view
            }
            const int left = XOf(span.startMs);
            painter.fillRect(QRect(left, top + 4, std::max(2, XOf(span.endMs) - left), kRowHeight - 8),
                             QColor(70, 160, 90));
            for (const RecordedEvent& event : span.events) {
                const bool face = event.kind == EventKind::Face;
                const int x = XOf(event.startMs);
                painter.fillRect(QRect(x, face ? top + 4 : top + kRowHeight / 2, std::max(2, XOf(event.endMs) - x),
                                       (kRowHeight - 8) / 2),
                                 face ? QColor(30, 110, 220) : QColor(235, 130, 0));
            }
        }
    }
    if (m_cursor > 0) {
        painter.setPen(QPen(QColor(220, 0, 0), 2));
        const int x = XOf(m_cursor);
        painter.drawLine(x, kRulerHeight - 4, x, height());
    }
}

PlayerPane::PlayerPane(int camera, QWidget* parent) : QWidget(parent), m_camera(camera)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    m_time = new QLabel(this);
    m_time->setStyleSheet(QStringLiteral("font-weight: bold;"));
    m_video = new QVideoWidget(this);
    m_video->setMinimumSize(160, 120);
    layout->addWidget(m_time);
    layout->addWidget(m_video, 1);
    m_player = new QMediaPlayer(this);
    m_player->setVideoOutput(m_video);
    m_sound = new QAudioOutput(this);
    m_player->setAudioOutput(m_sound);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) {
            SeekWhenReady();
        } else if (status == QMediaPlayer::EndOfMedia) {
            emit ended();
        } else if (status == QMediaPlayer::InvalidMedia) {
            m_time->setText(tr("摄像头%1：录像文件无法播放（%2）").arg(m_camera).arg(m_player->errorString()));
        }
    });
    connect(m_player, &QMediaPlayer::seekableChanged, this, [this] { SeekWhenReady(); });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        m_position = position;
        ShowTime();
        emit moved(WallMs());
    });
    m_time->setText(tr("摄像头%1").arg(camera));
}

void PlayerPane::Open(const RecordedSpan& span, const std::string& playable, int64_t frame, bool play)
{
    const bool sameFile = playable == m_playable && m_player->mediaStatus() != QMediaPlayer::NoMedia &&
                          m_player->mediaStatus() != QMediaPlayer::LoadingMedia;
    m_span = span;
    m_playable = playable;
    m_playWhenLoaded = play;
    m_position = span.PositionOf(frame);
    if (sameFile) {
        m_player->setPosition(m_position);
        play ? m_player->play() : m_player->pause();
    } else {
        m_pendingPosition = span.PositionOf(frame);
        m_player->setSource(QUrl::fromLocalFile(QString::fromStdString(playable)));
        // A player seeks only once it has started: paused, it starts on the first frame.
        m_player->pause();
    }
    ShowTime();
}

void PlayerPane::SeekWhenReady()
{
    if (m_pendingPosition < 0 || !m_player->isSeekable()) {
        return;
    }
    m_player->setPosition(m_pendingPosition);
    m_pendingPosition = -1;
    m_playWhenLoaded ? m_player->play() : m_player->pause();
}

void PlayerPane::SetPlaying(bool play)
{
    m_playWhenLoaded = play;
    if (HasSpan()) {
        play ? m_player->play() : m_player->pause();
    }
}

void PlayerPane::SetRate(double rate)
{
    m_player->setPlaybackRate(rate);
}

void PlayerPane::Step(int frames)
{
    if (!HasSpan()) {
        return;
    }
    m_player->pause();
    m_playWhenLoaded = false;
    const int64_t frame = std::clamp<int64_t>(Frame() + frames, 0, std::max<int64_t>(0, m_span.frames - 1));
    m_position = m_span.PositionOf(frame);
    m_player->setPosition(m_position);
}

int64_t PlayerPane::Frame() const
{
    return m_span.FrameAtPosition(m_position);
}

int64_t PlayerPane::WallMs() const
{
    return HasSpan() ? m_span.TimeOf(Frame()) : 0;
}

QImage PlayerPane::Picture() const
{
    return m_video->videoSink() != nullptr ? m_video->videoSink()->videoFrame().toImage() : QImage();
}

bool PlayerPane::HasSound() const
{
    return m_player->hasAudio();
}

void PlayerPane::ShowGap(const QString& text)
{
    m_time->setText(tr("摄像头%1：%2").arg(m_camera).arg(text));
}

void PlayerPane::ShowTime()
{
    if (HasSpan()) {
        m_time->setText(tr("摄像头%1  %2").arg(m_camera).arg(WallText(WallMs())));
    }
}

ReviewWindow::ReviewWindow(std::string recordFolder, QWidget* parent)
    : QWidget(parent, Qt::Window), m_recordFolder(std::move(recordFolder)), m_store(m_recordFolder)
{
    setWindowTitle(tr("录像回放"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1100, 720);
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(tr("录像日期："), this));
    m_days = new QListWidget(this);
    m_days->setMaximumWidth(140);
    left->addWidget(m_days);
    layout->addLayout(left);

    auto* right = new QVBoxLayout;
    m_timeline = new TimelineView(this);
    right->addWidget(m_timeline);
    right->addWidget(new QLabel(tr("点击时间轴从该时刻播放；按住 Ctrl 点击可并排显示最多4个摄像头；滚动鼠标滚轮缩放时间轴。"
                                   "绿色：有录像；橙色：移动；蓝色：人脸"),
                                this));
    m_players = new QWidget(this);
    new QGridLayout(m_players);
    right->addWidget(m_players, 1);

    auto* controls = new QHBoxLayout;
    const auto button = [&](const QString& text, const QString& tip, auto handler) {
        auto* pushButton = new QPushButton(text, this);
        pushButton->setToolTip(tip);
        pushButton->setFocusPolicy(Qt::NoFocus);
        connect(pushButton, &QPushButton::clicked, this, handler);
        controls->addWidget(pushButton);
        return pushButton;
    };
    button(tr("上一事件"), QStringLiteral("PageUp"), [this] { GoToEvent(false); });
    button(tr("上一帧"), QStringLiteral("←"), [this] { Step(-1); });
    m_play = button(tr("播放"), tr("空格"), [this] { TogglePlay(); });
    button(tr("下一帧"), QStringLiteral("→"), [this] { Step(1); });
    button(tr("下一事件"), QStringLiteral("PageDown"), [this] { GoToEvent(true); });
    controls->addWidget(new QLabel(tr("速度："), this));
    m_speed = new QComboBox(this);
    m_speed->setFocusPolicy(Qt::NoFocus);
    for (double rate : kRates) {
        m_speed->addItem(QStringLiteral("%1x").arg(rate));
    }
    connect(m_speed, &QComboBox::currentIndexChanged, this, [this](int index) {
        for (PlayerPane* pane : m_panes) {
            pane->SetRate(kRates[std::clamp(index, 0, 4)]);
        }
    });
    controls->addWidget(m_speed);
    controls->addStretch();
    button(tr("导出片段…"), tr("把一段录像另存为AVI或MKV文件（不重新编码）"), [this] { ExportSpan(); });
    button(tr("导出画面"), tr("把当前画面存为JPEG图片"), [this] { ExportPicture(); });
    right->addLayout(controls);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    right->addWidget(m_status);
    layout->addLayout(right, 1);

    connect(m_timeline, &TimelineView::picked, this, [this](int camera, int64_t wallMs, bool add) { Show(camera, wallMs, add); });
    connect(m_days, &QListWidget::currentTextChanged, this, [this](const QString& day) { ShowDay(day.toStdString()); });
    for (const std::string& day : RecordedDays(m_store)) {
        m_days->addItem(QString::fromStdString(day));
    }
    if (m_days->count() > 0) {
        m_days->setCurrentRow(0);
    } else {
        SetStatus(tr("录像文件夹中还没有录像：%1").arg(QString::fromStdString(m_recordFolder)));
    }
    setFocusPolicy(Qt::StrongFocus);
    // Today keeps growing while the window is open.
    m_refresh = new QTimer(this);
    m_refresh->setInterval(30000);
    connect(m_refresh, &QTimer::timeout, this, &ReviewWindow::Refresh);
    m_refresh->start();
}

void ReviewWindow::Refresh()
{
    if (m_day.day.empty()) {
        return;
    }
    const QString current = m_days->currentItem() != nullptr ? m_days->currentItem()->text() : QString();
    m_day = LoadDay(m_store, m_day.day);
    m_timeline->DayChanged();
    // New days (midnight passed) join the list.
    const std::vector<std::string> days = RecordedDays(m_store);
    if (static_cast<int>(days.size()) != m_days->count()) {
        const QSignalBlocker quiet(m_days);
        m_days->clear();
        for (const std::string& day : days) {
            m_days->addItem(QString::fromStdString(day));
        }
        const auto found = m_days->findItems(current, Qt::MatchExactly);
        if (!found.isEmpty()) {
            m_days->setCurrentItem(found.front());
        }
    }
}

void ReviewWindow::ShowDay(const std::string& day)
{
    for (PlayerPane* pane : m_panes) {
        pane->deleteLater();
    }
    m_panes.clear();
    m_playing = false;
    m_play->setText(tr("播放"));
    // Built anew each time: today's files keep growing.
    m_day = LoadDay(m_store, day);
    m_timeline->SetDay(&m_day);
    m_timeline->SetCursor(0);
    int spans = 0;
    for (const CameraDay& camera : m_day.cameras) {
        spans += static_cast<int>(camera.spans.size());
    }
    SetStatus(tr("%1：%2个摄像头，%3个录像文件").arg(QString::fromStdString(day)).arg(m_day.cameras.size()).arg(spans));
}

void ReviewWindow::ShowMoment(int camera, int64_t wallMs)
{
    const QString day = QDateTime::fromMSecsSinceEpoch(wallMs).toString(QStringLiteral("yyyy-MM-dd"));
    if (m_days->findItems(day, Qt::MatchExactly).isEmpty()) {
        const QSignalBlocker quiet(m_days);
        m_days->clear();
        for (const std::string& each : RecordedDays(m_recordFolder)) {
            m_days->addItem(QString::fromStdString(each));
        }
    }
    const auto found = m_days->findItems(day, Qt::MatchExactly);
    if (found.isEmpty()) {
        SetStatus(tr("还没有%1的录像").arg(day));
        return;
    }
    {
        const QSignalBlocker quiet(m_days);
        m_days->setCurrentItem(found.front());
    }
    ShowDay(day.toStdString());
    Show(camera, wallMs, false);
}

void ReviewWindow::Show(int camera, int64_t wallMs, bool add)
{
    if (m_day.Camera(camera) == nullptr) {
        return;
    }
    if (!add) {
        // A plain click shows this camera alone.
        for (auto it = m_panes.begin(); it != m_panes.end();) {
            if ((*it)->Camera() != camera) {
                (*it)->deleteLater();
                it = m_panes.erase(it);
            } else {
                ++it;
            }
        }
        Layout();
    }
    auto shown = std::find_if(m_panes.begin(), m_panes.end(), [&](PlayerPane* pane) { return pane->Camera() == camera; });
    if (shown == m_panes.end()) {
        if (static_cast<int>(m_panes.size()) >= kMostShown) {
            SetStatus(tr("最多同时显示%1个摄像头").arg(kMostShown));
            return;
        }
        auto* pane = new PlayerPane(camera, m_players);
        pane->SetRate(kRates[std::clamp(m_speed->currentIndex(), 0, 4)]);
        connect(pane, &PlayerPane::ended, this, [this, pane] { FollowOn(*pane); });
        m_panes.push_back(pane);
        Layout();
    }
    // Every pane goes to the same moment, so that they show it side by side.
    for (PlayerPane* pane : m_panes) {
        OpenAt(*pane, wallMs, m_playing);
    }
    if (!m_panes.empty()) {
        connect(m_panes.front(), &PlayerPane::moved, m_timeline, &TimelineView::SetCursor, Qt::UniqueConnection);
        connect(m_panes.front(), &PlayerPane::moved, this, &ReviewWindow::KeepInStep, Qt::UniqueConnection);
    }
    // Where the first camera really is: a gap moves it to a recording.
    m_timeline->SetCursor(m_panes.empty() || !m_panes.front()->HasSpan() ? wallMs : m_panes.front()->WallMs());
    setFocus();
}

void ReviewWindow::OpenAt(PlayerPane& pane, int64_t wallMs, bool play)
{
    const RecordedSpan* span = m_day.SpanAt(pane.Camera(), wallMs);
    if (span != nullptr) {
        Play(pane, *span, span->FrameAt(wallMs), play);
        return;
    }
    // A pixel of the ruler is more than a minute: a click just beside a short
    // recording means that recording, from its start.
    const CameraDay* camera = m_day.Camera(pane.Camera());
    constexpr int64_t kNearMs = 5 * 60 * 1000;
    if (camera != nullptr) {
        // Spans are in time order: the last one that ended before the moment is the nearest.
        const RecordedSpan* near = nullptr;
        for (const RecordedSpan& span : camera->spans) {
            if (span.endMs < wallMs && wallMs - span.endMs < kNearMs) {
                near = &span;
            }
        }
        if (near != nullptr) {
            Play(pane, *near, 0, play);
            return;
        }
    }
    // In a gap: the next recording of this camera, if there is one today.
    if (camera != nullptr) {
        for (const RecordedSpan& next : camera->spans) {
            if (next.startMs > wallMs) {
                Play(pane, next, 0, play);
                SetStatus(tr("摄像头%1在%2没有录像，从下一段录像（%3）开始")
                              .arg(pane.Camera())
                              .arg(WallText(wallMs).mid(11, 8))
                              .arg(WallText(next.startMs).mid(11, 8)));
                return;
            }
        }
    }
    pane.ShowGap(tr("%1之后没有录像").arg(WallText(wallMs).mid(11, 8)));
}

void ReviewWindow::KeepInStep(int64_t wallMs)
{
    // Players drift apart (each decodes at its own pace, files differ in
    // rate): one that is a second off the first is put back at its moment.
    constexpr int64_t kOffMs = 1000;
    for (size_t i = 1; i < m_panes.size(); ++i) {
        PlayerPane& pane = *m_panes[i];
        if (pane.HasSpan() && std::llabs(pane.WallMs() - wallMs) > kOffMs && m_day.SpanAt(pane.Camera(), wallMs) != nullptr) {
            OpenAt(pane, wallMs, m_playing);
        }
    }
}

void ReviewWindow::Play(PlayerPane& pane, const RecordedSpan& span, int64_t frame, bool play)
{
    pane.Open(span, PlayablePath(span, frame), frame, play);
}

std::string ReviewWindow::PlayablePath(const RecordedSpan& span, int64_t frame)
{
    if (span.complete) {
        return span.path;
    }
    PlayableCopy& copy = m_copies[span.path];
    if (!copy.path.empty() && frame < copy.frames) {
        return copy.path;
    }
    // A file being written has no index yet; the copy is finished, with the
    // same frames, so positions in it are the recording's.
    if (!copy.path.empty()) {
        std::remove(copy.path.c_str());
    }
    const std::string target = m_scratch.path().toStdString() + "/" + std::to_string(++m_copiesMade) +
                               (span.Matroska() ? ".mkv" : ".avi");
    int64_t frames = 0;
    if (span.Matroska()) {
        if (!CopyMatroskaForPlaying(span, target, frames)) {
            copy = {};
            return span.path;
        }
        copy = {target, frames};
        return target;
    }
    const ExportResult result = ::ExportSpan(span.path, 0, std::numeric_limits<int64_t>::max(), target);
    if (!result.ok) {
        copy = {};
        return span.path;
    }
    copy = {target, result.frames};
    return target;
}

bool ReviewWindow::CopyMatroskaForPlaying(const RecordedSpan& span, const std::string& target, int64_t& frames)
{
    // From its first key frame (at 0) on, so that places in the copy are the recording's.
    const ExportResult result = ExportMatroska({{span.path, 0, std::numeric_limits<int64_t>::max() / 2, {}}}, target);
    frames = result.frames;
    return result.ok;
}

void ReviewWindow::FollowOn(PlayerPane& pane)
{
    if (!pane.Span().complete) {
        // The end of what was written when it was opened: there may be more by now.
        const std::string path = pane.Span().path;
        const int64_t next = pane.Frame() + 1;
        Refresh();
        const RecordedSpan* grown = m_day.SpanAt(pane.Camera(), pane.Span().TimeOf(next));
        if (grown != nullptr && grown->path == path && grown->frames > next) {
            Play(pane, *grown, next, m_playing);
            return;
        }
    }
    // The next file of the same camera goes on where this one ended.
    if (const RecordedSpan* next = m_day.NextRecording(pane.Camera(), pane.Span().path)) {
        Play(pane, *next, 0, m_playing);
    } else {
        SetStatus(tr("摄像头%1这一天的录像已播放完").arg(pane.Camera()));
    }
}

void ReviewWindow::Layout()
{
    auto* grid = static_cast<QGridLayout*>(m_players->layout());
    const int columns = m_panes.size() > 1 ? 2 : 1;
    for (size_t i = 0; i < m_panes.size(); ++i) {
        grid->addWidget(m_panes[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
        m_panes[i]->show();
    }
}

void ReviewWindow::TogglePlay()
{
    if (m_panes.empty()) {
        SetStatus(tr("请先在时间轴上点击要播放的时刻"));
        return;
    }
    m_playing = !m_playing;
    m_play->setText(m_playing ? tr("暂停") : tr("播放"));
    for (PlayerPane* pane : m_panes) {
        pane->SetPlaying(m_playing);
    }
}

void ReviewWindow::Step(int frames)
{
    m_playing = false;
    m_play->setText(tr("播放"));
    for (PlayerPane* pane : m_panes) {
        pane->Step(frames);
    }
}

void ReviewWindow::Jump(int64_t byMs)
{
    if (!m_panes.empty() && m_panes.front()->HasSpan()) {
        Show(m_panes.front()->Camera(), m_panes.front()->WallMs() + byMs, true);
    }
}

void ReviewWindow::GoToEvent(bool next)
{
    if (m_panes.empty() || !m_panes.front()->HasSpan()) {
        return;
    }
    PlayerPane& first = *m_panes.front();
    if (const auto event = m_day.EventBeside(first.Camera(), first.WallMs(), next)) {
        Show(first.Camera(), *event, true);
    } else {
        SetStatus(next ? tr("摄像头%1在此之后没有事件").arg(first.Camera())
                       : tr("摄像头%1在此之前没有事件").arg(first.Camera()));
    }
}

std::string ReviewWindow::ExportFolder() const
{
    const std::string root = m_recordFolder.empty() || m_recordFolder.back() == '/' ? m_recordFolder : m_recordFolder + '/';
    // Not a day folder: recycling never deletes what a user saved on purpose.
    const std::string folder = root + "导出/";
    QDir().mkpath(QString::fromStdString(folder));
    return folder;
}

const PlayerPane* ReviewWindow::PaneToExport(const QString& whenNone)
{
    if (m_panes.empty() || !m_panes.front()->HasSpan()) {
        SetStatus(whenNone);
        return nullptr;
    }
    return m_panes.front();
}

void ReviewWindow::ExportSpan()
{
    const PlayerPane* shown = PaneToExport(tr("请先在时间轴上选择要导出的摄像头和时刻"));
    if (shown == nullptr) {
        return;
    }
    const PlayerPane& pane = *shown;
    int64_t fromMs = 0;
    int64_t toMs = 0;
    bool labelled = false;
    if (!AskExportSpan(pane, pane.Span().Matroska(), fromMs, toMs, labelled)) {
        return;
    }
    const std::string extension = ExportExtension(m_store, pane.Camera(), fromMs, toMs);
    const std::string target =
        ExportFolder() + ExportSpanName(NameOf(m_names, pane.Camera()), fromMs, toMs - 999, extension);
    PictureLabel label;
    if (labelled) {
        // The time as a re-encoded recording carries it.
        label = [](YuvFrame& picture) {
            StampTimeLabel(picture, TimeLabelText(static_cast<std::time_t>(picture.wallMs / 1000)),
                           LabelOrigin(picture.Width(), picture.Height()));
        };
    }
    const ExportResult result = ExportWallSpan(m_store, pane.Camera(), fromMs, toMs, target, label);
    if (!result.ok) {
        QMessageBox::warning(this, windowTitle(), tr("导出失败：%1").arg(QString::fromStdString(result.error)));
        return;
    }
    const int frames = static_cast<int>(result.frames);
    QString text = tr("已导出%n帧到：%1", nullptr, frames).arg(QString::fromStdString(target));
    if (result.startMs < fromMs) {
        text += tr("\n（不重新编码时只能从关键帧开始，所以从%1开始）").arg(WallText(result.startMs).mid(11, 12));
    }
    if (result.cutShort) {
        text += tr("\n（之后的录像画面大小或编码不同，导出到此为止）");
    }
    SetStatus(text);
    QMessageBox::information(this, windowTitle(), text);
}

bool ReviewWindow::AskExportSpan(const PlayerPane& pane, bool ownStream, int64_t& fromMs, int64_t& toMs, bool& labelled)
{
    QDialog dialog(this);
    PlainDialogFrame(&dialog);
    dialog.setWindowTitle(tr("导出片段"));
    auto* form = new QFormLayout(&dialog);
    // Date and time both: a span may run past midnight, into the next file.
    auto* from = new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(pane.WallMs()), &dialog);
    auto* to = new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(pane.WallMs() + 60000), &dialog);
    from->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    to->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    form->addRow(tr("摄像头%1").arg(pane.Camera()), new QWidget(&dialog));
    form->addRow(tr("开始时间："), from);
    form->addRow(tr("结束时间："), to);
    // A camera's own stream carries no time in its pictures: it can be put in, at the cost of encoding again.
    auto* stamp = new QCheckBox(tr("叠加时间"), &dialog);
    stamp->setToolTip(tr("把拍摄时间叠加到画面上（需要重新编码，较慢）；不勾选则原样复制"));
    stamp->setVisible(ownStream);
    form->addRow(stamp);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    fromMs = from->dateTime().toMSecsSinceEpoch();
    toMs = to->dateTime().toMSecsSinceEpoch() + 999;
    labelled = ownStream && stamp->isChecked();
    if (toMs <= fromMs) {
        QMessageBox::warning(this, windowTitle(), tr("结束时间应晚于开始时间。"));
        return false;
    }
    return true;
}

void ReviewWindow::ExportPicture()
{
    const PlayerPane* shown = PaneToExport(tr("请先在时间轴上选择要导出的画面"));
    if (shown == nullptr) {
        return;
    }
    const PlayerPane& pane = *shown;
    const QImage picture = pane.Picture();
    if (picture.isNull()) {
        SetStatus(tr("现在没有可以保存的画面"));
        return;
    }
    const std::string target = ExportFolder() + ExportPictureName(NameOf(m_names, pane.Camera()), pane.WallMs());
    if (picture.save(QString::fromStdString(target), "JPG", 95)) {
        SetStatus(tr("画面已保存到：%1").arg(QString::fromStdString(target)));
    } else {
        SetStatus(tr("画面保存失败：%1").arg(QString::fromStdString(target)));
    }
}

void ReviewWindow::keyPressEvent(QKeyEvent* event)
{
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    switch (event->key()) {
    case Qt::Key_Space: TogglePlay(); break;
    case Qt::Key_Left: shift ? Jump(-10000) : Step(-1); break;
    case Qt::Key_Right: shift ? Jump(10000) : Step(1); break;
    case Qt::Key_PageUp: GoToEvent(false); break;
    case Qt::Key_PageDown: GoToEvent(true); break;
    case Qt::Key_Up: m_speed->setCurrentIndex(std::min(m_speed->currentIndex() + 1, m_speed->count() - 1)); break;
    case Qt::Key_Down: m_speed->setCurrentIndex(std::max(m_speed->currentIndex() - 1, 0)); break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void ReviewWindow::SetCameraNames(std::map<int, std::string> names)
{
    m_timeline->SetCameraNames(names);
    m_names = std::move(names);
    m_timeline->update();
}

void ReviewWindow::SetStatus(const QString& text)
{
    m_status->setText(text);
}

QString ReviewWindow::StatusText() const
{
    return m_status->text();
}
