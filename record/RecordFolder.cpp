/*
 * Picks the folder recordings go to and creates it where needed. A stored path that exists wins;
 * otherwise the folder beside the program is tried, then the one under the user's videos folder.
 */
#include "record/RecordFolder.h"

#include <QDir>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kRecordFolderName = "监控录像";

bool IsDirectory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WithSlash(const std::string& folder)
{
    // An empty folder stays empty, so what is appended becomes a relative path and not one under
    // the root.
    return folder.empty() || folder.back() == '/' ? folder : folder + '/';
}

}  // namespace

std::string UserVideosRecordFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (base.isEmpty()) {
        base = QDir::homePath();
    }
    const QString folder = QDir(base).filePath(QString::fromUtf8(kRecordFolderName));
    QDir().mkpath(folder);
    return folder.toStdString() + '/';
}

std::string DefaultRecordFolder(const std::string& programDir)
{
    const std::string folder = WithSlash(programDir) + kRecordFolderName + '/';
    if (!IsDirectory(folder)) {
        ::mkdir(folder.c_str(), 0755);
    }
    // Decides by the folder itself, not by mkdir's result: one that was there already must be
    // writable too.
    if (IsDirectory(folder) && ::access(folder.c_str(), W_OK | X_OK) == 0) {
        return folder;
    }
    return UserVideosRecordFolder();
}

std::string RecordFolderFor(const std::string& stored, const std::string& programDir)
{
    struct stat info {};
    if (!stored.empty() && ::stat(stored.c_str(), &info) == 0) {
        return WithSlash(stored);
    }
    return DefaultRecordFolder(programDir);
}
