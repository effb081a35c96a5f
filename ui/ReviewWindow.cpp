#include "ui/ReviewWindow.h"

#include "dialogs/DialogButtons.h"
#include "engine/CameraWorker.h"
#include "record/FileOutput.h"
#include "review/SpanExport.h"
#include "ui/StoreWorker.h"

#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int kMostShown = 4;
// The days and the events beside the ruler: room for "Network camera 2" beside
// an event's time, type and length, and the window still fits 1280 pixels.
constexpr int kListWidth = 312;
// A pixel of a day-long ruler is more than a minute: a click this close after
// a recording means that recording.
constexpr int64_t kNearMs = 5 * 60 * 1000;

// Callers cut this text by position: mid(11, 8) gives HH:mm:ss and mid(11, 12) adds the
// milliseconds, so the fields must keep their widths.
QString WallText(int64_t wallMs)
{
    return QDateTime::fromMSecsSinceEpoch(wallMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString ClockText(int64_t wallMs)
{
    return WallText(wallMs).mid(11, 8);
}

QString LengthText(int64_t ms)
{
    const int64_t seconds = std::max<int64_t>(1, (ms + 999) / 1000);
    if (seconds < 60) {
        return QCoreApplication::translate("ReviewWindow", "%1秒").arg(seconds);
    }
    if (seconds < 3600) {
        return QCoreApplication::translate("ReviewWindow", "%1分%2秒")
            .arg(seconds / 60)
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    return QCoreApplication::translate("ReviewWindow", "%1小时%2分")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'));
}

QString KindText(EventKind kind)
{
    return kind == EventKind::Face ? QCoreApplication::translate("ReviewWindow", "人脸")
                                   : QCoreApplication::translate("ReviewWindow", "移动");
}

// The mark of a day with events in the day list.
QIcon EventMark()
{
    QPixmap dot(12, 12);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(235, 130, 0));
    painter.drawEllipse(QRectF(2, 2, 8, 8));
    return QIcon(dot);
}

// Where exports go. Not a day folder: recycling never deletes what a user
// saved on purpose.
std::string ExportFolderIn(const std::string& recordFolder)
{
    const std::string root = recordFolder.empty() || recordFolder.back() == '/' ? recordFolder : recordFolder + '/';
    const std::string folder = root + "导出/";
    QDir().mkpath(QString::fromStdString(folder));
    return folder;
}

// One event as the day's list shows it, and where it starts.
struct EventRow {
    int camera = 0;
    std::string path;
    int64_t frame = 0;    // its first frame in the file
    int64_t startMs = 0;  // that frame's time, as the pane will say it
    int64_t lengthMs = 0;
    EventKind kind = EventKind::Motion;
    bool finished = true;
};

// The events that start on the day, in time order. Each is counted once, in
// the stretch of its file that holds its first frame.
std::vector<EventRow> EventsOf(const DayTimeline& day)
{
    std::vector<EventRow> rows;
    for (const CameraDay& camera : day.cameras) {
        for (const RecordedSpan& span : camera.spans) {
            for (const RecordedEvent& event : span.events) {
                int64_t frame = event.startFrame;
                // Files of an older version named a wrong first frame for
                // events of minutes; their start time was right.
                constexpr int64_t kFarMs = 2000;
                if (frame >= span.firstFrame && frame <= span.lastFrame &&
                    std::llabs(span.TimeOf(frame) - event.startMs) > kFarMs && span.piece.Holds(event.startMs)) {
                    frame = span.FrameAt(event.startMs);
                }
                if (frame < span.firstFrame || frame > span.lastFrame) {
                    continue;
                }
                const int64_t startMs = span.TimeOf(frame);
                if (startMs < day.dayStartMs || startMs >= day.dayEndMs) {
                    continue;
                }
                rows.push_back({camera.camera, span.path, frame, startMs,
                                std::max<int64_t>(0, event.endMs - event.startMs), event.kind, event.finished});
            }
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const EventRow& a, const EventRow& b) { return a.startMs < b.startMs; });
    return rows;
}

enum EventRole { kCameraRole = Qt::UserRole, kPathRole, kFrameRole };

}  // namespace

struct ReviewWindow::DayRead {
    std::vector<std::string> days;
    DayTimeline day;
};

ReviewWindow::ReviewWindow(std::string recordFolder, QWidget* parent)
    : QWidget(parent, Qt::Window), m_recordFolder(std::move(recordFolder))
{
    setWindowTitle(tr("录像回放"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1200, 760);
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(tr("录像日期（橙点：有事件）："), this));
    m_days = new QListWidget(this);
    m_days->setFixedWidth(kListWidth);
    left->addWidget(m_days, 1);
    left->addWidget(new QLabel(tr("当天的事件（点击跳到该处）："), this));
    m_events = new QTreeWidget(this);
    m_events->setFixedWidth(kListWidth);
    m_events->setRootIsDecorated(false);
    m_events->setUniformRowHeights(true);
    m_events->setHeaderLabels({tr("时间"), tr("摄像头"), tr("类型"), tr("时长")});
    // The camera's name takes what the other columns leave (and is cut
    // there), so the list never needs a scroll bar sideways.
    m_events->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_events->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_events->header()->setStretchLastSection(false);
    left->addWidget(m_events, 2);
    layout->addLayout(left);

    auto* right = new QVBoxLayout;
    m_timeline = new TimelineView(this);
    right->addWidget(m_timeline);
    auto* hint = new QLabel(tr("点击时间轴从该时刻播放；按住 Ctrl 点击可并排显示最多4个摄像头；滚动鼠标滚轮缩放时间轴（最细到秒），"
                               "按住拖动可前后移动。绿色：有录像；橙色：移动；蓝色：人脸"),
                            this);
    // Wrapped: one line of it (longer still in English) would make the window wider than a screen.
    hint->setWordWrap(true);
    right->addWidget(hint);
    m_players = new QWidget(this);
    new QGridLayout(m_players);
    right->addWidget(m_players, 1);
    BuildControls(right);
    layout->addLayout(right, 1);

    m_worker = std::make_unique<StoreWorker>(m_recordFolder, this);
    connect(m_timeline, &TimelineView::picked, this, [this](int camera, int64_t wallMs, bool add) {
        // A click on the ruler plays from that moment.
        m_playing = true;
        m_play->setText(tr("暂停"));
        Show(camera, wallMs, add);
    });
    connect(m_days, &QListWidget::currentTextChanged, this, [this](const QString& day) {
        if (!day.isEmpty() && day.toStdString() != m_wantedDay) {
            ShowDay(day.toStdString());
        }
    });
    connect(m_events, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        const RecordingClock clock =
            ClockOf(m_day, item->data(0, kCameraRole).toInt(), item->data(0, kPathRole).toString().toStdString());
        if (!clock.Empty()) {
            ShowFrame(clock, item->data(0, kFrameRole).toLongLong());
        }
    });
    setFocusPolicy(Qt::StrongFocus);

    // The days are listed aside; the newest opens when they are, unless a
    // moment was asked for meanwhile.
    SetStatus(tr("正在读取录像文件夹……"));
    m_worker->Post([this](RecordingStore& store) -> StoreWorker::Then {
        auto days = std::make_shared<std::vector<std::string>>(store.Days());
        return [this, days] {
            ListDays(*days);
            if (!m_wantedDay.empty()) {
                return;
            }
            if (m_days->count() > 0) {
                ShowDay(m_days->item(0)->text().toStdString());
            } else {
                SetStatus(tr("录像文件夹中还没有录像：%1").arg(QString::fromStdString(m_recordFolder)));
            }
        };
    });
    // Today keeps growing while the window is open.
    m_refresh = new QTimer(this);
    m_refresh->setInterval(30000);
    connect(m_refresh, &QTimer::timeout, this, &ReviewWindow::Refresh);
    m_refresh->start();
}

