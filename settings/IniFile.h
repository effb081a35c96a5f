#pragma once

#include <map>
#include <optional>
#include <string>

// An old Windows-style profile file: section and key names are compared
// without regard to case, values are trimmed, the first occurrence of a key wins.
class IniFile {
public:
    bool Load(const std::string& path);
    std::optional<std::string> Value(const std::string& section, const std::string& key) const;

private:
    std::map<std::string, std::string> m_values;  // "section\nkey" in lower case
};
