/*
 * Shows the program's main options and stores them. Values pass through the dialog's own members:
 * InitValues fills these from g_settings, PushValues copies them to the controls, ReadControls
 * reads them back, and OnOK stores them in g_settings and saves. The on/off options share one
 * table, kFlags, which drives all four steps. Until OK is accepted, g_settings keeps its old
 * values.
 */
#include "dialogs/COptionsDlg.h"

#include "app/ProcessObjects.h"
#include "settings/Product.h"
#include "camera/CCameraDS.h"
#include "detect/MotionDetector.h"
#include "dialogs/Autostart.h"
#include "dialogs/CPathDialog.h"
#include "dialogs/DialogButtons.h"
#include "record/RetentionRule.h"
#include "settings/Language.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

// Accepts blanks, one optional sign, at least one decimal digit and blanks again, and nothing
// else: " -12 " gives -12, while "", "+" and "1 2" are refused. `value` is written on success
// only, so a refused text leaves the caller's number as it was.
bool ParseDialogInteger(const std::string& text, int& value)
{
    size_t at = 0;
    const auto blank = [&text](size_t i) { return i < text.size() && (text[i] == ' ' || text[i] == '\t'); };
    while (blank(at)) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    const size_t digits = at;
    long long number = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        number = number * 10 + (text[at] - '0');
        // Stopping here keeps the sum from overflowing however many digits follow. One more than
        // INT_MAX is let through because it is the magnitude of INT_MIN, and the sign is applied
        // later.
        if (number > static_cast<long long>(INT_MAX) + 1) {
            return false;
        }
        ++at;
    }
    if (at == digits) {
        return false;
    }
    while (blank(at)) {
        ++at;
    }
    if (at != text.size()) {
        return false;
    }
    number = negative ? -number : number;
    // Sorts out the one borderline magnitude: "-2147483648" passes as INT_MIN, while "2147483648"
    // is refused.
    if (number > INT_MAX || number < INT_MIN) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

namespace {

// Each check box: its dialog value, its setting, its control.
struct FlagField {
    // Pointers to members, so that one loop can reach the same option in the dialog, in the
    // settings and on the screen.
    int COptionsDlg::*value;
    int AppSettings::*setting;
    QCheckBox* COptionsDlg::*box;
};

// A row here is enough for a check box to be loaded, shown, read back and stored; an option
// missing from the table would need its own line in each of the four steps. The order of the rows
// does not matter.
const FlagField kFlags[] = {
    {&COptionsDlg::m_ssdevdlg, &AppSettings::ssdevdlg, &COptionsDlg::m_selectBox},
    {&COptionsDlg::m_tmlabel, &AppSettings::tmlabel, &COptionsDlg::m_labelBox},
    {&COptionsDlg::m_realtime, &AppSettings::realtime, &COptionsDlg::m_realtimeBox},
    {&COptionsDlg::m_run, &AppSettings::run, &COptionsDlg::m_runBox},
    {&COptionsDlg::m_hide, &AppSettings::hide, &COptionsDlg::m_hideBox},
    {&COptionsDlg::m_record, &AppSettings::record, &COptionsDlg::m_recordBox},
    {&COptionsDlg::m_face, &AppSettings::face, &COptionsDlg::m_faceBox},
    {&COptionsDlg::m_motion, &AppSettings::motion, &COptionsDlg::m_motionBox},
    {&COptionsDlg::m_recycle, &AppSettings::recycle, &COptionsDlg::m_recycleBox},
    {&COptionsDlg::m_keepaspect, &AppSettings::keepaspect, &COptionsDlg::m_keepAspectBox},
    {&COptionsDlg::m_askexit, &AppSettings::askexit, &COptionsDlg::m_askExitBox},
};

// " 天" after a number of days, in the form the number needs ("1 day", "2 days").
void FollowDaysSuffix(QSpinBox* box)
{
    const auto follow = [box](int days) { box->setSuffix(COptionsDlg::tr(" 天", "after a number of days", days)); };
    // Called once by hand because valueChanged reports later changes only, and the first number
    // needs its suffix too.
    follow(box->value());
    QObject::connect(box, &QSpinBox::valueChanged, box, follow);
}

// The little 3 x 3 grid beside the row and column fields.
QPixmap GridPicture()
{
    QPixmap picture(32, 32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setPen(Qt::black);
    for (int line = 0; line <= 3; ++line) {
        // The lines fall at 0, 10, 20 and 31; the last one sits on the final pixel of the 32-pixel
        // picture, so the outer border stays visible.
        const int at = std::min(31, line * 31 / 3);
        painter.drawLine(at, 0, at, 31);
        painter.drawLine(0, at, 31, at);
    }
    return picture;
}

}  // namespace

// The order matters: InitValues adds the entries of the segment list, so that control must exist
// already, and PushValues shows what InitValues has loaded.
COptionsDlg::COptionsDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("选项设置"));
    BuildControls();
    InitValues();
    PushValues();
}

