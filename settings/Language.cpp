/*
 * Picks the interface language by cutting locale names down to a bare code and matching it against
 * "zh" and "en". The environment is read through a callback, which the overload without arguments
 * binds to getenv. A stored setting that matches neither code leaves the desktop's answer in
 * place.
 */
#include "settings/Language.h"

#include <cstdlib>

namespace {

// "en_GB.UTF-8@euro" -> "en"; "C" stays "C".
std::string LanguageCode(const std::string& locale)
{
    return locale.substr(0, locale.find_first_of("_.@"));
}

// Leaves `language` untouched when nothing matches, so the caller's default survives.
bool Translated(const std::string& code, InterfaceLanguage& language)
{
    if (code == "zh") {
        language = InterfaceLanguage::Chinese;
        return true;
    }
    if (code == "en") {
        language = InterfaceLanguage::English;
        return true;
    }
    return false;
}

}  // namespace

InterfaceLanguage DesktopLanguage(const std::function<std::string(const char*)>& environment)
{
    InterfaceLanguage language = InterfaceLanguage::Chinese;
    const std::string preferences = environment("LANGUAGE");
    // For "de:fr" start runs 0, 3, then 6, which is past the size of 5 and ends the loop.
    for (size_t start = 0; start <= preferences.size();) {
        size_t end = preferences.find(':', start);
        if (end == std::string::npos) {
            end = preferences.size();
        }
        if (Translated(LanguageCode(preferences.substr(start, end - start)), language)) {
            return language;
        }
        start = end + 1;
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string locale = environment(variable);
        if (!locale.empty()) {
            // The first variable set decides even without a translation: LC_ALL=C gives Chinese
            // although LANG is en_GB.
            Translated(LanguageCode(locale), language);
            return language;
        }
    }
    return language;
}

InterfaceLanguage DesktopLanguage()
{
    return DesktopLanguage([](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::string(value) : std::string();
    });
}

InterfaceLanguage ChosenLanguage(const std::string& setting, InterfaceLanguage desktop)
{
    if (setting == kLanguageChinese) {
        return InterfaceLanguage::Chinese;
    }
    if (setting == kLanguageEnglish) {
        return InterfaceLanguage::English;
    }
    return desktop;
}
