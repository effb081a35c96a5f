#include "app/FrameworkDialogs.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QMessageBox>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QTranslator* InstallQtTranslations(QCoreApplication& application)
{
    QLocale locale = QLocale::system();
    if (locale.language() != QLocale::Chinese) {
        locale = QLocale(QLocale::Chinese, QLocale::China);
    }
    auto* translator = new QTranslator(&application);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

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
            if (grid != nullptr && !box->property("lumvexWidened").toBool()) {
                box->setProperty("lumvexWidened", true);
                // The box sizes itself from its layout as it shows: a spacer
                // as wide as the caption, the window manager's buttons and
                // some room keeps the title whole.
                const int wanted = box->fontMetrics().horizontalAdvance(box->windowTitle()) + 160;
                grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(),
                              0, 1, grid->columnCount());
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void WidenMessageBoxesForTheirCaptions(QCoreApplication& application)
{
    application.installEventFilter(new CaptionWidth(&application));
}
