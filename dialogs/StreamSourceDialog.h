#pragma once

#include "engine/SourceTrial.h"

#include <QDialog>

#include <atomic>
#include <string>
#include <thread>

class QLabel;
class QLineEdit;
class QPushButton;

// Adds or edits a network camera or other source: a name, an address
// (rtsp://, http://, a video file, a GStreamer pipeline ending in appsink),
// and for a camera behind a password its user name and password. OK first
// tries the address (opened, one frame read, all within seconds) and closes
// only when it works; otherwise it says why and stays open.
class StreamSourceDialog : public QDialog {
    Q_OBJECT

public:
    StreamSourceDialog(const std::string& name, const std::string& address, QWidget* parent = nullptr);
    ~StreamSourceDialog() override;

    std::string Name() const;
    // The address to store, with the credentials put in.
    std::string Address() const;

    QLineEdit* NameEdit() const { return m_name; }
    QLineEdit* AddressEdit() const { return m_address; }
    QLineEdit* UserEdit() const { return m_user; }
    QLineEdit* PasswordEdit() const { return m_password; }
    QPushButton* OkButton() const { return m_ok; }
    QString StatusText() const;

private:
    void OnOK();
    void OnTried(const SourceTrial& trial);

    QLineEdit* m_name = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_ok = nullptr;
    std::atomic<bool> m_cancel{false};
    std::thread m_trial;
};
