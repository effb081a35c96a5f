/*
 * Lets the user choose how alerts are shown and which program runs on an event. The constructor
 * builds the controls and then fills them from g_settings; after that the controls alone hold the
 * edits. OnOK checks the program and writes everything back in one go, so leaving the dialog
 * another way changes no setting.
 */
#include "dialogs/AlertOptionsDialog.h"

#include "app/ProcessObjects.h"
#include "dialogs/DialogButtons.h"
#include "engine/Alerts.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

AlertOptionsDialog::AlertOptionsDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("提醒设置"));
    auto* layout = new QVBoxLayout(this);
    m_notify = new QCheckBox(tr("发现移动、信号中断或恢复时在桌面上提醒，并在托盘图标上标出（每个摄像头每分钟最多一次）"), this);
    m_sound = new QCheckBox(tr("提醒时播放提示音"), this);
    layout->addWidget(m_notify);
    layout->addWidget(m_sound);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("每个事件运行的程序："), this), 0, 0);
    m_program = new QLineEdit(this);
    m_program->setPlaceholderText(tr("（不运行程序）"));
    grid->addWidget(m_program, 0, 1);
    auto* browse = new QPushButton(tr("浏览…"), this);
    grid->addWidget(browse, 0, 2);
    grid->addWidget(new QLabel(tr("最长运行："), this), 1, 0);
    m_timeout = new QSpinBox(this);
    // The spin box keeps its value within this range, so a stored time outside it is shown, and
    // written back at OK, as the nearest limit.
    m_timeout->setRange(1, 600);
    m_timeout->setSuffix(tr(" 秒"));
    grid->addWidget(m_timeout, 1, 1, Qt::AlignLeft);
    layout->addLayout(grid);
    auto* help = new QLabel(tr("程序得到的参数依次是：摄像头号、摄像头名称、事件（motion-start、motion-end、"
                               "signal-lost、signal-back）、开始时间、结束时间（如 2016-05-01T14:03:22+08:00）。"
                               "程序直接启动，不经过命令行解释器。"),
                            this);
    help->setWordWrap(true);
    layout->addWidget(help);
    AddOkCancelRow(this, layout, [this] { OnOK(); });
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, tr("选择事件程序"), m_program->text());
        // A cancelled file dialog returns an empty string, which must not wipe the program already
        // entered.
        if (!file.isEmpty()) {
            m_program->setText(file);
        }
    });

    const AlertSettings alerts = AlertSettings::Read(g_settings);
    m_notify->setChecked(alerts.notify);
    m_sound->setChecked(alerts.sound);
    m_program->setText(QString::fromStdString(alerts.program));
    m_timeout->setValue(alerts.programTimeoutSeconds);
}

void AlertOptionsDialog::OnOK()
{
    const QString program = m_program->text().trimmed();
    // An empty field is allowed and means that no program runs. A relative name is looked up from
    // the current directory, not through PATH. On failure the dialog stays open with the entries
    // as typed and nothing is written.
    if (!program.isEmpty() && !QFileInfo(program).isExecutable()) {
        QMessageBox::warning(this, windowTitle(), tr("“%1”不是可以运行的程序。").arg(program));
        return;
    }
    AlertSettings alerts;
    alerts.notify = m_notify->isChecked();
    alerts.sound = m_sound->isChecked();
    alerts.program = program.toStdString();
    alerts.programTimeoutSeconds = m_timeout->value();
    alerts.Write(g_settings);
    accept();
}