ReviewWindow::~ReviewWindow()
{
    // The store's thread ends first: what it still finds has nowhere to go.
    m_worker.reset();
}

void ReviewWindow::BuildControls(QVBoxLayout* right)
{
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
    button(tr("后退10秒"), QStringLiteral("Shift+←"), [this] { Jump(-10000); });
    button(tr("上一帧"), QStringLiteral("←"), [this] { Step(-1); });
    m_play = button(tr("播放"), tr("空格"), [this] { TogglePlay(); });
    button(tr("下一帧"), QStringLiteral("→"), [this] { Step(1); });
    button(tr("前进10秒"), QStringLiteral("Shift+→"), [this] { Jump(10000); });
    button(tr("下一事件"), QStringLiteral("PageDown"), [this] { GoToEvent(true); });
    controls->addWidget(new QLabel(tr("速度："), this));
    m_speed = new QComboBox(this);
    m_speed->setFocusPolicy(Qt::NoFocus);
    m_speed->setToolTip(tr("1x 即录制时的真实速度（↑/↓ 调整）"));
    for (double speed : kSpeeds) {
        m_speed->addItem(QStringLiteral("%1x").arg(speed));
    }
    connect(m_speed, &QComboBox::currentIndexChanged, this, [this](int index) {
        for (PlayerPane* pane : m_panes) {
            pane->SetSpeed(kSpeeds[std::clamp(index, 0, static_cast<int>(std::size(kSpeeds)) - 1)]);
        }
    });
    controls->addWidget(m_speed);
    controls->addStretch();
    button(tr("导出片段…"), tr("把选中画面的一段录像另存为AVI或MKV文件（不重新编码）"), [this] { ExportSpan(); });
    button(tr("导出画面"), tr("把选中画面（最后点击的画面）存为JPEG图片"), [this] { ExportPicture(); });
    right->addLayout(controls);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    right->addWidget(m_status);
}

