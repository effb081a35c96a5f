#include "settings/AppSettings.h"

#include "settings/ExeDir.h"
#include "settings/Language.h"
#include "settings/Product.h"
#include "record/RecordFolder.h"
#include "settings/Utf8.h"

#include <QFile>
#include <QSettings>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace {

// The profile string buffer held 520 bytes, terminator included.
constexpr size_t kMaxProfileStringBytes = 519;

// "main" and "fps" give "main/fps"; QSettings takes the part before the slash as the group.
QString KeyPath(const std::string& section, const std::string& key)
{
    return QString::fromStdString(section) + '/' + QString::fromStdString(key);
}

// QSettings can be neither copied nor moved, so this return relies on the object being built
// directly in the caller's place. Changes still pending are written when the object is destroyed.
QSettings Profile()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromUtf8(kCompanyKey),
                     QString::fromUtf8(kProductTitle));
}

// A stat that fails for any reason, such as a folder that may not be searched, counts as absent.
bool PathExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Reads as far as the digits go: "12abc" gives 12, and text with no leading number gives 0, not
// the caller's default.
int LeadingInteger(const std::string& text)
{
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

}  // namespace

AppSettings::AppSettings() : AppSettings(GetExeDir()) {}

AppSettings::AppSettings(const std::string& programDir)
{
    iniMode = 1;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    top = left = right = bottom = 0;
    exeDir = programDir;
    // The name is appended directly, so exeDir has to end with a slash.
    iniPath = exeDir + kBaseName + ".ini";
    if (!PathExists(iniPath)) {
        iniMode = 0;
        return;
    }
    MigrateIniFile();
}

// The order matters: Load has to run while iniMode is still 1 to take its values from the INI
// file, and the file goes only after Save. Just the keys that Load and Save know are carried over.
void AppSettings::MigrateIniFile()
{
    m_ini.Load(iniPath);
    Load();
    iniMode = 0;
    Save();
    // A file that cannot be removed is simply migrated again next time.
    std::remove(iniPath.c_str());
}

int AppSettings::ReadInt(const std::string& section, const std::string& key, int defaultValue) const
{
    if (iniMode == 1) {
        const auto value = m_ini.Value(section, key);
        return value ? LeadingInteger(*value) : defaultValue;
    }
    const QVariant value = Profile().value(KeyPath(section, key));
    if (!value.isValid()) {
        return defaultValue;
    }
    bool ok = false;
    // Stricter than the INI branch: " 8 " gives 8, but "8fps" gives the default instead of 8.
    const int number = value.toString().trimmed().toInt(&ok);
    return ok ? number : defaultValue;
}

void AppSettings::WriteInt(const std::string& section, const std::string& key, int value)
{
    {
        auto profile = Profile();
        profile.setValue(KeyPath(section, key), value);
    }
    KeepPrivateIfSecret();
}

std::string AppSettings::ReadString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) const
{
    if (iniMode == 1) {
        const auto value = m_ini.Value(section, key);
        // The limit applies to the default as well as to a value found in the file.
        return TruncateUtf8(value ? *value : defaultValue, kMaxProfileStringBytes);
    }
    const QVariant value = Profile().value(KeyPath(section, key));
    if (!value.isValid()) {
        return defaultValue;
    }
    // A hand-edited value with unquoted commas (a GStreamer caps string, an
    // address with a query) comes back as a list; the commas are part of it.
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(',').toStdString();
    }
    return value.toString().toStdString();
}

void AppSettings::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    {
        auto profile = Profile();
        profile.setValue(KeyPath(section, key), QString::fromStdString(value));
    }
    KeepPrivateIfSecret();
}

