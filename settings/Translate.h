#pragma once

#include <QString>

#include <string>
#include <type_traits>

// Texts the user reads that are built as std::string (the engine side, the
// command line): QCoreApplication::translate of the Chinese source, in the
// language installed at start (the source itself when none is). Safe on any
// thread. lupdate knows this name as translate (LUPDATE_OPTIONS in
// res/CMakeLists.txt): write the context and the source out as literals, and
// give a count as `n` (%n in the text) rather than as an argument.
std::string TrText(const char* context, const char* source, const char* disambiguation = nullptr, int n = -1);

namespace translate_detail {

inline QString ArgText(const std::string& text)
{
    return QString::fromStdString(text);
}
inline QString ArgText(const char* text)
{
    return QString::fromUtf8(text);
}
inline QString ArgText(const QString& text)
{
    return text;
}
template <typename Number>
    requires std::is_arithmetic_v<Number>
QString ArgText(Number number)
{
    return QString::number(number);
}

}  // namespace translate_detail

// `pattern` with %1, %2, ... replaced by `args` (texts or numbers) all at
// once, so that a camera name holding "%2" stays as it is. Translations may
// put the markers in another order.
template <typename... Args>
std::string FillArgs(const std::string& pattern, const Args&... args)
{
    return QString::fromStdString(pattern).arg(translate_detail::ArgText(args)...).toStdString();
}
