#pragma once

#include <functional>
#include <string>

// The language of the program's texts. Chinese is the language they are
// written in; English is their one translation.
enum class InterfaceLanguage { Chinese, English };

// The setting `language` of section [main]: empty (or anything else) follows
// the desktop, "zh" is Chinese, "en" English.
inline constexpr const char* kLanguageSection = "main";
inline constexpr const char* kLanguageKey = "language";
inline constexpr const char* kLanguageChinese = "zh";
inline constexpr const char* kLanguageEnglish = "en";

// What the desktop asks for, as gettext reads it: LANGUAGE, a list of
// preferences of which the first we have a translation for wins; else the
// locale's LC_ALL, LC_MESSAGES or LANG (the first one set). English for
// English, Chinese for any Chinese locale and wherever no translation exists
// ("C", German, ...). `environment` returns a variable's value, empty when unset.
InterfaceLanguage DesktopLanguage(const std::function<std::string(const char*)>& environment);
InterfaceLanguage DesktopLanguage();

// The stored choice over the desktop's.
InterfaceLanguage ChosenLanguage(const std::string& setting, InterfaceLanguage desktop);
