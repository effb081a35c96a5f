#pragma once

// Qt's own dialogs and buttons, made to fit the program: its language, its captions.

class QCoreApplication;
class QTranslator;

// Loads Qt's own translations (standard buttons, file and folder dialogs) in
// the program's language: the user's Chinese variant, simplified Chinese for
// any other locale, since every text of the program itself is Chinese.
// Returns the installed translator (owned by the application), or null when
// the translation files are not installed.
QTranslator* InstallQtTranslations(QCoreApplication& application);

// Message boxes as wide as their caption needs: a narrow box would have its
// title cut by the window manager ("Orvane摄… 软件2016").
void WidenMessageBoxesForTheirCaptions(QCoreApplication& application);
