#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// Where every setting is changed. Values leave the dialog only through OK,
// which saves them all; Cancel leaves settings and autostart entry untouched.
class COptionsDlg : public QDialog {
    Q_OBJECT

public:
    explicit COptionsDlg(QWidget* parent = nullptr);

    void OnOK();
    void OnBrowseFolder();
    void OnAutoRunClicked();

    // The dialog's values, read from and pushed into the controls.
    int m_row = 0;
    int m_col = 0;
    std::string m_folder;
    std::string m_deviceText;
    int m_fps = 8;
    int m_realtime = 0;
    int m_ssdevdlg = 1;
    int m_tmlabel = 0;
    int m_run = 0;
    int m_hide = 0;
    int m_record = 0;
    int m_face = 1;
    int m_motion = 1;
    int m_sensitivity = 5;
    int m_recycle = 1;
    int m_keepdays = 0;
    int m_eventdays = 0;
    int m_keepaspect = 0;
    int m_askexit = 1;
    std::string m_language;  // "" (follow the desktop), "zh" or "en"

    // Controls by their old ids, for tests and for the focus after a bad number.
    QLineEdit* m_rowEdit = nullptr;     // 1007
    QLineEdit* m_colEdit = nullptr;     // 1008
    QLineEdit* m_folderEdit = nullptr;  // 1010
    QPushButton* m_browse = nullptr;    // 1011
    QLabel* m_deviceLabel = nullptr;    // 1017
    QLineEdit* m_fpsEdit = nullptr;     // 1018
    QCheckBox* m_realtimeBox = nullptr;
    QCheckBox* m_selectBox = nullptr;   // 1020
    QCheckBox* m_labelBox = nullptr;    // 1015
    QComboBox* m_segments = nullptr;    // 1022
    QCheckBox* m_recycleBox = nullptr;
    QSpinBox* m_keepDaysBox = nullptr;    // 0: until the disk is full
    QSpinBox* m_eventDaysBox = nullptr;   // days more for recordings with events
    QCheckBox* m_faceBox = nullptr;     // 1021
    QCheckBox* m_motionBox = nullptr;
    QComboBox* m_sensitivityBox = nullptr;  // 1 (least) to 10, as items 0 to 9
    QCheckBox* m_runBox = nullptr;      // 1014
    QCheckBox* m_hideBox = nullptr;     // 1019
    QCheckBox* m_recordBox = nullptr;   // 1016
    QCheckBox* m_keepAspectBox = nullptr;
    QCheckBox* m_askExitBox = nullptr;
    QComboBox* m_languageBox = nullptr;  // applies at the next start

    // Reads every control into its value; false (after
    // saying so) when a number field holds no integer.
    bool ReadControls();
    void PushValues();

protected:
    void accept() override { OnOK(); }

private:
    void BuildControls();
    void InitValues();
    bool ReadInteger(QLineEdit* edit, const QString& field, int& value);
};

// What the auto-start box means on a Linux desktop, said when it is ticked.
QString AutostartNotice();

// A signed decimal integer, perhaps surrounded by blanks or tabs.
bool ParseDialogInteger(const std::string& text, int& value);
