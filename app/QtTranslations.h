#pragma once

class QCoreApplication;
class QTranslator;

// Loads Qt's own translations (standard buttons, file and folder dialogs) in
// the program's language: the user's Chinese variant, simplified Chinese for
// any other locale, since every text of the program itself is Chinese.
// Returns the installed translator (owned by the application), or null when
// the translation files are not installed.
QTranslator* InstallQtTranslations(QCoreApplication& application);
