#pragma once

#include "settings/Language.h"

class AppSettings;
class QCoreApplication;
class QTranslator;

// The language the settings choose, else the desktop's.
InterfaceLanguage ConfiguredLanguage(const AppSettings& settings);

// Makes `language` the language of every text: the program's own
// translation (built into the program) for English, Qt's own texts
// (standard buttons, file and folder dialogs) in the user's Chinese variant
// for Chinese, and the default locale (dates, calendars, numbers) to match.
// Call once the application object exists, before any text is made.
void InstallTranslations(QCoreApplication& application, InterfaceLanguage language);

// The language InstallTranslations installed last (Chinese before any).
InterfaceLanguage InstalledLanguage();

// Qt's own texts for `language`: the installed translator (owned by the
// application), or null for English (Qt's own language) or when the
// translation files are not installed.
QTranslator* InstallQtTranslations(QCoreApplication& application, InterfaceLanguage language);
