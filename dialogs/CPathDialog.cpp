/*
 * Keeps a folder tree and a text field in step and hands back the path they agree on. Selecting a
 * folder in the tree writes its path into the field, and every change of the field, typed or set
 * by code, is copied into m_path and switches OK on or off. OK reads the field once more and
 * closes the dialog only when ConfirmFolder returns 0; otherwise the user stays in the field to
 * correct it.
 */
#include "dialogs/CPathDialog.h"

#include "settings/Product.h"
#include "dialogs/DialogButtons.h"
#include "dialogs/FolderChecks.h"
#include "settings/Utf8.h"

#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace {

// Applied to the UTF-8 form of the path, not to its characters: a common Chinese character takes
// three bytes, so 86 of them make 258.
constexpr size_t kMaxPathBytes = 259;

QString Format(const QString& pattern, const std::string& path)
{
    return pattern.arg(QString::fromStdString(path));
}

}  // namespace

CPathDialog::CPathDialog(const std::string& initialFolder, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(ProductTitle());
    resize(420, 460);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("请选择你要保存录像的目录"), this));
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("edit14148"));
    layout->addWidget(m_edit);

    m_model = new QFileSystemModel(this);
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_model->setRootPath(QStringLiteral("/"));
    m_tree = new QTreeView(this);
    m_tree->setModel(m_model);
    for (int column = 1; column < m_model->columnCount(); ++column) {
        m_tree->hideColumn(column);
    }
    m_tree->header()->hide();
    layout->addWidget(m_tree, 1);

    m_ok = AddOkCancelRow(this, layout, [this] { OnOK(); });
    connect(m_edit, &QLineEdit::textChanged, this, &CPathDialog::OnEditChanged);
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this, &CPathDialog::OnSelectionChanged);

    // The signals are already connected, so OK comes on again below, as soon as the tree selection
    // or the setText at the end puts a path in the field.
    m_ok->setEnabled(false);
    // Shown without a trailing slash: only the root may end in one, and OK
    // must accept the folder the dialog opened with.
    const QString start =
        QDir::cleanPath(initialFolder.empty() ? QDir::currentPath() : QString::fromStdString(initialFolder));
    const QModelIndex index = m_model->index(start);
    if (index.isValid()) {
        m_tree->setCurrentIndex(index);
        m_tree->scrollTo(index);
    }
    // The model reads folders in the background: scroll again once they are there.
    connect(m_model, &QFileSystemModel::directoryLoaded, this,
            [this] { m_tree->scrollTo(m_tree->currentIndex(), QAbstractItemView::PositionAtCenter); });
    // Show the initial folder as given, even one that does not exist yet.
    m_edit->setText(start);
}

// m_path follows the field from the constructor on, so it holds a path after Cancel too: callers
// must look at this result before using GetPathName.
int CPathDialog::DoModal()
{
    return exec() == QDialog::Accepted ? 1 : -1;
}

void CPathDialog::OnSelectionChanged()
{
    const QString path = m_model->filePath(m_tree->currentIndex());
    m_ok->setEnabled(!path.isEmpty());
    m_edit->setText(path);
}

// Runs for OnSelectionChanged's setText as well, which is how a folder picked in the tree reaches
// m_path.
void CPathDialog::OnEditChanged(const QString& text)
{
    m_path = TruncateUtf8(text.toStdString(), kMaxPathBytes);
    m_ok->setEnabled(!text.isEmpty());
}

void CPathDialog::OnOK()
{
    m_path = TruncateUtf8(m_edit->text().toStdString(), kMaxPathBytes);
    if (ConfirmFolder(m_path) != 0) {
        m_edit->setFocus();
        return;
    }
    accept();
}

void CPathDialog::Warn(int check, const std::string& path)
{
    const QString text = check == kFolderInvalid ? tr("文件夹：\n\n%1\n\n不是有效的文件夹名，请重新输入。")
                                                 : tr("文件夹：\n\n%1\n\n无法创建，请检查路径和权限。");
    QMessageBox::warning(this, ProductTitle(), Format(text, path));
}

// Passes true to ValidateFolder before the question and false only after a Yes, so the user is
// asked before a missing folder is made. A No returns -1 without a warning, since the user has
// just decided it; a failed check is explained by Warn.
int CPathDialog::ConfirmFolder(const std::string& path)
{
    int check = ValidateFolder(path, true);
    if (check != kFolderValid) {
        Warn(check, path);
        return check;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        return 0;
    }
    const auto answer = QMessageBox::question(
        this, ProductTitle(),
        Format(tr("文件夹：\n\n%1\n\n不存在。要创建这个文件夹吗？"), path),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return -1;
    }
    check = ValidateFolder(path, false);
    if (check != kFolderValid) {
        Warn(check, path);
    }
    return check;
}
