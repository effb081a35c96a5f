#pragma once

#include <QCoreApplication>
#include <QString>

// Texts that name the product to the user, to the settings store and to the
// files beside the program. They never change at run time.
inline constexpr const char* kProductTitle = QT_TRANSLATE_NOOP("Product", "Orvane摄像头监控录像软件2016");
// The title's English translation, for files read in any language (the
// autostart entry's Name[en]); the translation file gives the same.
inline constexpr const char* kEnglishProductTitle = "Orvane Camera Surveillance Recorder 2016";
inline constexpr const char* kBaseName = "lumvex";
inline constexpr const char* kCompanyKey = "应用程序向导生成的本地应用程序";
inline constexpr const char* kVersionText = "2016";
inline constexpr const char* kProgramVersion = "2016.1";

// The title as the user reads it, in the interface's language; the settings
// and the files keep kProductTitle itself whatever the language.
inline QString ProductTitle()
{
    return QCoreApplication::translate("Product", kProductTitle);
}
