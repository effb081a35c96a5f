#include "app/CLumvexApp.h"

#include "app/CommandLine.h"
#include "app/ProcessObjects.h"
#include "app/Product.h"
#include "app/SignalExit.h"
#include "ui/CLumvexDlg.h"
#include "update/UpdateCheck.h"
#include "update/UpdateInfo.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSessionManager>

int CLumvexApp::InitInstance(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(m_applicationName));
    QApplication::setOrganizationName(QString::fromStdString(m_companyKey));
    QApplication::setQuitOnLastWindowClosed(true);

    const std::string help = ConfiguredHelpAddress();
    UpdateInfo.Modify([&help](UpdateInfoFields& fields) { fields.help = help; });
    g_settings.Load();

    std::vector<std::string> arguments(argv + 1, argv + argc);
    CLumvexDlg dialog(ParseCommandLine(arguments));

    // A log-out or a service stop ends the program like the exit command, so
    // that every recording is finished first.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &dialog,
                     [&dialog](QSessionManager&) { dialog.OnCancel(); }, Qt::DirectConnection);
    SignalExit signalExit([&dialog] { dialog.OnCancel(); });

    dialog.OnInitDialog();
    dialog.show();
    QApplication::exec();
    return 0;
}
