#include "settings/ExeDir.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "settings/Utf8.h"
#include "tests/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <fstream>
#include <sys/stat.h>

namespace {

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string ProgramDir(const std::string& path)
{
    QDir().mkpath(QString::fromStdString(path));
    return path + '/';
}

class SettingsTest : public IsolatedSettingsTest {};

TEST_F(SettingsTest, FirstStartLoadsTheDefaults)
{
    AppSettings settings(ProgramDir(TempPath("program")));
    settings.Load();
    EXPECT_EQ(settings.fps, 8);
    EXPECT_EQ(settings.ssdevdlg, 1);
    EXPECT_EQ(settings.face, 1);
    EXPECT_EQ(settings.useskin, 1);
    EXPECT_EQ(settings.rinterval, 1);
    EXPECT_EQ(settings.recycle, 1);
    EXPECT_EQ(settings.askexit, 1) << "exiting while recording asks";
    for (int value : {settings.row, settings.col, settings.tmlabel, settings.topmost, settings.top, settings.left,
                      settings.right, settings.bottom, settings.run, settings.hide, settings.record,
                      settings.realtime, settings.keepaspect}) {
        EXPECT_EQ(value, 0);
    }
    // Until the window's start check replaces it, the folder is the program's own.
    EXPECT_EQ(settings.savepath, GetExeDir());
}

TEST_F(SettingsTest, SaveThenLoadKeepsEveryField)
{
    AppSettings settings(ProgramDir(TempPath("program")));
    settings.Load();
    settings.savepath = "/srv/录像/";
    settings.fps = 25;
    settings.row = 2;
    settings.col = 3;
    settings.hide = 1;
    settings.rinterval = 0;
    settings.keepaspect = 1;
    settings.askexit = 0;
    settings.language = "en";
    settings.Save();

    AppSettings reread(ProgramDir(TempPath("program")));
    reread.Load();
    EXPECT_EQ(reread.savepath, "/srv/录像/");
    EXPECT_EQ(reread.fps, 25);
    EXPECT_EQ(reread.row, 2);
    EXPECT_EQ(reread.col, 3);
    EXPECT_EQ(reread.hide, 1);
    EXPECT_EQ(reread.rinterval, 0);
    EXPECT_EQ(reread.keepaspect, 1);
    EXPECT_EQ(reread.askexit, 0);
    EXPECT_EQ(reread.language, "en");
}

TEST_F(SettingsTest, AValueThatIsNoIntegerReadsAsTheDefault)
{
    AppSettings settings(ProgramDir(TempPath("program")));
    settings.WriteString("main", "fps", "fast");
    settings.WriteString("main", "row", "");
    settings.WriteString("main", "col", "12abc");
    EXPECT_EQ(settings.ReadInt("main", "fps", 8), 8);
    EXPECT_EQ(settings.ReadInt("main", "row", 7), 7);
    EXPECT_EQ(settings.ReadInt("main", "col", 5), 5);
    settings.WriteInt("main", "fps", -3);
    EXPECT_EQ(settings.ReadInt("main", "fps", 8), -3);
}

TEST_F(SettingsTest, StringsWithCommasReadBackWhole)
{
    AppSettings settings(ProgramDir(TempPath("program")));
    const std::string pipeline =
        "videotestsrc is-live=true ! video/x-raw,width=640,height=480,framerate=15/1 ! videoconvert ! appsink";
    settings.WriteString("camera", "stream0", pipeline);
    EXPECT_EQ(settings.ReadString("camera", "stream0", ""), pipeline);

    // A value typed into the file by hand, without the quotes QSettings writes.
    const std::string file = ConfigDir() + "/应用程序向导生成的本地应用程序/Orvane摄像头监控录像软件2016.conf";
    WriteFile(file, "[camera]\nstream1=rtsp://127.0.0.1:8554/cam?a=1,b=2\n");
    EXPECT_EQ(settings.ReadString("camera", "stream1", ""), "rtsp://127.0.0.1:8554/cam?a=1,b=2");
    EXPECT_EQ(settings.ReadString("camera", "missing", "640x480"), "640x480");
}

TEST_F(SettingsTest, IniFileIsMigratedOnceAndDeleted)
{
    const std::string programDir = ProgramDir(TempPath("program"));
    {
        // Values already in the store are overwritten by the migration, with
        // the defaults where the file is silent.
        AppSettings earlier(programDir);
        earlier.WriteInt("main", "row", 3);
        earlier.WriteInt("auto", "hide", 1);
        earlier.WriteString("camera", "size0", "1280x720");
    }
    const std::string longValue = std::string(517, 'a') + "录像";  // 523 bytes, a 3-byte character at 517
    WriteFile(programDir + "lumvex.ini", "[Main]\nFPS = 15\nsavepath=/data/rec/\nuseskin=" + std::string("0") +
                                             "\n[detect]\nface=0\n[other]\nlong=" + longValue +
                                             "\n[camera]\nsize1=800x600\n");

    AppSettings settings(programDir);
    EXPECT_EQ(settings.iniMode, 0);
    EXPECT_FALSE(Exists(programDir + "lumvex.ini"));

    AppSettings reread(programDir);
    reread.Load();
    EXPECT_EQ(reread.fps, 15);
    EXPECT_EQ(reread.savepath, "/data/rec/");
    EXPECT_EQ(reread.useskin, 0);
    EXPECT_EQ(reread.face, 0);
    EXPECT_EQ(reread.row, 0) << "keys missing from the file migrate their defaults";
    EXPECT_EQ(reread.hide, 0);
    EXPECT_EQ(reread.ssdevdlg, 1);
    // The camera keys are neither migrated nor written.
    EXPECT_EQ(reread.ReadString("camera", "size0", "none"), "1280x720");
    EXPECT_EQ(reread.ReadString("camera", "size1", "none"), "none");
}

TEST_F(SettingsTest, IniStringsAreCutTo519BytesOnACharacterBoundary)
{
    const std::string programDir = ProgramDir(TempPath("program"));
    const std::string ascii(600, 'p');
    const std::string wide = std::string(517, 'a') + "录像";
    WriteFile(programDir + "lumvex.ini", "[main]\nsavepath=" + ascii + "\n");
    AppSettings first(programDir);
    first.Load();
    EXPECT_EQ(first.savepath, std::string(519, 'p'));

    WriteFile(programDir + "lumvex.ini", "[main]\nsavepath=" + wide + "\n");
    AppSettings second(programDir);
    second.Load();
    EXPECT_EQ(second.savepath, std::string(517, 'a')) << "a character that would be cut in half is dropped";
}

TEST(Utf8Test, TruncationNeverSplitsACharacter)
{
    struct Case {
        std::string text;
        size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"abc", 5, "abc"},      {"abcdef", 3, "abc"},  {"录像", 6, "录像"}, {"录像", 5, "录"},
        {"录像", 3, "录"},      {"录像", 2, ""},       {"a录", 3, "a"},     {"", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TruncateUtf8(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
    }
}

TEST_F(SettingsTest, DefaultRecordFolderIsCreatedBesideTheProgram)
{
    const std::string programDir = ProgramDir(TempPath("program"));
    AppSettings settings(programDir);
    const std::string folder = settings.GetDefaultRecordFolder();
    EXPECT_EQ(folder, programDir + "监控录像/");
    EXPECT_TRUE(Exists(folder));
}

TEST_F(SettingsTest, DefaultRecordFolderFallsBackToVideosWhenTheProgramFolderIsReadOnly)
{
    // A file in place of the program folder: nothing can be created inside,
    // even for root, as under a read-only /usr.
    const std::string programFile = TempPath("not-a-folder");
    WriteFile(programFile, "x");
    qputenv("HOME", TempPath("home").c_str());
    qputenv("XDG_CONFIG_HOME", TempPath("home/.config").c_str());
    AppSettings settings(programFile + "/");
    const std::string folder = settings.GetDefaultRecordFolder();
    EXPECT_NE(folder.find(TempPath("home")), std::string::npos) << folder;
    EXPECT_NE(folder.find("监控录像/"), std::string::npos);
    EXPECT_TRUE(Exists(folder));
}

TEST_F(SettingsTest, ASettingsFileWithCameraAddressesIsTheUsersAlone)
{
    AppSettings settings;
    settings.WriteString("camera", "stream0", "rtsp://admin:s3cret@192.0.2.10/stream1");
    const QString file = QSettings(QSettings::NativeFormat, QSettings::UserScope,
                                   QStringLiteral("应用程序向导生成的本地应用程序"),
                                   QStringLiteral("Orvane摄像头监控录像软件2016")).fileName();
    ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_EQ(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                          QFileDevice::WriteOther),
              QFileDevice::Permissions()) << "nobody else may read the camera passwords";
}

}  // namespace

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// A file that holds a camera's password is the user's alone, whatever wrote
// it last (every change writes the file anew) and however it was before.
TEST_F(SettingsTest, AFileHoldingAPasswordStaysTheUsersAlone)
{
    AppSettings settings(ProgramDir(TempPath("program")));
    settings.WriteInt("window", "top", 10);
    const std::string file = ConfigDir() + "/应用程序向导生成的本地应用程序/Orvane摄像头监控录像软件2016.conf";
    ASSERT_TRUE(Exists(file));
    ::chmod(file.c_str(), 0644);
    settings.WriteInt("window", "left", 10);
    EXPECT_EQ(ModeOf(file), 0644u) << "no password, no change";

    settings.WriteString("camera", "stream0", "rtsp://admin:s3cr!t x@192.0.2.1/live");
    EXPECT_EQ(ModeOf(file), 0600u);
    ::chmod(file.c_str(), 0644);  // as an earlier version left it
    settings.Load();
    EXPECT_EQ(ModeOf(file), 0600u) << "found at start";
    settings.WriteInt("window", "bottom", 3);
    EXPECT_EQ(ModeOf(file), 0600u) << "a later change of another section keeps it";
    settings.fps = 12;
    settings.Save();
    EXPECT_EQ(ModeOf(file), 0600u);

    const struct {
        const char* value;
        bool secret;
    } values[] = {
        {"rtsp://admin:pw@host/live", true},       {"rtsp://host:554/live", false},
        {"http://u:p!'\" x@host/video.mjpg", true}, {"rtspsrc location=rtsp://h/ user-id=a user-pw=b ! appsink", true},
        {"videotestsrc ! appsink", false},           {"rtsp://user@host/live", false},
    };
    for (const auto& row : values) {
        EXPECT_EQ(HoldsPassword(row.value), row.secret) << row.value;
    }
}

