/*
 * Takes an exclusive lock on a file named after the settings path, so that two processes with the
 * same settings meet at the same file. The constructor neither waits nor reports failure itself:
 * callers must ask Acquired. Closing the descriptor releases the lock, and the file stays on disk.
 */
#include "app/InstanceLock.h"

#include "settings/Product.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

std::string InstanceLock::LockPath()
{
    // Named after the settings file, so that a second set of settings (a test,
    // another XDG_CONFIG_HOME) is a recorder of its own.
    const QString settings = QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromUtf8(kCompanyKey),
                                       QString::fromUtf8(kProductTitle))
                                 .fileName();
    // Sixteen hex digits give a short name without path separators, the same for the same settings
    // path.
    const QByteArray hash = QCryptographicHash::hash(settings.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        runtime = QDir::tempPath();
    }
    QDir().mkpath(runtime);
    return QDir(runtime).filePath(QStringLiteral("lumvex-%1.lock").arg(QString::fromLatin1(hash))).toStdString();
}

InstanceLock::InstanceLock() : m_path(LockPath())
{
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes a held lock fail at once. A file that cannot be opened counts as not acquired
    // too.
    m_acquired = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    if (m_acquired) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        // Emptied only once the lock is held, so a refused second start leaves the holder's
        // process number in place.
        if (::ftruncate(m_fd, 0) == 0) {
            [[maybe_unused]] const ssize_t written = ::write(m_fd, pid.data(), pid.size());
        }
    }
}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}
