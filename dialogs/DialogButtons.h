#pragma once

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDialog>
#include <QPushButton>

#include <functional>

// A dialog's frame: a title and a close box. No minimise (a minimised modal
// dialog took the main window with it) and no maximise; where the window
// manager draws them anyway, the application puts the dialog back
// (KeepDialogsInNormalState).
inline void PlainDialogFrame(QDialog* dialog)
{
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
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
    auto* ok = new QPushButton(QCoreApplication::translate("DialogButtons", "确定"), dialog);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QCoreApplication::translate("DialogButtons", "取消"), dialog);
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