// Creates the controls and their connections but puts no settings into them. The connections are
// therefore live when PushValues sets the values, and the enabling rules below already react to
// it.
void COptionsDlg::BuildControls()
{
    auto* layout = new QVBoxLayout(this);

    auto* grid = new QGroupBox(tr("监控预览窗布局"), this);
    auto* gridLayout = new QGridLayout(grid);
    m_deviceLabel = new QLabel(grid);
    gridLayout->addWidget(m_deviceLabel, 0, 0, 1, 5);
    gridLayout->addWidget(new QLabel(tr("行："), grid), 1, 0);
    m_rowEdit = new QLineEdit(grid);
    gridLayout->addWidget(m_rowEdit, 1, 1);
    gridLayout->addWidget(new QLabel(tr("列："), grid), 1, 2);
    m_colEdit = new QLineEdit(grid);
    gridLayout->addWidget(m_colEdit, 1, 3);
    auto* picture = new QLabel(grid);
    picture->setPixmap(GridPicture());
    gridLayout->addWidget(picture, 1, 4);
    gridLayout->addWidget(new QLabel(tr("只有一个摄像头时使用默认的1*1布局即可!"), grid), 2, 0, 1, 5);
    m_keepAspectBox = new QCheckBox(tr("保持画面比例"), grid);
    m_keepAspectBox->setToolTip(tr("画面按摄像头的宽高比显示，空出的部分留黑边；不勾选时画面拉伸填满格子"));
    gridLayout->addWidget(m_keepAspectBox, 3, 0, 1, 5);
    layout->addWidget(grid);

    auto* recording = new QGroupBox(tr("录像设置"), this);
    auto* recordingLayout = new QGridLayout(recording);
    recordingLayout->addWidget(new QLabel(tr("录像保存目录："), recording), 0, 0);
    m_folderEdit = new QLineEdit(recording);
    recordingLayout->addWidget(m_folderEdit, 0, 1);
    m_browse = new QPushButton(QStringLiteral("..."), recording);
    m_browse->setFixedWidth(32);
    recordingLayout->addWidget(m_browse, 0, 2);
    recordingLayout->addWidget(new QLabel(tr("录像帧率FPS："), recording), 1, 0);
    m_fpsEdit = new QLineEdit(recording);
    // Rates past 120 are recorded at 120 (the log says so); five digits are no rate at all.
    m_fpsEdit->setMaxLength(3);
    recordingLayout->addWidget(m_fpsEdit, 1, 1);
    recordingLayout->addWidget(
        new QLabel(tr("（帧率越大录像播放速度越快，反之越慢，建议值：5~30）"), recording), 2, 0, 1, 3);
    m_realtimeBox = new QCheckBox(tr("按实际时间录像（自动补帧或丢帧）"), recording);
    recordingLayout->addWidget(m_realtimeBox, 3, 0, 1, 3);
    auto* switches = new QHBoxLayout;
    m_selectBox = new QCheckBox(tr("显示视频设备选择框"), recording);
    m_labelBox = new QCheckBox(tr("录像的时候显示时间标签"), recording);
    switches->addWidget(m_selectBox);
    switches->addWidget(m_labelBox);
    recordingLayout->addLayout(switches, 4, 0, 1, 3);
    recordingLayout->addWidget(new QLabel(tr("分段录像，单个录像文件时长："), recording), 5, 0);
    m_segments = new QComboBox(recording);
    recordingLayout->addWidget(m_segments, 5, 1);
    m_recycleBox = new QCheckBox(tr("磁盘空间不足时自动删除最早的录像"), recording);
    recordingLayout->addWidget(m_recycleBox, 6, 0, 1, 3);
    recordingLayout->addWidget(new QLabel(tr("录像保存天数："), recording), 7, 0);
    auto* keeping = new QHBoxLayout;
    m_keepDaysBox = new QSpinBox(recording);
    m_keepDaysBox->setRange(0, kMostRetentionDays);
    FollowDaysSuffix(m_keepDaysBox);
    // Shown in place of the number and its suffix when the value is at the minimum, here 0.
    m_keepDaysBox->setSpecialValueText(tr("不限（直到磁盘满）"));
    m_keepDaysBox->setToolTip(tr("超过天数的录像自动删除（按录像最后画面的日期算，今天不算在内）"));
    keeping->addWidget(m_keepDaysBox);
    keeping->addWidget(new QLabel(tr("有移动或人脸的录像多保存："), recording));
    m_eventDaysBox = new QSpinBox(recording);
    m_eventDaysBox->setRange(0, kMostRetentionDays);
    FollowDaysSuffix(m_eventDaysBox);
    keeping->addWidget(m_eventDaysBox);
    keeping->addStretch();
    recordingLayout->addLayout(keeping, 7, 1, 1, 2);
    // Days more than "until the disk is full" mean nothing.
    connect(m_keepDaysBox, &QSpinBox::valueChanged, this, [this](int days) { m_eventDaysBox->setEnabled(days > 0); });
    m_askExitBox = new QCheckBox(tr("正在录像时退出软件先询问"), recording);
    recordingLayout->addWidget(m_askExitBox, 8, 0, 1, 3);
    layout->addWidget(recording);

    auto* monitoring = new QGroupBox(tr("监控设置"), this);
    auto* monitoringLayout = new QHBoxLayout(monitoring);
    m_motionBox = new QCheckBox(tr("启用移动侦测"), monitoring);
    monitoringLayout->addWidget(m_motionBox);
    monitoringLayout->addWidget(new QLabel(tr("灵敏度："), monitoring));
    m_sensitivityBox = new QComboBox(monitoring);
    // Levels are added in ascending order without gaps, so an entry's index is its level less
    // kMinSensitivity: level 5 is at index 4. PushValues and ReadControls convert by this rule.
    for (int level = kMinSensitivity; level <= kMaxSensitivity; ++level) {
        const QString note = level == kMinSensitivity   ? tr("（只报大的移动）")
                             : level == kMaxSensitivity ? tr("（最灵敏）")
                             : level == kDefaultSensitivity ? tr("（默认）")
                                                            : QString();
        m_sensitivityBox->addItem(QString::number(level) + note);
    }
    monitoringLayout->addWidget(m_sensitivityBox);
    m_faceBox = new QCheckBox(tr("启用人脸识别"), monitoring);
    monitoringLayout->addWidget(m_faceBox);
    monitoringLayout->addStretch();
    // Faces are searched only where something moved.
    connect(m_motionBox, &QCheckBox::toggled, this, [this](bool on) {
        // Disabling a control does not change its value: sensitivity and the face option are still
        // read and stored at OK while motion detection is off.
        m_sensitivityBox->setEnabled(on);
        m_faceBox->setEnabled(on);
    });
    layout->addWidget(monitoring);

    auto* startup = new QGroupBox(tr("启动设置"), this);
    auto* startupLayout = new QGridLayout(startup);
    m_runBox = new QCheckBox(tr("开机自动运行软件"), startup);
    m_hideBox = new QCheckBox(tr("运行时隐藏窗口"), startup);
    m_recordBox = new QCheckBox(tr("软件启动后自动开始监控录像"), startup);
    startupLayout->addWidget(m_runBox, 0, 0);
    startupLayout->addWidget(m_hideBox, 0, 1);
    startupLayout->addWidget(m_recordBox, 1, 0, 1, 2);
    auto* languageRow = new QHBoxLayout;
    languageRow->addWidget(new QLabel(tr("界面语言："), startup));
    m_languageBox = new QComboBox(startup);
    // Each language by its own name, so that whoever reads it finds it.
    m_languageBox->addItem(tr("跟随系统"), QString());
    // The second argument is the item's data, and that is what gets stored and searched for; the
    // visible name can change without touching saved settings.
    m_languageBox->addItem(QStringLiteral("中文"), QString::fromLatin1(kLanguageChinese));
    m_languageBox->addItem(QStringLiteral("English"), QString::fromLatin1(kLanguageEnglish));
    languageRow->addWidget(m_languageBox);
    languageRow->addWidget(new QLabel(tr("（重新启动软件后生效）"), startup));
    languageRow->addStretch();
    startupLayout->addLayout(languageRow, 2, 0, 1, 2);
    layout->addWidget(startup);

    // A letter cannot be typed into a number field at all; what still gets
    // through (an empty field, a pasted sign alone) is refused at OK in words.
    for (QLineEdit* number : {m_rowEdit, m_colEdit, m_fpsEdit}) {
        // The pattern sets no limit on the number of digits, so a row or column too large for an
        // int can be typed and is turned down by ParseDialogInteger.
        number->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[ \\t]*[+-]?[0-9]*[ \\t]*")), number));
    }

    AddOkCancelRow(this, layout, [this] { OnOK(); }, true);
    connect(m_browse, &QPushButton::clicked, this, &COptionsDlg::OnBrowseFolder);
    // clicked is sent for the user's own clicks and not for setChecked, so the notice does not pop
    // up when PushValues ticks the box on opening.
    connect(m_runBox, &QCheckBox::clicked, this, &COptionsDlg::OnAutoRunClicked);
}

