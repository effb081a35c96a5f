#pragma once

#include <optional>
#include <string>
#include <vector>

// The quoting rules of freedesktop.org desktop entries, for Exec= lines.

// One argument in double quotes, with " ` $ \ escaped inside them.
std::string QuoteExecArgument(const std::string& argument);
// A value of type string: backslashes, and characters that would end the line, escaped.
std::string EscapeDesktopString(const std::string& value);
std::string UnescapeDesktopString(const std::string& value);

// Splits an Exec= value (already string-unescaped) into arguments; nullopt
// when a quote is left open.
std::optional<std::vector<std::string>> SplitExecLine(const std::string& exec);

// "%%" (a literal percent sign in an Exec= line) back to "%".
std::string UnescapePercent(const std::string& argument);

// The argument list an Exec= value as written in the file stands for, with
// "%%" turned back into "%".
std::optional<std::vector<std::string>> ParseExecValue(const std::string& fileValue);
