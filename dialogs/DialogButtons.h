#pragma once

#include <QBoxLayout>
#include <QDialog>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include <functional>

// Some window managers draw minimise and maximise on every window whatever the
// hints say (Openbox does), and minimising a modal dialog there takes the
// window it belongs to along: the user is left with nothing to click. A dialog
// put into either state goes back to normal, and brings its window back too.
class DialogStateKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::WindowStateChange) {
            return false;
        }
        auto* dialog = static_cast<QWidget*>(watched);
        if (!(dialog->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))) {
            return false;
        }
        // Later, once the window manager has finished what it started.
        QTimer::singleShot(0, dialog, [dialog] {
            QWidget* owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
            if (owner && owner->isMinimized()) {
                owner->showNormal();
            }
            dialog->setWindowState(Qt::WindowNoState);
            dialog->show();
            dialog->raise();
            dialog->activateWindow();
        });
        return false;
    }
};

// A dialog's frame: a title and a close box, and never minimised or maximised.
inline void PlainDialogFrame(QDialog* dialog)
{
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog->installEventFilter(new DialogStateKeeper(dialog));
}

// The "确定" / "取消" row every dialog of the program ends with. OK runs the
// dialog's own check; Cancel closes it and changes nothing. It gives the
// dialog its plain frame as well.
inline QPushButton* AddOkCancelRow(QDialog* dialog, QBoxLayout* layout, std::function<void()> onOk,
                                   bool centred = false)
{
    PlainDialogFrame(dialog);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("确定"), dialog);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    if (centred) {
        buttons->addStretch();
    }
    layout->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, dialog, std::move(onOk));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return ok;
}
