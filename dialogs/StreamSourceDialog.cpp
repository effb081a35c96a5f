/*
 * Edits a network source and closes with OK only after the address has been tried. OnOK starts
 * TrySource on a worker thread, which posts its result back to OnTried in the dialog's own thread.
 * OK stays disabled in between, so one trial runs at a time. The worker uses the dialog and its
 * m_cancel flag, so the destructor raises the flag and joins before the members go away.
 */
#include "dialogs/StreamSourceDialog.h"

#include "camera/CameraSources.h"
#include "dialogs/DialogButtons.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>
#include <QVBoxLayout>

StreamSourceDialog::StreamSourceDialog(const std::string& name, const std::string& address, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("网络摄像头"));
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
    // Splits only an address with both a scheme and a user name; anything else, such as a file
    // path or a pipeline, is shown unchanged.
    if (url.isValid() && !url.userName().isEmpty() && !url.scheme().isEmpty()) {
        m_user->setText(url.userName());
        m_password->setText(url.password());
        QUrl bare = url;
        bare.setUserInfo(QString());
        m_address->setText(bare.toString());
    } else {
        m_address->setText(QString::fromStdString(address));
    }
    form->addRow(QStringLiteral("名称："), m_name);
    form->addRow(QStringLiteral("地址："), m_address);
    form->addRow(QStringLiteral("用户名："), m_user);
    form->addRow(QStringLiteral("密码："), m_password);
    layout->addLayout(form);
    auto* hint = new QLabel(QStringLiteral("地址可以是 rtsp:// 或 http:// 网络摄像头、视频文件，\n"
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
    // The flag has to be raised before the join, since TrySource is given a pointer to it.
    // Destroying a std::thread that is still joinable would end the program.
    m_cancel = true;
    if (m_trial.joinable()) {
        m_trial.join();
    }
}

std::string StreamSourceDialog::Name() const
{
    return m_name->text().trimmed().toStdString();
}

std::string StreamSourceDialog::Address() const
{
    // Puts the separate fields back into one address. The address is trimmed, while user name and
    // password go in as typed.
    return WithCredentials(m_address->text().trimmed().toStdString(), m_user->text().toStdString(),
                           m_password->text().toStdString());
}

QString StreamSourceDialog::StatusText() const
{
    return m_status->text();
}

void StreamSourceDialog::OnOK()
{
    // A finished thread stays joinable until joined, and assigning over it would end the program.
    // The wait is short: OK is enabled again only once the earlier trial has posted its result.
    if (m_trial.joinable()) {
        m_trial.join();
    }
    m_ok->setEnabled(false);
    m_status->setText(QStringLiteral("正在连接……"));
    // Address() is evaluated in the capture list, still in the dialog's thread, because widgets
    // must not be read from the worker.
    m_trial = std::thread([this, address = Address()] {
        const SourceTrial trial = TrySource(address, &m_cancel);
        if (m_cancel) {
            return;
        }
        // Queued, so OnTried touches the widgets in their own thread; the result is copied into
        // the call.
        QMetaObject::invokeMethod(
            this, [this, trial] { OnTried(trial); }, Qt::QueuedConnection);
    });
}

void StreamSourceDialog::OnTried(const SourceTrial& trial)
{
    // Enabled first, so that after a failure the user can correct the address and try again.
    m_ok->setEnabled(true);
    if (!trial.works) {
        m_status->setText(QStringLiteral("无法使用这个地址：%1").arg(QString::fromStdString(trial.reason)));
        return;
    }
    m_status->setText(QStringLiteral("连接成功：%1x%2").arg(trial.width).arg(trial.height));
    accept();
}
