#pragma once

#include "camera/CameraSources.h"

#include <QDialog>

#include <string>

class QComboBox;

// Lets the user pick a camera's capture size: the sizes the device offers,
// or any width x height for a network stream.
class CaptureSizeDialog : public QDialog {
    Q_OBJECT

public:
    CaptureSizeDialog(const CameraSource& source, const std::string& current, QWidget* parent = nullptr);
    std::string SizeText() const;
    QString ErrorText() const;

private:
    QComboBox* m_sizes = nullptr;
    class QLabel* m_error = nullptr;
};