bool ReviewWindow::Busy() const
{
    return m_worker->Pending() > 0;
}

void ReviewWindow::ReadDay(const std::string& day, bool keep, std::function<void()> then)
{
    m_lastRead.start();
    m_worker->Post([this, day, keep, then = std::move(then)](RecordingStore& store) -> StoreWorker::Then {
        auto read = std::make_shared<DayRead>();
        read->days = store.Days();
        read->day = LoadDay(store, day);
        return [this, read, keep, then] {
            if (read->day.day != m_wantedDay) {
                ListDays(read->days);  // another day was asked for meanwhile
                return;
            }
            DayWasRead(*read, keep);
            if (then) {
                then();
            }
        };
    });
}

void ReviewWindow::DayWasRead(const DayRead& read, bool keep)
{
    ListDays(read.days);
    m_day = read.day;  // the ruler and the rows look at this one
    if (keep) {
        m_timeline->DayChanged();
        for (PlayerPane* pane : m_panes) {
            const RecordingClock clock = ClockOf(m_day, pane->Camera(), pane->Path());
            if (!clock.Empty()) {
                pane->SetClock(clock);
            }
        }
    } else {
        m_timeline->SetDay(&m_day);
        m_timeline->SetCursor(0);
        int spans = 0;
        for (const CameraDay& camera : m_day.cameras) {
            spans += static_cast<int>(camera.spans.size());
        }
        SetStatus(tr("%1：%2个摄像头，%3个录像文件")
                      .arg(QString::fromStdString(m_day.day))
                      .arg(m_day.cameras.size())
                      .arg(spans));
    }
    FillEvents();
}

void ReviewWindow::ListDays(const std::vector<std::string>& days)
{
    bool same = static_cast<int>(days.size()) == m_days->count();
    for (size_t i = 0; same && i < days.size(); ++i) {
        same = m_days->item(static_cast<int>(i))->text().toStdString() == days[i];
    }
    if (!same) {
        const QSignalBlocker quiet(m_days);
        m_days->clear();
        for (const std::string& day : days) {
            m_days->addItem(QString::fromStdString(day));
        }
        for (const auto& [day, events] : m_eventsOnDay) {
            MarkDay(day, events);
        }
        MarkDays();
    }
    const auto found = m_days->findItems(QString::fromStdString(m_wantedDay), Qt::MatchExactly);
    if (!found.isEmpty() && m_days->currentItem() != found.front()) {
        const QSignalBlocker quiet(m_days);
        m_days->setCurrentItem(found.front());
    }
}

void ReviewWindow::MarkDays()
{
    // Counting a day's events reads its event files: aside, after whatever the user asked for.
    for (int row = 0; row < m_days->count(); ++row) {
        const std::string day = m_days->item(row)->text().toStdString();
        if (m_eventsOnDay.count(day) != 0) {
            continue;
        }
        m_eventsOnDay[day] = -1;  // being counted
        m_worker->Post(
            [this, day](RecordingStore& store) -> StoreWorker::Then {
                const int events = static_cast<int>(EventsOf(LoadDay(store, day)).size());
                return [this, day, events] { MarkDay(day, events); };
            },
            false);
    }
}

