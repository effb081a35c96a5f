/*
 * Two event filters on the application adjust dialogs from outside. One adds a spacer row to a
 * message box when it is shown, the other undoes a minimised, maximised or full-screen state. Both
 * are children of the application, and both let every event continue to its receiver.
 */
#include "app/FrameworkDialogs.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QMessageBox>
#include <QTimer>

namespace {

class CaptionWidth : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            auto* box = qobject_cast<QMessageBox*>(watched);
            auto* grid = box != nullptr ? qobject_cast<QGridLayout*>(box->layout()) : nullptr;
            // A box can be shown more than once; the property keeps a second Show from adding
            // another row.
            if (grid != nullptr && !box->property("lumvexWidened").toBool()) {
                box->setProperty("lumvexWidened", true);
                // The box sizes itself from its layout as it shows: a spacer
                // as wide as the caption, the window manager's buttons and
                // some room keeps the title whole.
                const int wanted = box->fontMetrics().horizontalAdvance(box->windowTitle()) + 160;
                // Placed at rowCount, the spacer forms a new bottom row across all columns. A
                // caption 200 pixels wide asks for 360, and the zero height adds no spacer height
                // of its own.
                grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(),
                              0, 1, grid->columnCount());
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

class DialogStateKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::WindowStateChange) {
            return false;
        }
        auto* dialog = qobject_cast<QDialog*>(watched);
        // This test also stops the filter from feeding itself: the reset below raises another
        // state change, which then carries none of the three flags.
        if (dialog == nullptr ||
            !(dialog->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))) {
            return false;
        }
        // Later, once the window manager has finished what it started.
        QTimer::singleShot(0, dialog, [dialog] {
            // The timer has the dialog as its context, so this does not run if the dialog is gone
            // by then. The owner is restored first, so that the dialog comes back above a visible
            // window.
            QWidget* owner = dialog->parentWidget() != nullptr ? dialog->parentWidget()->window() : nullptr;
            if (owner != nullptr && owner->isMinimized()) {
                owner->showNormal();
            }
            dialog->setWindowState(Qt::WindowNoState);
            dialog->show();
            dialog->raise();
            dialog->activateWindow();
        });
        return false;
    }
};

}  // namespace

QObject* KeepDialogsInNormalState(QCoreApplication& application)
{
    auto* keeper = new DialogStateKeeper(&application);
    application.installEventFilter(keeper);
    return keeper;
}

void WidenMessageBoxesForTheirCaptions(QCoreApplication& application)
{
    application.installEventFilter(new CaptionWidth(&application));
}