// Loads the members from g_settings and brings them into ranges the controls can show. It also
// fills the segment list and selects its entry directly, so PushValues leaves that list alone.
void COptionsDlg::InitValues()
{
    const int devices = CCameraDS::CountDevices();
    m_deviceText = tr("检测到您有%n个视频设备，请设置行列数：", nullptr, devices).toStdString();
    m_row = g_settings.row;
    m_col = g_settings.col;
    // If either number is 0, both are replaced by the smallest square that holds every device: 5
    // devices have a root of about 2.24, rounded up to a 3 by 3 layout. With no device the layout
    // is 1 by 1.
    if (m_row == 0 || m_col == 0) {
        m_row = m_col = devices == 0 ? 1 : static_cast<int>(std::ceil(std::sqrt(static_cast<float>(devices))));
    }
    m_folder = g_settings.savepath;
    m_fps = g_settings.fps;
    // Must run before the time label is worked out below, since the loop also sets m_tmlabel and
    // would overwrite that result.
    for (const FlagField& flag : kFlags) {
        this->*flag.value = g_settings.*flag.setting;
    }
    // The recorder stamps the time unless "tmlabel" is stored and not 1; the
    // box shows that, or an OK without changes would switch the stamp off.
    m_tmlabel = g_settings.ReadInt("main", "tmlabel", 1) == 1 ? 1 : 0;
    // Keeps the list index that PushValues derives from this within the existing entries.
    m_sensitivity = std::clamp(g_settings.sensitivity, kMinSensitivity, kMaxSensitivity);
    const RetentionRule retention = UsableRetentionRule(g_settings.keepdays, g_settings.eventdays);
    m_keepdays = retention.keepDays;
    m_eventdays = retention.eventExtraDays;
    m_language = g_settings.language;

    m_segments->addItem(tr("不分段"));
    // With "no segments" at index 0, each further index equals its number of hours, so index and
    // setting convert without a table.
    for (int hours = 1; hours <= 24; ++hours) {
        m_segments->addItem(tr("%n 小时", nullptr, hours));
    }
    const int interval = g_settings.rinterval;
    // A stored length outside 0 to 24 leaves the list with nothing selected, which OnOK stores as
    // 0.
    m_segments->setCurrentIndex(interval >= 0 && interval <= 24 ? interval : -1);
}