TEST(LanguageTest, TheDesktopsLanguageIsReadAsGettextReadsIt)
{
    struct Case {
        const char* language;  // LANGUAGE
        const char* all;       // LC_ALL
        const char* messages;  // LC_MESSAGES
        const char* lang;      // LANG
        InterfaceLanguage expected;
    };
    const auto chinese = InterfaceLanguage::Chinese;
    const auto english = InterfaceLanguage::English;
    const Case cases[] = {
        {"", "", "", "", chinese},  // nothing said: the program's own language
        {"", "", "", "en_US.UTF-8", english},
        {"", "", "", "en_GB", english},
        {"", "", "", "en@quot", english},
        {"", "", "", "zh_CN.UTF-8", chinese},
        {"", "", "", "zh_TW.UTF-8", chinese},
        {"", "", "", "de_DE.UTF-8", chinese},  // no German: Chinese
        {"", "", "", "C.UTF-8", chinese},
        {"", "", "", "POSIX", chinese},
        {"", "en_US.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", english},  // LC_ALL before the others
        {"", "", "zh_CN.UTF-8", "en_US.UTF-8", chinese},           // LC_MESSAGES before LANG
        {"en_US:en", "", "", "zh_CN.UTF-8", english},               // LANGUAGE before the locale
        {"zh_CN:en", "", "", "en_US.UTF-8", chinese},
        {"de:fr:en", "", "", "zh_CN.UTF-8", english},  // the first preference we have
        {"de:fr", "", "", "en_US.UTF-8", english},     // none we have: the locale decides
        {"de", "", "", "", chinese},
    };
    for (const Case& c : cases) {
        const auto environment = [&c](const char* name) {
            const std::string variable = name;
            return std::string(variable == "LANGUAGE"      ? c.language
                               : variable == "LC_ALL"      ? c.all
                               : variable == "LC_MESSAGES" ? c.messages
                               : variable == "LANG"        ? c.lang
                                                           : "");
        };
        EXPECT_EQ(DesktopLanguage(environment), c.expected)
            << c.language << " | " << c.all << " | " << c.messages << " | " << c.lang;
    }
}

TEST(LanguageTest, TheChoiceInTheSettingsWinsOverTheDesktop)
{
    const struct {
        const char* setting;
        InterfaceLanguage desktop;
        InterfaceLanguage expected;
    } cases[] = {
        {"zh", InterfaceLanguage::English, InterfaceLanguage::Chinese},
        {"en", InterfaceLanguage::Chinese, InterfaceLanguage::English},
        {"", InterfaceLanguage::English, InterfaceLanguage::English},
        {"", InterfaceLanguage::Chinese, InterfaceLanguage::Chinese},
        {"fr", InterfaceLanguage::English, InterfaceLanguage::English},  // unknown: the desktop's
        {"EN", InterfaceLanguage::Chinese, InterfaceLanguage::Chinese},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChosenLanguage(c.setting, c.desktop), c.expected) << c.setting;
    }
}

}  // namespace
