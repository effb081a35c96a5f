#pragma once

#include <QBoxLayout>
#include <QDialog>
#include <QPushButton>

#include <functional>

// The "确定" / "取消" row every dialog of the program ends with. OK runs the
// dialog's own check; Cancel closes it and changes nothing.
inline QPushButton* AddOkCancelRow(QDialog* dialog, QBoxLayout* layout, std::function<void()> onOk,
                                   bool centred = false)
{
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
