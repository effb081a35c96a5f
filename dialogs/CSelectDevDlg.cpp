/*
 * Shows the cameras as rows with a check box, a link to pick the capture size and the size itself,
 * and turns the ticked rows into m_choices on OK. A row's number is also its index in m_sources,
 * so FillRows rebuilds both together and the list must never be reordered. Sizes picked here wait
 * in their row until OK, whereas adding, editing or removing a network camera changes g_settings
 * at once and refills the list. With the "task" switch DoModal confirms the filled list without
 * showing it.
 */
#include "dialogs/CSelectDevDlg.h"

#include "app/CommandLine.h"
#include "app/ProcessObjects.h"
#include "camera/CCameraDS.h"
#include "camera/CaptureSize.h"
#include "dialogs/CaptureSizeDialog.h"
#include "dialogs/CameraSettingsDialog.h"
#include "engine/CameraSettings.h"
#include "dialogs/DialogButtons.h"
#include "dialogs/StreamSourceDialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QMouseEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kNameColumn = 0;
constexpr int kSetColumn = 1;
// The size column also carries a flag under Qt::UserRole: true once the user has picked a size
// that OnOK still has to store.
constexpr int kSizeColumn = 2;
constexpr int kNameWidth = 140;
constexpr int kSetWidth = 100;

}  // namespace

// Element 0 is the program itself, so index 1 may be read only when there are two. The arguments
// come from Qt, so the application object must exist first.
bool TaskSwitchGiven()
{
    const QStringList arguments = QCoreApplication::arguments();
    return arguments.size() >= 2 && EqualsIgnoringCase(arguments.at(1).toStdString(), "task");
}

CSelectDevDlg::CSelectDevDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("请选择视频设备"));
    resize(466, 200);
    auto* layout = new QVBoxLayout(this);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("list1024"));
    m_list->setRootIsDecorated(false);
    // Sorting would break the match between row numbers and m_sources, on which nearly every
    // method here relies.
    m_list->setSortingEnabled(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setColumnCount(3);
    m_list->setHeaderLabels({tr("摄像头列表"), tr("设置摄像头属性"), tr("摄像头属性")});
    layout->addWidget(m_list);
    auto* streams = new QHBoxLayout;
    m_add = new QPushButton(tr("添加网络摄像头…"), this);
    m_edit = new QPushButton(tr("修改…"), this);
    m_remove = new QPushButton(tr("删除"), this);
    streams->addWidget(m_add);
    streams->addWidget(m_edit);
    streams->addWidget(m_remove);
    streams->addStretch();
    m_settings = new QPushButton(tr("侦测与录像设置…"), this);
    streams->addWidget(m_settings);
    layout->addLayout(streams);
    connect(m_add, &QPushButton::clicked, this, &CSelectDevDlg::OnAddStream);
    connect(m_edit, &QPushButton::clicked, this, &CSelectDevDlg::OnEditStream);
    connect(m_remove, &QPushButton::clicked, this, &CSelectDevDlg::OnRemoveStream);
    connect(m_settings, &QPushButton::clicked, this, &CSelectDevDlg::OnCameraSettings);
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });

    AddOkCancelRow(this, layout, [this] { OnOK(); });

    // The view may toggle a check box on the press itself, before any signal:
    // the state is taken from the press event before the view sees it.
    m_list->viewport()->installEventFilter(this);
    connect(m_list, &QTreeWidget::itemClicked, this, &CSelectDevDlg::OnListClicked);
}

