#pragma once

#include "settings/IniFile.h"

#include <string>

// Every user preference, one process-wide record (g_settings). The store is
// QSettings with the company key as organisation and the product title as
// application, one group per section.
class AppSettings {
public:
    AppSettings();
    // Builds the record for a program living in exeDir; tests use it to place
    // an old INI file beside a program of their own.
    explicit AppSettings(const std::string& exeDir);

    int ReadInt(const std::string& section, const std::string& key, int defaultValue) const;
    void WriteInt(const std::string& section, const std::string& key, int value);
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteSavePath(const std::string& path);

    void Load();
    void Save();

    // exeDir + "监控录像/", created if missing; under the user's videos folder
    // when the program folder cannot hold it (see DefaultRecordFolder).
    std::string GetDefaultRecordFolder();
    // The recording folder the user chose: `savepath`, or empty while it is
    // only what Load puts there when nothing is stored (the program's own
    // folder, which an installed program cannot write into).
    std::string ChosenRecordFolder() const;

    int iniMode = 0;
    std::string exeDir;
    std::string iniPath;
    std::string savepath;
    int useskin = 0;
    int fps = 0;
    int topmost = 0;
    int top = 0;
    int left = 0;
    int right = 0;
    int bottom = 0;
    int row = 0;
    int col = 0;
    int ssdevdlg = 0;
    int tmlabel = 0;
    int run = 0;
    int hide = 0;
    int record = 0;
    int face = 0;
    int rinterval = 0;
    // Engine switches added on Linux: play recordings in real time, and free
    // space by removing the oldest recordings when the disk runs full.
    int realtime = 0;
    int recycle = 1;
    // How long recordings are kept: days (0: until the disk is full), and
    // the days more for those that hold events.
    int keepdays = 0;
    int eventdays = 0;
    // Motion detection while recording ("detect" section): on/off, and how
    // small a movement counts, 1 to 10.
    int motion = 1;
    int sensitivity = 5;
    // The window: live pictures keep their proportions (bars) instead of
    // filling their cells; exiting while recording asks first.
    int keepaspect = 0;
    int askexit = 1;
    // The interface's language: "" follows the desktop, "zh" or "en" (Language.h).
    // Read at start; a change applies at the next one.
    std::string language;

    // Makes the settings file readable by the user alone when it holds a
    // password (a camera address with one), as any write may have made it anew.
    void KeepPrivateIfSecret() const;

private:
    void MigrateIniFile();

    IniFile m_ini;
};

// Whether a setting's value carries a password ("rtsp://user:pw@host/...").
bool HoldsPassword(const std::string& value);

// The one record of the process; made in app/ProcessObjects.cpp, where the
// process-wide objects are constructed in their fixed order.
extern AppSettings g_settings;

