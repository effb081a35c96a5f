/*
 * Creates or removes the desktop entry that starts the program at log-in. SetAutoStart finds the
 * running executable and hands its path to SetAutoStartFor, which deletes the entry or writes its
 * text anew.
 */
#include "dialogs/Autostart.h"

#include "app/ProcessObjects.h"
#include "settings/Product.h"
#include "update/DesktopEntry.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

std::string AutostartEntryPath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("autostart/lumvex.desktop")).toStdString();
}

std::string AutostartEntryText(const std::string& programPath)
{
    // The path is quoted first, as a single argument, and the whole Exec value is then escaped as
    // a desktop string; "/auto" stays outside the quotes so that it arrives as an argument of its
    // own.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + EscapeDesktopString(kProductTitle) + "\n"
           "Name[en]=" + EscapeDesktopString(kEnglishProductTitle) + "\n"
           "Exec=" + EscapeDesktopString(QuoteExecArgument(programPath) + " /auto") + "\n";
}

int SetAutoStartFor(int enable, const std::string& programPath)
{
    const std::string path = AutostartEntryPath();
    if (!enable) {
        return (std::remove(path.c_str()) == 0 || errno == ENOENT) ? 0 : errno;
    }
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
    // Written whole or not at all: a half-written entry would start nothing.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        return EACCES;
    }
    // The result of write needs no check here: QSaveFile remembers a failed write, and commit then
    // returns false and leaves the old entry in place.
    const std::string text = AutostartEntryText(programPath);
    file.write(text.data(), static_cast<qint64>(text.size()));
    return file.commit() ? 0 : EIO;
}

int SetAutoStart(int enable)
{
    char path[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        return errno;
    }
    return SetAutoStartFor(enable, std::string(path, static_cast<size_t>(length)));
}
