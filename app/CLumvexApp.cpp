/*
 * Runs the windowed program from the Qt application object to the end of its event loop. The
 * translations and dialog filters go in before the first message box can appear, and the instance
 * lock is taken before the settings are loaded and the main window is built. A session log-out and
 * a signal both end in the dialog's OnCancel.
 */
#include "app/CLumvexApp.h"

#include "app/CommandLine.h"
#include "app/ProcessObjects.h"
#include "settings/Product.h"
#include "app/InstanceLock.h"
#include "app/FrameworkDialogs.h"
#include "app/SignalWatcher.h"
#include "app/Translations.h"
#include "ui/CLumvexDlg.h"
#include "ui/ImageWindow.h"
#include "update/UpdateCheck.h"
#include "update/UpdateInfo.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSessionManager>

#include <csignal>

int CLumvexApp::InitInstance(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(m_applicationName));
    QApplication::setOrganizationName(QString::fromStdString(m_companyKey));
    QApplication::setQuitOnLastWindowClosed(true);
    // The language is read once: a change in the options applies at the next start.
    InstallTranslations(application, ConfiguredLanguage(g_settings));
    WidenMessageBoxesForTheirCaptions(application);
    KeepDialogsInNormalState(application);
    InstallImageWindows();

    // A local that lives until the function returns; declared before the dialog, it is released
    // only after the dialog is destroyed.
    const InstanceLock lock;
    if (!lock.Acquired()) {
        QMessageBox::warning(nullptr, ProductTitle(),
                             QCoreApplication::translate(
                                 "CLumvexApp", "本软件已经在运行（可能在后台录像），不能同时运行两个，以免录像文件互相覆盖。"));
        return 1;
    }

    const std::string help = ConfiguredHelpAddress();
    UpdateInfo.Modify([&help](UpdateInfoFields& fields) { fields.help = help; });
    g_settings.Load();

    // Needs argc of at least 1, since argument 0 is skipped.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    CLumvexDlg dialog(ParseCommandLine(arguments));

    // A log-out or a service stop ends the program like the exit command, so
    // that every recording is finished first.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &dialog,
                     [&dialog](QSessionManager&) { dialog.OnCancel(); }, Qt::DirectConnection);
    // Declared after the dialog, so it is destroyed first and its handlers cannot outlive the
    // dialog they refer to.
    SignalWatcher watcher({{SIGINT, [&dialog] { dialog.OnCancel(); }}, {SIGTERM, [&dialog] { dialog.OnCancel(); }}});

    dialog.OnInitDialog();
    dialog.show();
    QApplication::exec();
    return 0;
}