// Takes over left-button events that fall on a row's check box and passes everything else on to
// QDialog. Positions are in viewport coordinates, because the filter sits on the viewport and not
// on the list.
bool CSelectDevDlg::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched != m_list->viewport() || (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
                                          type != QEvent::MouseButtonRelease)) {
        return QDialog::eventFilter(watched, event);
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint at = mouse->position().toPoint();
    QTreeWidgetItem* item = m_list->itemAt(at);
    if (item == nullptr || mouse->button() != Qt::LeftButton) {
        return QDialog::eventFilter(watched, event);
    }
    // Asks the style for the check box's place as for a drawn item. Without the HasCheckIndicator
    // feature it would reserve no room for a box.
    QStyleOptionViewItem option;
    option.initFrom(m_list);
    option.rect = m_list->visualItemRect(item);
    // The name column's left edge moves with horizontal scrolling: scrolled by 30 pixels it lies
    // at -30, and the box with it.
    option.rect.setLeft(m_list->header()->sectionViewportPosition(kNameColumn));
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = m_list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, m_list);
    if (!box.contains(at)) {
        return QDialog::eventFilter(watched, event);
    }
    // The box is ours: every click on it toggles it once, also the quick
    // second one that arrives as a double click (the view would drop it).
    if (type == QEvent::MouseButtonRelease) {
        item->setCheckState(kNameColumn, item->checkState(kNameColumn) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    // Presses and double clicks on the box are swallowed without effect and only a release
    // toggles. A quick pair arrives as press, release, double click, release, so it toggles twice
    // and ends where it began.
    return true;
}

// Works once per dialog: a later DoModal after a direct call keeps the rows and the ticks already
// there.
void CSelectDevDlg::OnInitDialog()
{
    if (m_initialised) {
        return;
    }
    m_initialised = true;
    // A viewport without a width yet falls back to 446, which leaves 446 - 140 - 100 = 206 pixels
    // for the size column. The lower limit of 60 takes over below a width of 300.
    const int clientWidth = m_list->viewport()->width() > 0 ? m_list->viewport()->width() : 446;
    m_list->setColumnWidth(kNameColumn, kNameWidth);
    m_list->setColumnWidth(kSetColumn, kSetWidth);
    m_list->setColumnWidth(kSizeColumn, std::max(60, clientWidth - kNameWidth - kSetWidth));
    FillRows();
}

// Rebuilds the rows from a fresh listing, each camera ticked to begin with. The old items are
// deleted by clear(), so no QTreeWidgetItem pointer may be kept across this call.
void CSelectDevDlg::FillRows()
{
    m_list->clear();
    // One listing for all rows: each listing opens every video node.
    m_sources = CCameraDS::Sources();
    // With the rows gone nothing is current, so this turns off the edit, remove and settings
    // buttons. It stands before the early return so that an empty list gets it too.
    UpdateButtons();
    if (m_sources.empty()) {
        // A machine without a webcam: say so, and how a network camera is added.
        for (const QString& line : {tr("没有找到摄像头（USB 摄像头未接入，也没有配置网络摄像头）。"),
                                    tr("网络摄像头可以用下面的“添加网络摄像头…”加入（rtsp://、http:// 地址，"),
                                    tr("视频文件，或 GStreamer 管道），需要密码的也可以。")}) {
            auto* item = new QTreeWidgetItem(m_list);
            item->setText(kNameColumn, line);
            item->setFirstColumnSpanned(true);
            // Neither selectable nor checkable: OnOK tells these text lines from cameras by the
            // missing Qt::ItemIsUserCheckable flag.
            item->setFlags(Qt::ItemIsEnabled);
        }
        return;
    }
    for (int index = 0; index < static_cast<int>(m_sources.size()); ++index) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(kNameColumn, QString::fromStdString(CameraLabel(m_sources[index].name, index)));
        item->setText(kSetColumn, tr("点击设置属性"));
        item->setForeground(kSetColumn, QColor(0, 0, 128));
        // What the camera really delivered when it last ran, else what is stored.
        const std::string delivered = DeliveredSize(m_sources[index].location);
        item->setText(kSizeColumn,
                      QString::fromStdString(delivered.empty() ? StoredCaptureSize(index, m_sources) : delivered));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(kNameColumn, Qt::Checked);
    }
    // The columns' own widths, wider where a name or the link text needs it
    // (English runs longer); the dialog widens to hold them, up to the screen.
    for (const auto& [column, least] : {std::pair{kNameColumn, kNameWidth}, std::pair{kSetColumn, kSetWidth}}) {
        m_list->resizeColumnToContents(column);
        m_list->setColumnWidth(column, std::max(least, m_list->columnWidth(column)));
    }
    // The width the columns need plus the list's frame on both sides and the layout's margins. The
    // dialog only ever grows to it, so a width the user has enlarged stays.
    const int wanted = m_list->header()->length() + m_list->frameWidth() * 2 + layout()->contentsMargins().left() +
                       layout()->contentsMargins().right();
    if (wanted > width()) {
        resize(std::min(wanted, screen() != nullptr ? screen()->availableGeometry().width() : wanted), height());
    }
}

