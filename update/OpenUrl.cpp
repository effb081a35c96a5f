#include "update/OpenUrl.h"

#include "update/DesktopEntry.h"
#include "settings/Translate.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cctype>

bool IsOpenableWebAddress(const std::string& address)
{
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    // A mail address has no host, so its path, the part after "mailto:", is tested instead.
    if (scheme == QLatin1String("mailto")) {
        return !url.path().isEmpty();
    }
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

std::optional<std::vector<std::string>> BrowserCommand(const std::string& execTemplate, const std::string& address)
{
    // Cut the template where the placeholder begins: a quoted "%u" takes its
    // quotes with it; with no placeholder the whole template stays.
    std::string cut = execTemplate;
    // Positions are searched in the full template and the smallest wins. In browser "%u" the
    // quoted form cuts at 8; the bare %u is then found at 9, and without std::min the cut would
    // move there and leave a lone quote.
    for (const char* placeholder : {"\"%u\"", "\"%U\"", "%u", "%U"}) {
        const size_t at = execTemplate.find(placeholder);
        if (at != std::string::npos) {
            cut = execTemplate.substr(0, std::min(at, cut.size()));
        }
    }
    auto arguments = SplitExecLine(UnescapeDesktopString(cut));
    if (!arguments || arguments->empty()) {
        return std::nullopt;
    }
    // Other field codes (%i, %c, %k, %f ...) expand to nothing here.
    arguments->erase(std::remove_if(arguments->begin(), arguments->end(),
                                    [](const std::string& argument) {
                                        // Drops only arguments that are a field code and nothing
                                        // else. "%%" stays for UnescapePercent, which must run
                                        // after this so that the test sees the template's own
                                        // text.
                                        return argument.size() == 2 && argument[0] == '%' && argument[1] != '%';
                                    }),
                     arguments->end());
    for (std::string& argument : *arguments) {
        argument = UnescapePercent(argument);
    }
    // Checked again because a template such as "%i %u" is empty by now, and the address would
    // become the program to run.
    if (arguments->empty()) {
        return std::nullopt;
    }
    // Added after the unescaping, so a %20 in the address is left alone.
    arguments->push_back(address);
    return arguments;
}

namespace {

std::string DefaultBrowserExec()
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/http")});
    // Blocks for at most 3 seconds; false also covers an xdg-mime that could not be started.
    if (!query.waitForFinished(3000) || query.exitCode() != 0) {
        return {};
    }
    const QString desktopFile = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
    // Only a bare file name is accepted, so the lookup stays within the applications folders.
    if (desktopFile.isEmpty() || desktopFile.contains('/')) {
        return {};
    }
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopFile);
    if (path.isEmpty()) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith('[')) {
            // Other groups, such as desktop actions, can have Exec lines of their own, which must
            // not be taken.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
        } else if (inMainGroup && line.startsWith(QLatin1String("Exec="))) {
            return line.mid(5).toStdString();
        }
    }
    return {};
}

}  // namespace

bool OpenUrl(const std::string& address)
{
    if (!IsOpenableWebAddress(address)) {
        return false;
    }
    const QUrl url(QString::fromStdString(address));
    if (QDesktopServices::openUrl(url)) {
        return true;
    }
    const auto command = BrowserCommand(DefaultBrowserExec(), url.toString(QUrl::FullyEncoded).toStdString());
    if (!command) {
        return false;
    }
    QStringList arguments;
    for (size_t i = 1; i < command->size(); ++i) {
        arguments << QString::fromStdString((*command)[i]);
    }
    return QProcess::startDetached(QString::fromStdString(command->front()), arguments);
}

namespace {

constexpr qint64 kOpenerAnswerMs = 10000;

// xdg-open only fails later, when no program takes what it was given: its
// answer is waited for without holding up the window.
// `noOpener` runs instead when there is no xdg-open at all.
void RunXdgOpen(const QString& target, std::function<void()> noOpener, const std::string& nothingTakesIt,
                std::function<void(const std::string& reason)> failed)
{
    auto* opener = new QProcess;
    opener->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, noOpener](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            noOpener();
            opener->deleteLater();
        }
    });
    // Some openers run the program they chose in the foreground: one that
    // ends much later ends with that program, and its exit code is no answer.
    QElapsedTimer running;
    running.start();
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, failed, nothingTakesIt, running](int code, QProcess::ExitStatus status) {
                         if ((status != QProcess::NormalExit || code != 0) && running.elapsed() < kOpenerAnswerMs) {
                             failed(nothingTakesIt);
                         }
                         opener->deleteLater();
                     });
    opener->start(QStringLiteral("xdg-open"), {target});
}

}  // namespace

void OpenWebAddress(const std::string& address, std::function<void(const std::string& reason)> failed)
{
    if (!IsOpenableWebAddress(address)) {
        failed(FillArgs(TrText("OpenUrl", "网址无效（%1）"), address));
        return;
    }
    // Without the desktop's opener, what Qt and the default browser's entry can do (OpenUrl).
    const auto withoutOpener = [address, failed] {
        if (!OpenUrl(address)) {
            failed(TrText("OpenUrl", "没有可用的浏览器（未安装 xdg-open）"));
        }
    };
    RunXdgOpen(QUrl(QString::fromStdString(address)).toString(QUrl::FullyEncoded), withoutOpener,
               TrText("OpenUrl", "桌面上没有可用的浏览器"), failed);
}

void OpenLocalPath(const std::string& path, std::function<void(const std::string& reason)> failed)
{
    if (!QFileInfo::exists(QString::fromStdString(path))) {
        failed(FillArgs(TrText("OpenUrl", "找不到：%1"), path));
        return;
    }
    RunXdgOpen(
        QString::fromStdString(path),
        [failed] { failed(TrText("OpenUrl", "没有可以打开它的程序（未安装 xdg-open）")); },
        TrText("OpenUrl", "桌面上没有可以打开它的程序（文件管理器或浏览器）"), failed);
}
