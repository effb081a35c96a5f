#include "settings/IniFile.h"

#include <algorithm>
#include <cctype>
#include <fstream>

// Read by hand rather than with a general INI library: the Windows profile
// rules keep ';' inside values, have no continuation lines and allow values of
// any length, and Debian's inih cuts lines at 200 bytes.
namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string JoinedKey(const std::string& section, const std::string& key)
{
    return Lower(section) + '\n' + Lower(key);
}

}  // namespace

bool IniFile::Load(const std::string& path)
{
    m_values.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string section;
    std::string line;
    bool firstLine = true;
    while (std::getline(in, line)) {
        if (firstLine && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            line.erase(0, 3);
        }
        firstLine = false;
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == ';') {
            continue;
        }
        if (trimmed[0] == '[') {
            const size_t close = trimmed.find(']');
            section = Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            continue;
        }
        const size_t equals = trimmed.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string value = Trim(trimmed.substr(equals + 1));
        // The profile functions drop one pair of enclosing double quotes.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        m_values.emplace(JoinedKey(section, Trim(trimmed.substr(0, equals))), value);
    }
    return true;
}

std::optional<std::string> IniFile::Value(const std::string& section, const std::string& key) const
{
    const auto found = m_values.find(JoinedKey(section, key));
    if (found == m_values.end()) {
        return std::nullopt;
    }
    return found->second;
}