void AppSettings::KeepPrivateIfSecret() const
{
    // The store is written anew (a new file) at every change, with the
    // usual permissions: whatever wrote it, a file holding a password is
    // made the user's alone again.
    auto profile = Profile();
    profile.sync();
    bool secret = false;
    profile.beginGroup(QStringLiteral("camera"));
    for (const QString& key : profile.childKeys()) {
        const QVariant value = profile.value(key);
        const QString text = value.typeId() == QMetaType::QStringList ? value.toStringList().join(',') : value.toString();
        secret = secret || HoldsPassword(text.toStdString());
    }
    profile.endGroup();
    if (secret) {
        QFile::setPermissions(profile.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

bool HoldsPassword(const std::string& value)
{
    // "scheme://user:password@host", or a pipeline's "user-pw=" property.
    for (size_t scheme = value.find("://"); scheme != std::string::npos; scheme = value.find("://", scheme + 3)) {
        // Taken widely: a host's port before an "@" later in the path only
        // makes a file private that need not be.
        const size_t at = value.find('@', scheme + 3);
        const size_t colon = value.find(':', scheme + 3);
        if (at != std::string::npos && colon != std::string::npos && colon < at) {
            return true;
        }
    }
    return value.find("-pw=") != std::string::npos;
}

void AppSettings::WriteSavePath(const std::string& path)
{
    WriteString("main", "savepath", path);
}

void AppSettings::Load()
{
    // A file an earlier version left readable by others with a password in it.
    KeepPrivateIfSecret();
    savepath = ReadString("main", "savepath", GetExeDir());
    useskin = ReadInt("main", "useskin", 1);
    fps = ReadInt("main", "fps", 8);
    row = ReadInt("main", "row", 0);
    col = ReadInt("main", "col", 0);
    ssdevdlg = ReadInt("main", "ssdevdlg", 1);
    tmlabel = ReadInt("main", "tmlabel", 0);
    topmost = ReadInt("main", "topmost", 0);
    top = ReadInt("window", "top", 0);
    left = ReadInt("window", "left", 0);
    right = ReadInt("window", "right", 0);
    bottom = ReadInt("window", "bottom", 0);
    run = ReadInt("auto", "run", 0);
    hide = ReadInt("auto", "hide", 0);
    record = ReadInt("auto", "record", 0);
    face = ReadInt("detect", "face", 1);
    rinterval = ReadInt("main", "rinterval", 1);
    realtime = ReadInt("main", "realtime", 0);
    recycle = ReadInt("main", "recycle", 1);
    keepdays = ReadInt("main", "keepdays", 0);
    eventdays = ReadInt("main", "eventdays", 0);
    motion = ReadInt("detect", "motion", 1);
    sensitivity = ReadInt("detect", "sensitivity", 5);
    keepaspect = ReadInt("main", "keepaspect", 0);
    askexit = ReadInt("main", "askexit", 1);
    language = ReadString(kLanguageSection, kLanguageKey, "");
}

void AppSettings::Save()
{
    QSettings profile = Profile();
    const auto put = [&profile](const char* section, const char* key, const QVariant& value) {
        profile.setValue(KeyPath(section, key), value);
    };
    put("main", "savepath", QString::fromStdString(savepath));
    put("main", "useskin", useskin);
    put("main", "fps", fps);
    put("main", "row", row);
    put("main", "col", col);
    put("main", "ssdevdlg", ssdevdlg);
    put("main", "tmlabel", tmlabel);
    put("main", "topmost", topmost);
    put("window", "top", top);
    put("window", "left", left);
    put("window", "right", right);
    put("window", "bottom", bottom);
    put("auto", "run", run);
    put("auto", "hide", hide);
    put("auto", "record", record);
    put("detect", "face", face);
    put("main", "rinterval", rinterval);
    put("main", "realtime", realtime);
    put("main", "recycle", recycle);
    put("main", "keepdays", keepdays);
    put("main", "eventdays", eventdays);
    put("detect", "motion", motion);
    put("detect", "sensitivity", sensitivity);
    put("main", "keepaspect", keepaspect);
    put("main", "askexit", askexit);
    put(kLanguageSection, kLanguageKey, QString::fromStdString(language));
    profile.sync();
    KeepPrivateIfSecret();
}

std::string AppSettings::ChosenRecordFolder() const
{
    if (savepath == GetExeDir() && ReadString("main", "savepath", "").empty()) {
        return {};
    }
    return savepath;
}

std::string AppSettings::GetDefaultRecordFolder()
{
    return DefaultRecordFolder(exeDir);
}