void ReviewWindow::MarkDay(const std::string& day, int events)
{
    m_eventsOnDay[day] = events;
    const auto found = m_days->findItems(QString::fromStdString(day), Qt::MatchExactly);
    if (found.isEmpty() || events < 0) {
        return;
    }
    QListWidgetItem* item = found.front();
    QFont font = item->font();
    font.setBold(events > 0);
    item->setFont(font);
    item->setIcon(events > 0 ? EventMark() : QIcon());
    item->setToolTip(events > 0 ? tr("%n个事件", nullptr, events) : tr("没有事件"));
}

void ReviewWindow::FillEvents()
{
    const std::vector<EventRow> rows = EventsOf(m_day);
    MarkDay(m_day.day, static_cast<int>(rows.size()));
    m_events->clear();
    QList<QTreeWidgetItem*> items;
    for (const EventRow& row : rows) {
        auto* item = new QTreeWidgetItem({ClockText(row.startMs), NameOf(row.camera), KindText(row.kind),
                                          row.finished ? LengthText(row.lengthMs) : tr("未结束")});
        item->setToolTip(1, item->text(1));  // where the column cuts a long name
        item->setData(0, kCameraRole, row.camera);
        item->setData(0, kPathRole, QString::fromStdString(row.path));
        item->setData(0, kFrameRole, static_cast<qlonglong>(row.frame));
        items.push_back(item);
    }
    m_events->addTopLevelItems(items);
}

void ReviewWindow::Refresh()
{
    if (m_wantedDay.empty()) {
        m_worker->Post([this](RecordingStore& store) -> StoreWorker::Then {
            auto days = std::make_shared<std::vector<std::string>>(store.Days());
            return [this, days] { ListDays(*days); };
        });
        return;
    }
    ReadDay(m_wantedDay, true);
}

void ReviewWindow::ClearPanes()
{
    for (PlayerPane* pane : m_panes) {
        pane->deleteLater();
    }
    m_panes.clear();
    m_played.clear();
    m_current = nullptr;
    m_playing = false;
    m_play->setText(tr("播放"));
}

void ReviewWindow::ShowDay(const std::string& day)
{
    m_wantedDay = day;
    ClearPanes();
    SetStatus(tr("正在读取%1的录像……").arg(QString::fromStdString(day)));
    ReadDay(day, false);
}

void ReviewWindow::ShowMoment(int camera, int64_t wallMs)
{
    const std::string day = QDateTime::fromMSecsSinceEpoch(wallMs).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    m_wantedDay = day;
    ClearPanes();
    SetStatus(tr("正在读取%1的录像……").arg(QString::fromStdString(day)));
    ReadDay(day, false, [this, camera, wallMs] {
        if (m_day.cameras.empty()) {
            SetStatus(tr("还没有%1的录像").arg(QString::fromStdString(m_day.day)));
            return;
        }
        Show(camera, wallMs, false);
    });
}

PlayerPane* ReviewWindow::PaneFor(int camera, bool add)
{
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
    const auto shown = std::find_if(m_panes.begin(), m_panes.end(), [&](PlayerPane* pane) { return pane->Camera() == camera; });
    if (shown != m_panes.end()) {
        return *shown;
    }
    if (static_cast<int>(m_panes.size()) >= kMostShown) {
        SetStatus(tr("最多同时显示%1个摄像头").arg(kMostShown));
        return nullptr;
    }
    auto* pane = new PlayerPane(camera, NameOf(camera), m_players);
    pane->SetSpeed(kSpeeds[std::clamp(m_speed->currentIndex(), 0, static_cast<int>(std::size(kSpeeds)) - 1)]);
    connect(pane, &PlayerPane::ended, this, [this, pane] { FollowOn(*pane); });
    connect(pane, &PlayerPane::clicked, this, [this, pane] { SetCurrentPane(pane); });
    connect(pane, &PlayerPane::moved, this, [this, pane](int64_t wallMs) { PaneMoved(pane, wallMs); });
    m_panes.push_back(pane);
    Layout();
    return pane;
}

void ReviewWindow::SetCurrentPane(PlayerPane* pane)
{
    m_current = pane;
    for (PlayerPane* each : m_panes) {
        each->SetCurrent(each == pane && m_panes.size() > 1);
    }
}

PlayerPane* ReviewWindow::CurrentPane() const
{
    if (m_current != nullptr && std::find(m_panes.begin(), m_panes.end(), m_current.data()) != m_panes.end()) {
        return m_current.data();
    }
    return m_panes.empty() ? nullptr : m_panes.front();
}

