#pragma once

#include "camera/CameraSources.h"
#include "camera/CameraChoice.h"

#include <QDialog>

#include <vector>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// Lists every camera with a check box and its stored capture size; OK hands
// the checked ones to the session.
class CSelectDevDlg : public QDialog {
    Q_OBJECT

public:
    explicit CSelectDevDlg(QWidget* parent = nullptr);

    // Shows the dialog; 1 for OK (the list is filled), 2 for Cancel.
    int DoModal();
    void OnOK();

    QTreeWidget* List() const { return m_list; }
    std::vector<CameraChoice> m_choices;

    // Fills the rows; DoModal does it, tests may call it directly.
    void OnInitDialog();
    // What a click on a row does (the list's click notification).
    void OnListClicked(QTreeWidgetItem* item, int column);

    // The network camera buttons: add one, edit or remove the selected one.
    void OnAddStream();
    void OnEditStream();
    void OnRemoveStream();
    QPushButton* AddButton() const { return m_add; }
    QPushButton* EditButton() const { return m_edit; }
    QPushButton* RemoveButton() const { return m_remove; }
    // The selected camera's own settings: detection, zones, how it records.
    void OnCameraSettings();
    QPushButton* SettingsButton() const { return m_settings; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void accept() override;

private:
    void ChooseCaptureSize(QTreeWidgetItem* item);
    // OK with no camera ticked: true when the user wants it so.
    bool ConfirmNothingRecorded();
    void FillRows();
    // The selected row's stream number, -1 when it is no stream.
    int SelectedStream() const;
    void UpdateButtons();

    QTreeWidget* m_list = nullptr;
    std::vector<CameraSource> m_sources;
    bool m_initialised = false;
    QPushButton* m_add = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_settings = nullptr;
};

// The silent selection: every camera at its stored size; returns how many.
int SelectAllCameras(CSelectDevDlg& dialog);

// True when the program's first argument is "task" in any case.
bool TaskSwitchGiven();