// The rows must be filled before OnOK reads them. On the "task" path the dialog is not visible, so
// OnOK asks nothing and the result is 1 even without a camera.
int CSelectDevDlg::DoModal()
{
    OnInitDialog();
    if (TaskSwitchGiven()) {
        // Started with "task": confirm every listed camera at once.
        OnOK();
        return 1;
    }
    return exec() == QDialog::Accepted ? 1 : 2;
}

// Sends any acceptance of the dialog through OnOK, so none skips collecting the choices. For the
// same reason OnOK ends with done() and not accept(), which would call it again without end.
void CSelectDevDlg::accept()
{
    OnOK();
}

void CSelectDevDlg::OnOK()
{
    // OnOK can run again after the user went back from the warning, so choices of the earlier
    // attempt must not pile up.
    m_choices.clear();
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = m_list->topLevelItem(row);
        if (!(item->flags() & Qt::ItemIsUserCheckable) || item->checkState(kNameColumn) != Qt::Checked) {
            continue;
        }
        const CaptureSize size = ParseCaptureSize(item->text(kSizeColumn).toStdString());
        // The row number identifies the camera, so gaps are kept: with three cameras and the
        // second unticked, the choices carry 0 and 2.
        m_choices.push_back({row, size.width, size.height, item->text(kNameColumn).toStdString()});
    }
    // Shown to the user (not the "task" start): OK with nothing ticked would
    // quietly record nothing, so it says so and lets the user go back.
    if (m_choices.empty() && isVisible() && !ConfirmNothingRecorded()) {
        return;
    }
    // Sizes picked in the dialog are kept only now: Cancel keeps the stored ones.
    for (int row = 0; row < m_list->topLevelItemCount() && row < static_cast<int>(m_sources.size()); ++row) {
        const QTreeWidgetItem* item = m_list->topLevelItem(row);
        if (item->data(kSizeColumn, Qt::UserRole).toBool()) {
            g_settings.WriteString("camera", CaptureSizeKey(row, m_sources), item->text(kSizeColumn).toStdString());
        }
    }
    done(QDialog::Accepted);
}