PlayerPane* ReviewWindow::ActivePane(const QString& whenNone)
{
    PlayerPane* pane = CurrentPane();
    if (pane == nullptr || !pane->HasRecording()) {
        if (!whenNone.isEmpty()) {
            SetStatus(whenNone);
        }
        return nullptr;
    }
    return pane;
}

void ReviewWindow::Show(int camera, int64_t wallMs, bool add)
{
    if (m_day.Camera(camera) == nullptr) {
        return;
    }
    PlayerPane* chosen = PaneFor(camera, add);
    if (chosen == nullptr) {
        return;
    }
    SetCurrentPane(chosen);
    // Every pane goes to the same moment, so that they show it side by side.
    for (PlayerPane* pane : m_panes) {
        OpenAt(*pane, wallMs, m_playing);
    }
    // Where the camera really is: a gap moves it to a recording.
    m_timeline->SetCursor(chosen->HasRecording() ? chosen->WallMs() : wallMs);
    setFocus();
}

void ReviewWindow::ShowFrame(const RecordingClock& clock, int64_t frame)
{
    PlayerPane* chosen = PaneFor(clock.camera, true);
    if (chosen == nullptr) {
        return;
    }
    SetCurrentPane(chosen);
    chosen->Open(clock, frame, m_playing);
    const int64_t wallMs = clock.TimeOf(frame);
    for (PlayerPane* pane : m_panes) {
        if (pane != chosen) {
            OpenAt(*pane, wallMs, m_playing);
        }
    }
    m_timeline->SetCursor(wallMs);
    setFocus();
}

void ReviewWindow::OpenAt(PlayerPane& pane, int64_t wallMs, bool play)
{
    if (const RecordedSpan* span = m_day.SpanAt(pane.Camera(), wallMs)) {
        Play(pane, *span, span->FrameAt(wallMs), play);
        return;
    }
    const CameraDay* camera = m_day.Camera(pane.Camera());
    if (camera == nullptr) {
        pane.ShowGap(tr("这一天没有录像"));
        return;
    }
    // The recording that ended last before the moment.
    const RecordedSpan* before = nullptr;
    for (const RecordedSpan& span : camera->spans) {
        if (span.endMs < wallMs && (before == nullptr || span.endMs > before->endMs)) {
            before = &span;
        }
    }
    if (before != nullptr && wallMs - before->endMs < kNearMs) {
        if (!before->complete) {
            // Still being written: it holds more by now than when the day was
            // read, and the player goes as far as it holds.
            const RecordingClock clock = ClockOf(m_day, pane.Camera(), before->path);
            pane.Open(clock, clock.FrameAt(wallMs, true), play);
            return;
        }
        // A click just beside a short recording means it, from its start.
        Play(pane, *before, before->firstFrame, play);
        return;
    }
    // In a gap: the next recording of this camera, if there is one today.
    for (const RecordedSpan& next : camera->spans) {
        if (next.startMs > wallMs) {
            Play(pane, next, next.firstFrame, play);
            SetStatus(tr("%1在%2没有录像，从下一段录像（%3）开始")
                          .arg(NameOf(pane.Camera()), ClockText(wallMs), ClockText(next.startMs)));
            return;
        }
    }
    pane.ShowGap(tr("%1之后没有录像").arg(ClockText(wallMs)));
}

void ReviewWindow::Play(PlayerPane& pane, const RecordedSpan& span, int64_t frame, bool play)
{
    m_played.erase(&pane);
    pane.Open(ClockOf(m_day, pane.Camera(), span.path), frame, play);
}

void ReviewWindow::PaneMoved(PlayerPane* pane, int64_t wallMs)
{
    if (m_jump.pane == pane) {
        const int64_t reached = pane->Frame();
        if (reached < m_jump.asked) {
            SetStatus(reached > m_jump.from
                          ? tr("已到%1最新录下的画面（仍在录制）").arg(NameOf(pane->Camera()))
                          : tr("%1在此之后还没有录下的画面（仍在录制）").arg(NameOf(pane->Camera())));
        }
        m_jump = {};
    }
    if (pane == CurrentPane()) {
        m_timeline->SetCursor(wallMs);
        KeepInStep(wallMs);
        // Played past what the ruler knows of a recording still being
        // written: the day is read again (aside), so the ruler keeps up.
        const RecordingClock& clock = pane->Recording();
        if (!clock.complete && !clock.pieces.empty() && wallMs > clock.pieces.back().endMs + 5000 &&
            (!m_lastRead.isValid() || m_lastRead.elapsed() > 5000)) {
            Refresh();
        }
    }
}

