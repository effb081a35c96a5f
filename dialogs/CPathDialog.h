#pragma once

#include <QDialog>

#include <string>

class QFileSystemModel;
class QLineEdit;
class QPushButton;
class QTreeView;

// Lets the user pick the recording folder from a folder tree or type it, and
// creates a missing folder level by level when asked to.
class CPathDialog : public QDialog {
    Q_OBJECT

public:
    explicit CPathDialog(const std::string& initialFolder = {}, QWidget* parent = nullptr);

    // 1 when a folder was confirmed with OK, -1 otherwise.
    int DoModal();
    std::string GetPathName() const { return m_path; }

    // 0 when the path is usable and the folder exists (perhaps created just
    // now); non-zero after telling the user why not.
    int ConfirmFolder(const std::string& path);

    QLineEdit* Edit() const { return m_edit; }
    QTreeView* Tree() const { return m_tree; }
    QPushButton* OkButton() const { return m_ok; }

private:
    void OnSelectionChanged();
    void OnEditChanged(const QString& text);
    void OnOK();
    void Warn(int check, const std::string& path);

    QLineEdit* m_edit = nullptr;
    QTreeView* m_tree = nullptr;
    QFileSystemModel* m_model = nullptr;
    QPushButton* m_ok = nullptr;
    std::string m_path;
};
