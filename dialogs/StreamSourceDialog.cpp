/*
 * Edits a network camera or other video source and closes on OK only after the address has been
 * tried. The stored address is split into a bare address and credentials for editing, and
 * Address() and Entry() join them again. OnOK runs the trial on a worker thread so the window
 * stays responsive; the result returns through the event loop to OnTried, which accepts the dialog
 * or shows the reason. The destructor cancels and joins that thread.
 */
#include "dialogs/StreamSourceDialog.h"

#include "camera/CameraSources.h"
#include "dialogs/DialogButtons.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The address without the user name and password, which have fields of their own.
QString WithoutCredentials(const std::string& address)
{
    const QUrl url(QString::fromStdString(address));
    // Text without a scheme or user name, such as a file path, is returned exactly as it was
    // stored, not reformatted by QUrl.
    if (url.isValid() && !url.userName().isEmpty() && !url.scheme().isEmpty()) {
        QUrl bare = url;
        bare.setUserInfo(QString());
        return bare.toString();
    }
    return QString::fromStdString(address);
}

}  // namespace

// A new entry starts with stream copy on and no sub-stream.
StreamSourceDialog::StreamSourceDialog(const std::string& name, const std::string& address, QWidget* parent)
    : StreamSourceDialog(StreamEntry{name, address, true, {}}, parent)
{
}

StreamSourceDialog::StreamSourceDialog(const StreamEntry& entry, QWidget* parent) : QDialog(parent)
{
    const std::string& name = entry.name;
    const std::string& address = entry.address;
    setWindowTitle(tr("网络摄像头"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_name = new QLineEdit(QString::fromStdString(name), this);
    m_address = new QLineEdit(this);
    m_address->setPlaceholderText(QStringLiteral("rtsp://192.168.1.10:554/stream1"));
    m_address->setMinimumWidth(360);
    m_user = new QLineEdit(this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    // An address that carries its credentials shows them in their own fields.
    const QUrl url(QString::fromStdString(address));
    // This is the same condition as in WithoutCredentials, so credentials removed from the address
    // always appear in these fields and are not lost on saving.
    if (url.isValid() && !url.userName().isEmpty() && !url.scheme().isEmpty()) {
        m_user->setText(url.userName());
        m_password->setText(url.password());
    }
    m_address->setText(WithoutCredentials(address));
    form->addRow(tr("名称："), m_name);
    form->addRow(tr("地址："), m_address);
    form->addRow(tr("用户名："), m_user);
    form->addRow(tr("密码："), m_password);
    m_mode = new QComboBox(this);
    m_mode->addItem(tr("保存原始码流（不重新编码）"));
    m_mode->addItem(tr("重新编码并叠加时间"));
    // The item order matters: index 0 means stream copy here, in FollowAddress and in Entry.
    m_mode->setCurrentIndex(entry.streamCopy ? 0 : 1);
    m_mode->setToolTip(tr("保存原始码流：录下摄像头自己的画面和声音，不占处理器，画质不损失，不叠加时间（回放时显示时间）。\n"
                          "重新编码并叠加时间：像USB摄像头一样解码、叠加时间后重新编码成AVI。"));
    form->addRow(tr("录像方式："), m_mode);
    m_sub = new QLineEdit(WithoutCredentials(entry.subStream), this);
    m_sub->setPlaceholderText(tr("可不填，如 rtsp://192.168.1.10:554/stream2"));
    m_sub->setToolTip(tr("摄像头的低分辨率子码流，用于预览和移动侦测，可大大降低处理器占用"));
    form->addRow(tr("子码流地址："), m_sub);
    layout->addLayout(form);
    connect(m_address, &QLineEdit::textChanged, this, [this] { FollowAddress(); });
    connect(m_mode, &QComboBox::currentIndexChanged, this, [this] { FollowAddress(); });
    // The address was set before the signals were connected, so the first enabled state has to be
    // worked out by hand.
    FollowAddress();
    auto* hint = new QLabel(tr("地址可以是 rtsp:// 或 http:// 网络摄像头、视频文件，\n"
                               "或以 appsink 结尾的 GStreamer 管道。确定时会先试着连接。"),
                            this);
    layout->addWidget(hint);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    m_ok = AddOkCancelRow(this, layout, [this] { OnOK(); });
}

StreamSourceDialog::~StreamSourceDialog()
{
    // The flag is set before the join so that the trial can see it and the wait need not last the
    // full attempt. The join must finish before the members go, since the worker uses m_cancel,
    // and destroying a joinable std::thread ends the program.
    m_cancel = true;
    if (m_trial.joinable()) {
        m_trial.join();
    }
}

void StreamSourceDialog::FollowAddress()
{
    // Only a network camera sends a stream of its own; a file or pipeline is always decoded.
    const bool network = IsNetworkCameraAddress(m_address->text().trimmed().toStdString());
    // Disabling the box keeps its index, so the choice returns when the address is a network
    // camera's again. Entry therefore tests the address as well as the index.
    m_mode->setEnabled(network);
    m_sub->setEnabled(network && m_mode->currentIndex() == 0);
}

StreamEntry StreamSourceDialog::Entry() const
{
    StreamEntry entry;
    entry.name = Name();
    entry.address = Address();
    entry.streamCopy = IsNetworkCameraAddress(entry.address) && m_mode->currentIndex() == 0;
    const std::string sub = m_sub->text().trimmed().toStdString();
    // An empty or non-network sub-stream text is dropped. The recording mode is not asked, so a
    // valid sub-stream address is kept even while its field is disabled.
    if (IsNetworkCameraAddress(sub)) {
        entry.subStream = WithCredentials(sub, m_user->text().toStdString(), m_password->text().toStdString());
    }
    return entry;
}

std::string StreamSourceDialog::Name() const
{
    return m_name->text().trimmed().toStdString();
}

std::string StreamSourceDialog::Address() const
{
    return WithCredentials(m_address->text().trimmed().toStdString(), m_user->text().toStdString(),
                           m_password->text().toStdString());
}

QString StreamSourceDialog::StatusText() const
{
    return m_status->text();
}

void StreamSourceDialog::OnOK()
{
    // A finished trial stays joinable until joined, and assigning a new thread over it would end
    // the program. OK is enabled again only by OnTried, so the old worker has already posted its
    // result and the join is short.
    if (m_trial.joinable()) {
        m_trial.join();
    }
    m_ok->setEnabled(false);
    m_status->setText(tr("正在连接……"));
    // The address is copied here, on the GUI thread, because the worker must not read widgets.
    m_trial = std::thread([this, address = Address()] {
        const SourceTrial trial = TrySource(address, &m_cancel);
        if (m_cancel) {
            return;
        }
        // The queued call runs OnTried on the dialog's own thread, where widgets may be changed.
        // Qt discards it if the dialog is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, trial] { OnTried(trial); }, Qt::QueuedConnection);
    });
}

void StreamSourceDialog::OnTried(const SourceTrial& trial)
{
    m_ok->setEnabled(true);
    if (!trial.works) {
        m_status->setText(tr("无法使用这个地址：%1").arg(QString::fromStdString(trial.reason)));
        return;
    }
    m_status->setText(tr("连接成功：%1x%2").arg(trial.width).arg(trial.height));
    accept();
}