void ReviewWindow::KeepInStep(int64_t wallMs)
{
    // Players drift apart (each decodes at its own pace, a file may be
    // missing a second): one that is a second off is put back at the moment.
    constexpr int64_t kOffMs = 1000;
    const PlayerPane* leader = CurrentPane();
    for (PlayerPane* pane : m_panes) {
        if (pane != leader && pane->HasRecording() && std::llabs(pane->WallMs() - wallMs) > kOffMs &&
            m_day.SpanAt(pane->Camera(), wallMs) != nullptr) {
            OpenAt(*pane, wallMs, m_playing);
        }
    }
}

void ReviewWindow::FollowOn(PlayerPane& pane)
{
    // The next file of the same camera goes on where this one ended.
    if (const RecordedSpan* next = m_day.NextRecording(pane.Camera(), pane.Path())) {
        Play(pane, *next, next->firstFrame, m_playing);
        return;
    }
    // A file just finished (the recorder went on in a new one): the day is read again first.
    const QPointer<PlayerPane> waiting(&pane);
    const std::string path = pane.Path();
    ReadDay(m_wantedDay, true, [this, waiting, path] {
        if (waiting == nullptr || waiting->Path() != path) {
            return;
        }
        if (const RecordedSpan* next = m_day.NextRecording(waiting->Camera(), path)) {
            Play(*waiting, *next, next->firstFrame, m_playing);
        } else {
            SetStatus(tr("%1这一天的录像已播放完").arg(NameOf(waiting->Camera())));
            // Nothing plays any more once every pane is at its day's end.
            m_played.insert(waiting.data());
            if (std::all_of(m_panes.begin(), m_panes.end(),
                            [this](const PlayerPane* each) { return m_played.count(each) != 0; })) {
                m_playing = false;
                m_play->setText(tr("播放"));
            }
        }
    });
}