// Copies the members to the controls; the reverse is ReadControls, and a new option needs a line
// in both unless kFlags covers it.
void COptionsDlg::PushValues()
{
    m_rowEdit->setText(QString::number(m_row));
    m_colEdit->setText(QString::number(m_col));
    m_folderEdit->setText(QString::fromStdString(m_folder));
    m_deviceLabel->setText(QString::fromStdString(m_deviceText));
    m_fpsEdit->setText(QString::number(m_fps));
    for (const FlagField& flag : kFlags) {
        (this->*flag.box)->setChecked(this->*flag.value != 0);
    }
    m_sensitivityBox->setCurrentIndex(m_sensitivity - kMinSensitivity);
    // Set here as well as in the toggled handler, because setChecked sends no signal when the
    // state stays the same: a new box is unchecked, so motion stored as 0 would leave these
    // controls enabled. The same goes for the extra days when the days to keep are 0.
    m_sensitivityBox->setEnabled(m_motion != 0);
    m_keepDaysBox->setValue(m_keepdays);
    m_eventDaysBox->setValue(m_eventdays);
    m_eventDaysBox->setEnabled(m_keepdays > 0);
    // A value of no known language follows the system, as the program does.
    m_languageBox->setCurrentIndex(std::max(0, m_languageBox->findData(QString::fromStdString(m_language))));
    m_faceBox->setEnabled(m_motion != 0);
}

