#pragma once

#include <mutex>
#include <string>
#include <vector>

struct ScriptEntry {
    std::string name;
    std::string desc;
    std::string ver;
    std::string file;
    std::string rootFile;
    std::string root2File;
};

// What the last update descriptor said. The update thread writes it while the
// window reads page addresses, so every access goes through the lock or a copy.
struct UpdateInfoFields {
    std::string name;
    std::string version;
    std::string downurl;
    std::string downurl2;
    std::string help;
    std::string bbs;
    std::string news;
    std::string ad;
    std::string mailme;
    std::string path;
    std::string root;
    std::string root2;
    std::vector<ScriptEntry> scripts;
};

class UpdateInfoRecord {
public:
    UpdateInfoFields Copy() const
    {
        std::lock_guard lock(m_mutex);
        return m_fields;
    }

    template <typename Change>
    void Modify(Change&& change)
    {
        std::lock_guard lock(m_mutex);
        change(m_fields);
    }

private:
    mutable std::mutex m_mutex;
    UpdateInfoFields m_fields;
};

extern UpdateInfoRecord UpdateInfo;