void ReviewWindow::Layout()
{
    // The cast holds because the constructor gives m_players a QGridLayout.
    auto* grid = static_cast<QGridLayout*>(m_players->layout());
    const int columns = m_panes.size() > 1 ? 2 : 1;
    for (size_t i = 0; i < m_panes.size(); ++i) {
        // One pane fills the area; with more, index 3 goes to row 1, column 1. Adding a pane that
        // is already in the grid moves it to its new cell.
        grid->addWidget(m_panes[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
        // A child added to a window already on screen stays hidden until it is shown.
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
    PlayerPane* pane = ActivePane();
    if (pane == nullptr) {
        return;
    }
    const int camera = pane->Camera();
    const int64_t target = pane->WallMs() + byMs;
    const QString name = NameOf(camera);
    // Within the recording shown, also past what the day knew of one still being written.
    const RecordingClock& clock = pane->Recording();
    const int64_t last = pane->Frames() - 1;
    const int64_t frame = clock.FrameAt(target, !clock.complete);
    if (frame > last && !clock.complete) {
        // Past what was known of it: the player reads on and stops at what
        // is written; when it stops short, the status says so.
        m_jump = {pane, pane->Frame(), frame};
        ShowFrame(clock, frame);
        return;
    }
    if (frame >= 0 && frame <= last) {
        ShowFrame(clock, frame);
        return;
    }
    if (m_day.SpanAt(camera, target) != nullptr) {
        Show(camera, target, true);
        return;
    }
    const CameraDay* day = m_day.Camera(camera);
    if (day == nullptr) {
        return;
    }
    if (byMs > 0) {
        for (const RecordedSpan& next : day->spans) {
            if (next.startMs > target) {
                ShowFrame(ClockOf(m_day, camera, next.path), next.firstFrame);
                SetStatus(tr("%1在%2没有录像，跳到下一段录像（%3）").arg(name, ClockText(target), ClockText(next.startMs)));
                return;
            }
        }
        SetStatus(tr("%1在%2之后这一天没有录像").arg(name, ClockText(target)));
        return;
    }
    const RecordedSpan* before = nullptr;
    for (const RecordedSpan& span : day->spans) {
        if (span.endMs < target && (before == nullptr || span.endMs > before->endMs)) {
            before = &span;
        }
    }
    if (before == nullptr) {
        SetStatus(tr("%1在%2之前这一天没有录像").arg(name, ClockText(target)));
        return;
    }
    ShowFrame(ClockOf(m_day, camera, before->path), before->lastFrame);
    SetStatus(tr("%1在%2没有录像，跳到上一段录像的结尾（%3）").arg(name, ClockText(target), ClockText(before->endMs)));
}

void ReviewWindow::GoToEvent(bool next)
{
    PlayerPane* pane = ActivePane();
    if (pane == nullptr) {
        return;
    }
    const int camera = pane->Camera();
    // By the time the pane will say for the event's first frame, and going
    // to that very frame: a moment between two frames never holds it back.
    const int64_t now = pane->WallMs();
    const EventRow* nearest = nullptr;
    const std::vector<EventRow> rows = EventsOf(m_day);
    for (const EventRow& row : rows) {
        if (row.camera != camera) {
            continue;
        }
        // Half a second of grace backwards, so that "previous" just after an
        // event's start goes to the one before it.
        const bool beside = next ? row.startMs > now : row.startMs < now - 500;
        if (beside && (nearest == nullptr || (next ? row.startMs < nearest->startMs : row.startMs > nearest->startMs))) {
            nearest = &row;
        }
    }
    if (nearest == nullptr) {
        SetStatus(next ? tr("%1在此之后这一天没有事件").arg(NameOf(camera))
                       : tr("%1在此之前这一天没有事件").arg(NameOf(camera)));
        return;
    }
    const RecordingClock clock = ClockOf(m_day, camera, nearest->path);
    ShowFrame(clock, nearest->frame);
    SetStatus(tr("%1 %2 %3事件").arg(NameOf(camera), ClockText(nearest->startMs), KindText(nearest->kind)));
}

void ReviewWindow::ExportSpan()
{
    const PlayerPane* pane = ActivePane(tr("请先在时间轴上选择要导出的摄像头和时刻"));
    if (pane == nullptr) {
        return;
    }
    QDialog dialog(this);
    PlainDialogFrame(&dialog);
    dialog.setWindowTitle(tr("导出片段"));
    auto* form = new QFormLayout(&dialog);
    // Date and time both: a span may run past midnight, into the next file.
    auto* from = new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(pane->WallMs()), &dialog);
    auto* to = new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(pane->WallMs() + 60000), &dialog);
    from->setObjectName(QStringLiteral("from"));
    to->setObjectName(QStringLiteral("to"));
    from->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    to->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    form->addRow(tr("摄像头："), new QLabel(NameOf(pane->Camera()), &dialog));
    form->addRow(tr("开始时间："), from);
    form->addRow(tr("结束时间："), to);
    // A camera's own stream carries no time in its pictures: it can be put in, at the cost of encoding again.
    const bool ownStream = pane->Path().size() > 4 && pane->Path().compare(pane->Path().size() - 4, 4, ".mkv") == 0;
    auto* stamp = new QCheckBox(tr("叠加时间"), &dialog);
    stamp->setToolTip(tr("把拍摄时间叠加到画面上（需要重新编码，较慢）；不勾选则原样复制"));
    stamp->setVisible(ownStream);
    form->addRow(stamp);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The end's whole second is in it.
    ExportSpanBetween(from->dateTime().toMSecsSinceEpoch(), to->dateTime().toMSecsSinceEpoch() + 999,
                      ownStream && stamp->isChecked());
}

void ReviewWindow::ExportSpanBetween(int64_t fromMs, int64_t toMs, bool labelled)
{
    const PlayerPane* pane = ActivePane(tr("请先在时间轴上选择要导出的摄像头和时刻"));
    if (pane == nullptr) {
        return;
    }
    if (toMs <= fromMs) {
        QMessageBox::warning(this, windowTitle(), tr("结束时间应晚于开始时间。"));
        return;
    }
    const int camera = pane->Camera();
    const std::string name = NameOf(camera).toStdString();
    const std::string folder = m_recordFolder;
    ++m_exports;
    SetStatus(tr("正在导出%1 %2至%3的录像……").arg(NameOf(camera), WallText(fromMs).left(19), WallText(toMs).left(19)));
    m_worker->Post([this, camera, name, folder, fromMs, toMs, labelled](RecordingStore& store) -> StoreWorker::Then {
        // A camera's own stream goes into Matroska, with its sound.
        const std::string extension = ExportExtension(store, camera, fromMs, toMs);
        const std::string target = ExportFolderIn(folder) + ExportSpanName(name, fromMs, toMs, extension);
        PictureLabel label;
        if (labelled) {
            // The time as a re-encoded recording carries it.
            label = [](YuvFrame& picture) {
                StampTimeLabel(picture, TimeLabelText(static_cast<std::time_t>(picture.wallMs / 1000)),
                               LabelOrigin(picture.Width(), picture.Height()));
            };
        }
        auto result = std::make_shared<ExportResult>(ExportWallSpan(store, camera, fromMs, toMs, target, label));
        return [this, result, target, fromMs] { Exported(*result, target, fromMs); };
    });
}

void ReviewWindow::Exported(const ExportResult& result, const std::string& target, int64_t fromMs)
{
    --m_exports;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(windowTitle());
    if (!result.ok) {
        const QString text = tr("导出失败：%1").arg(QString::fromStdString(result.error));
        SetStatus(text);
        box->setIcon(QMessageBox::Warning);
        box->setText(text);
    } else {
        QString text = tr("已导出%n帧（每秒%1帧，与录制时的速度相同）到：%2", nullptr, static_cast<int>(result.frames))
                           .arg(result.framesPerSecond, 0, 'f', 2)
                           .arg(QString::fromStdString(target));
        if (result.startMs < fromMs) {
            text += tr("\n（不重新编码时只能从关键帧开始，所以从%1开始）").arg(WallText(result.startMs).mid(11, 12));
        }
        if (result.cutShort) {
            text += tr("\n（之后的录像画面大小或编码不同，导出到此为止）");
        }
        SetStatus(text);
        box->setIcon(QMessageBox::Information);
        box->setText(text);
    }
    if (m_closeWhenDone && m_exports == 0) {
        // Closed while it was being written: it goes now that the file is whole.
        delete box;
        close();
        return;
    }
    // Not modal to the program: the user may have gone on meanwhile.
    box->open();
}

void ReviewWindow::ExportPicture()
{
    const PlayerPane* pane = ActivePane(tr("请先在时间轴上选择要导出的画面"));
    if (pane == nullptr) {
        return;
    }
    const QImage picture = pane->Picture();
    if (picture.isNull()) {
        SetStatus(tr("现在没有可以保存的画面"));
        return;
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "JPG", 95)) {
        SetStatus(tr("画面保存失败：不能编码为JPEG"));
        return;
    }
    const std::string name = ExportPictureName(NameOf(pane->Camera()).toStdString(), pane->PictureWallMs());
    const std::string folder = m_recordFolder;
    m_worker->Post([this, jpeg, name, folder](RecordingStore&) -> StoreWorker::Then {
        const std::string target = ExportFolderIn(folder) + name;
        const int error = WriteNewFile(target, jpeg.constData(), static_cast<size_t>(jpeg.size()));
        return [this, target, error] {
            const QString path = QString::fromStdString(target);
            if (error == 0) {
                SetStatus(tr("画面已保存到：%1").arg(path));
            } else if (error == EEXIST) {
                SetStatus(tr("画面保存失败：文件已存在：%1").arg(path));
            } else {
                SetStatus(tr("画面保存失败：%1（%2）").arg(path, QString::fromLocal8Bit(std::strerror(error))));
            }
        };
    });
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
    // Changing the box is enough, since its signal passes the rate to every pane. The index stops
    // at either end of the list.
    case Qt::Key_Up: m_speed->setCurrentIndex(std::min(m_speed->currentIndex() + 1, m_speed->count() - 1)); break;
    case Qt::Key_Down: m_speed->setCurrentIndex(std::max(m_speed->currentIndex() - 1, 0)); break;
    // Returns before the accept below, so that keys not used here are handled by QWidget.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void ReviewWindow::closeEvent(QCloseEvent* event)
{
    if (m_exports > 0) {
        // An export still being written finishes first; the window goes then.
        m_closeWhenDone = true;
        hide();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void ReviewWindow::SetCameraNames(std::map<int, std::string> names)
{
    m_timeline->SetCameraNames(names);
    m_names = std::move(names);
    m_timeline->update();
    FillEvents();
}

QString ReviewWindow::NameOf(int camera) const
{
    return QString::fromStdString(ReviewCameraName(m_names, camera));
}

void ReviewWindow::SetStatus(const QString& text)
{
    m_status->setText(text);
}

QString ReviewWindow::StatusText() const
{
    return m_status->text();
}