// Puts the field's number in `value`. If the text is no usable integer, it names the field in a
// warning, selects the text for retyping and returns false, with `value` unchanged.
bool COptionsDlg::ReadInteger(QLineEdit* edit, const QString& field, int& value)
{
    if (ParseDialogInteger(edit->text().toStdString(), value)) {
        return true;
    }
    QMessageBox::warning(this, ProductTitle(), tr("“%1”请输入一个整数。").arg(field));
    edit->setFocus();
    edit->selectAll();
    return false;
}

bool COptionsDlg::ReadControls()
{
    // The chain stops at the first bad field, so the user gets one warning at a time. Numbers read
    // before it have already reached their members, which does no harm to g_settings because the
    // callers give up on false.
    if (!ReadInteger(m_rowEdit, tr("行"), m_row) || !ReadInteger(m_colEdit, tr("列"), m_col) ||
        !ReadInteger(m_fpsEdit, tr("录像帧率FPS"), m_fps)) {
        return false;
    }
    m_folder = m_folderEdit->text().toStdString();
    m_deviceText = m_deviceLabel->text().toStdString();
    for (const FlagField& flag : kFlags) {
        this->*flag.value = (this->*flag.box)->isChecked() ? 1 : 0;
    }
    // Undoes the shift made in PushValues: index 0 is level 1.
    m_sensitivity = m_sensitivityBox->currentIndex() + kMinSensitivity;
    m_keepdays = m_keepDaysBox->value();
    m_eventdays = m_eventDaysBox->value();
    m_language = m_languageBox->currentData().toString().toStdString();
    return true;
}

void COptionsDlg::OnBrowseFolder()
{
    CPathDialog picker(m_folder, this);
    // Any result but 1 counts as cancelled and keeps the present folder.
    if (picker.DoModal() != 1) {
        return;
    }
    m_folder = picker.GetPathName();
    // The folder is kept with a closing slash: "/video" becomes "/video/", one that already ends
    // in a slash stays as it is, and an empty path becomes "/".
    if (m_folder.empty() || m_folder.back() != '/') {
        m_folder += '/';
    }
    // Only the folder field changes; what was typed elsewhere stays.
    m_folderEdit->setText(QString::fromStdString(m_folder));
}

// Takes the path from AutostartEntryPath, the function SetAutoStartFor also uses, so the place
// named to the user is the place written.
QString AutostartNotice()
{
    return COptionsDlg::tr("点击“确定”后，将在 %1 创建桌面的自动启动项，以后每次登录桌面时本软件会自动运行。\n"
                           "如果在桌面的“启动应用程序”（或“会话和启动”）设置中关闭了这一项，或者所用的窗口管理器不执行"
                           "自动启动项，软件就不会自动运行。")
        .arg(QString::fromStdString(AutostartEntryPath()));
}

// Tells the user what ticking the box will lead to; the entry itself is not touched before OK. The
// click has already changed the box, and ReadControls brings that state into m_run. As it reads
// all the fields, a bad number elsewhere is reported here instead of the notice.
void COptionsDlg::OnAutoRunClicked()
{
    if (!ReadControls()) {
        return;
    }
    if (m_run == 1) {
        QMessageBox::warning(this, ProductTitle(), AutostartNotice());
    }
}

// Nothing is stored unless ReadControls succeeds; otherwise the dialog stays open at the field to
// correct.
void COptionsDlg::OnOK()
{
    if (!ReadControls()) {
        return;
    }
    g_settings.row = m_row;
    g_settings.col = m_col;
    g_settings.fps = m_fps;
    g_settings.savepath = m_folder;
    for (const FlagField& flag : kFlags) {
        g_settings.*flag.setting = this->*flag.value;
    }
    g_settings.sensitivity = m_sensitivity;
    g_settings.keepdays = m_keepdays;
    g_settings.eventdays = m_eventdays;
    g_settings.language = m_language;
    const int selected = m_segments->currentIndex();
    // The index is the number of hours; both "no segments" (0) and no selection (-1) are stored as
    // 0.
    g_settings.rinterval = selected > 0 ? selected : 0;

    // On every OK, whether or not the box changed; nobody waits for it.
    const int run = m_run;
    // The task captures a copy of the number, not the dialog, because it may run after the dialog
    // has gone. A value of 0 removes the entry, 1 writes it again with the program's current path.
    QThreadPool::globalInstance()->start([run] { SetAutoStart(run); });

    // Saved before the message box opens, so the options are not left waiting for the user to
    // dismiss it.
    g_settings.Save();
    QMessageBox::information(this, ProductTitle(), tr("选项配置将在下次开始录像时生效!"));
    done(QDialog::Accepted);
}
