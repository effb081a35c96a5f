/*
 * Settles the interface language and installs the translators for it. InstallTranslations records
 * the language, sets the default locale and then loads one catalogue: Qt's own texts for Chinese,
 * or the program's texts for English. Each language needs only one, because the program's source
 * texts are Chinese and Qt's are English.
 */
#include "app/Translations.h"

#include "settings/AppSettings.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTranslator>

#include <atomic>

namespace {

// Chinese until InstallTranslations runs, which matches the untranslated source texts; atomic so
// that any thread may ask.
std::atomic<InterfaceLanguage> g_installed{InterfaceLanguage::Chinese};

Q_LOGGING_CATEGORY(lcLanguage, "lumvex.app")

// The user's own variant of the language where the desktop has one (zh_TW,
// en_GB dates), a common one otherwise.
QLocale LocaleFor(InterfaceLanguage language)
{
    // With Chinese chosen, a zh_TW desktop keeps zh_TW and a German one gets zh_CN; with English
    // chosen, both get en_US.
    const QLocale system = QLocale::system();
    if (language == InterfaceLanguage::English) {
        return system.language() == QLocale::English ? system : QLocale(QLocale::English, QLocale::UnitedStates);
    }
    return system.language() == QLocale::Chinese ? system : QLocale(QLocale::Chinese, QLocale::China);
}

}  // namespace

InterfaceLanguage ConfiguredLanguage(const AppSettings& settings)
{
    return ChosenLanguage(settings.ReadString(kLanguageSection, kLanguageKey, ""), DesktopLanguage());
}

QTranslator* InstallQtTranslations(QCoreApplication& application, InterfaceLanguage language)
{
    if (language == InterfaceLanguage::English) {
        return nullptr;
    }
    auto* translator = new QTranslator(&application);
    // The search goes from the specific name, such as qtbase_zh_TW, to more general ones.
    if (!translator->load(LocaleFor(language), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

InterfaceLanguage InstalledLanguage()
{
    return g_installed.load();
}

void InstallTranslations(QCoreApplication& application, InterfaceLanguage language)
{
    g_installed = language;
    // Applies to every QLocale made without arguments from here on.
    QLocale::setDefault(LocaleFor(language));
    InstallQtTranslations(application, language);
    if (language == InterfaceLanguage::English) {
        auto* translator = new QTranslator(&application);
        // Built in from res/translations/lumvex_en.ts.
        if (translator->load(QStringLiteral(":/i18n/lumvex_en.qm"))) {
            QCoreApplication::installTranslator(translator);
        } else {
            qCWarning(lcLanguage, "the English translation is missing from the program; texts stay Chinese");
            delete translator;
        }
    }
}