// Yes and No keep their roles under the new captions, so the result is still compared with Yes. No
// is the default, so Enter leads back to the list.
bool CSelectDevDlg::ConfirmNothingRecorded()
{
    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    tr("没有勾选任何摄像头，点击“不录像”将不会录像。\n要录像，请返回并勾选摄像头前面的方框。"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText(tr("不录像"));
    box.button(QMessageBox::No)->setText(tr("返回"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void CSelectDevDlg::OnListClicked(QTreeWidgetItem* item, int column)
{
    if (item == nullptr) {
        return;
    }
    // A click on the name only selects the row (for "修改…"): what is
    // recorded changes with the check box alone, which eventFilter handles.
    if (column == kSetColumn) {
        ChooseCaptureSize(item);
    }
}

void CSelectDevDlg::ChooseCaptureSize(QTreeWidgetItem* item)
{
    const int index = m_list->indexOfTopLevelItem(item);
    CaptureSizeDialog dialog(m_sources.at(index), item->text(kSizeColumn).toStdString(), this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const std::string size = dialog.SizeText();
    item->setText(kSizeColumn, QString::fromStdString(size));
    // Rows without this mark are not written by OnOK, so a delivered size that was merely shown
    // does not replace the stored one.
    item->setData(kSizeColumn, Qt::UserRole, true);  // stored at OK
}

// Counts the streams above the selected row, as local cameras may stand between them. For the rows
// local, stream, local, stream, row 3 has one stream above it and gives 1. The number indexes
// ConfiguredStreams, so both listings must hold the streams in the same order.
int CSelectDevDlg::SelectedStream() const
{
    const int row = m_list->indexOfTopLevelItem(m_list->currentItem());
    if (row < 0 || row >= static_cast<int>(m_sources.size()) ||
        m_sources[row].kind != CameraSource::Kind::Stream) {
        return -1;
    }
    int stream = 0;
    for (int index = 0; index < row; ++index) {
        stream += m_sources[index].kind == CameraSource::Kind::Stream ? 1 : 0;
    }
    return stream;
}

// Edit and remove need a network camera, while the settings button works for any camera. The upper
// bound keeps it off for the message lines.
void CSelectDevDlg::UpdateButtons()
{
    const bool stream = SelectedStream() >= 0;
    m_edit->setEnabled(stream);
    m_remove->setEnabled(stream);
    const int row = m_list->indexOfTopLevelItem(m_list->currentItem());
    m_settings->setEnabled(row >= 0 && row < static_cast<int>(m_sources.size()));
}

void CSelectDevDlg::OnAddStream()
{
    // Suggests the next number as the name: with two streams configured the new one is offered as
    // 3.
    StreamSourceDialog dialog(tr("网络摄像头 %1").arg(ConfiguredStreams(g_settings).size() + 1).toStdString(), "", this);
    if (dialog.exec() == QDialog::Accepted) {
        AddStream(g_settings, dialog.Entry());
        FillRows();
    }
}

void CSelectDevDlg::OnEditStream()
{
    // The button is disabled in this case, but the method is public and can be called without it;
    // -1 must not reach the index below.
    const int stream = SelectedStream();
    if (stream < 0) {
        return;
    }
    const auto streams = ConfiguredStreams(g_settings);
    const CameraSource& stored = streams[stream];
    StreamSourceDialog dialog(StreamEntry{stored.name, stored.location, stored.streamCopy, stored.subStream}, this);
    if (dialog.exec() == QDialog::Accepted) {
        ReplaceStream(g_settings, stream, dialog.Entry());
        FillRows();
    }
}

void CSelectDevDlg::OnRemoveStream()
{
    const int stream = SelectedStream();
    if (stream < 0) {
        return;
    }
    // The camera's own settings go with it, and the later streams' move down with theirs.
    MoveStreamSettingsDown(g_settings, stream, static_cast<int>(ConfiguredStreams(g_settings).size()));
    RemoveStream(g_settings, stream);
    FillRows();
}

void CSelectDevDlg::OnCameraSettings()
{
    QTreeWidgetItem* item = m_list->currentItem();
    const int row = m_list->indexOfTopLevelItem(item);
    if (row < 0 || row >= static_cast<int>(m_sources.size())) {
        return;
    }
    const CaptureSize size = ParseCaptureSize(item->text(kSizeColumn).toStdString());
    // The empty QImage makes the dialog fetch a picture from the camera itself, at the size shown
    // in this row.
    CameraSettingsDialog dialog(m_sources[static_cast<size_t>(row)], CameraSettingsSection(m_sources, row),
                                item->text(kNameColumn), QImage(), QSize(size.width, size.height), this);
    // The result is not needed: the dialog writes the settings itself on OK, and nothing shown in
    // this list depends on them.
    dialog.exec();
}

// Fills m_choices without touching the rows or OnOK, so it needs no OnInitDialog and neither asks
// nor stores anything.
int SelectAllCameras(CSelectDevDlg& dialog)
{
    dialog.m_choices = AllCameraChoices();
    return static_cast<int>(dialog.m_choices.size());
}
