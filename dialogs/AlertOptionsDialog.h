#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QSpinBox;

// "提醒设置": the desktop notification and its sound for motion and for a
// signal lost or back, and the program run on each event.
class AlertOptionsDialog : public QDialog {
    Q_OBJECT

public:
    explicit AlertOptionsDialog(QWidget* parent = nullptr);
    void OnOK();

    QCheckBox* NotifyBox() const { return m_notify; }
    QLineEdit* ProgramField() const { return m_program; }

private:
    QCheckBox* m_notify = nullptr;
    QCheckBox* m_sound = nullptr;
    QLineEdit* m_program = nullptr;
    QSpinBox* m_timeout = nullptr;
};
