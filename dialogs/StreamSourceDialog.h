#pragma once

#include "camera/CameraSources.h"
#include "engine/SourceTrial.h"

#include <QDialog>

#include <atomic>
#include <string>
#include <thread>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Adds or edits a network camera or other source: a name, an address
// (rtsp://, http://, a video file, a GStreamer pipeline ending in appsink),
// and for a camera behind a password its user name and password; for a
// network camera also how it is recorded (its own stream, the default for a
// camera added now, or re-encoded with the time label) and the address of its
// low-resolution sub-stream. OK first tries the address (opened, one frame
// read, all within seconds) and closes only when it works; otherwise it says
// why and stays open.
class StreamSourceDialog : public QDialog {
    Q_OBJECT

public:
    // A camera being added: recorded as it sends its stream unless changed.
    StreamSourceDialog(const std::string& name, const std::string& address, QWidget* parent = nullptr);
    // A stored camera, shown as it is stored.
    StreamSourceDialog(const StreamEntry& entry, QWidget* parent = nullptr);
    ~StreamSourceDialog() override;

    std::string Name() const;
    // The address to store, with the credentials put in.
    std::string Address() const;
    // Everything to store, the sub-stream with the same credentials.
    StreamEntry Entry() const;

    QComboBox* ModeBox() const { return m_mode; }
    QLineEdit* SubStreamEdit() const { return m_sub; }

    QLineEdit* NameEdit() const { return m_name; }
    QLineEdit* AddressEdit() const { return m_address; }
    QLineEdit* UserEdit() const { return m_user; }
    QLineEdit* PasswordEdit() const { return m_password; }
    QPushButton* OkButton() const { return m_ok; }
    QString StatusText() const;

private:
    void OnOK();
    void OnTried(const SourceTrial& trial);
    void FollowAddress();

    QLineEdit* m_name = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QComboBox* m_mode = nullptr;
    QLineEdit* m_sub = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_ok = nullptr;
    std::atomic<bool> m_cancel{false};
    std::thread m_trial;
};
