#include "update/UpdateDescriptor.h"

namespace {

constexpr auto npos = std::string::npos;

std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

struct KeyValue {
    bool found = false;
    size_t keyAt = npos;
    std::string value;
    size_t closeAt = npos;  // the closing quote; npos when it is missing
};

// Finds key="value" from `from`; a missing closing quote gives an empty value
// and leaves the searches that would start from it with nothing.
KeyValue FindKey(const std::string& text, const std::string& name, size_t from)
{
    KeyValue result;
    if (from == npos || from > text.size()) {
        return result;
    }
    const std::string key = name + "=\"";
    result.keyAt = text.find(key, from);
    if (result.keyAt == npos) {
        return result;
    }
    result.found = true;
    const size_t valueAt = result.keyAt + key.size();
    result.closeAt = text.find('"', valueAt);
    if (result.closeAt != npos) {
        result.value = text.substr(valueAt, result.closeAt - valueAt);
    }
    return result;
}

}  // namespace

void NormalizeFolderPath(std::string& path)
{
    if (path.size() < 2) {
        return;
    }
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    if (path.back() != '\\') {
        path += '\\';
    }
}

void ParseScriptsBlock(const std::string& block, UpdateInfoFields& info)
{
    size_t keyScan = 0;
    const KeyValue path = FindKey(block, "path", 0);
    if (path.found) {
        info.path = Trim(path.value);
        NormalizeFolderPath(info.path);
        keyScan = path.closeAt;
    } else {
        info.path = ".\\";
    }
    const KeyValue root = FindKey(block, "root", keyScan);
    if (root.found) {
        info.root = Trim(root.value);
        keyScan = root.closeAt;
    }
    const KeyValue root2 = FindKey(block, "root2", keyScan);
    if (root2.found) {
        info.root2 = Trim(root2.value);
    }

    size_t entryScan = 0;
    while (entryScan != npos) {
        const size_t entryAt = block.find("<script", entryScan);
        if (entryAt == npos) {
            break;
        }
        const KeyValue name = FindKey(block, "name", entryAt);
        if (!name.found) {
            break;
        }
        ScriptEntry entry;
        entry.name = name.value;
        entry.file = entry.name + ".txt";
        const KeyValue desc = FindKey(block, "desc", name.keyAt);
        size_t next = name.closeAt;
        if (desc.found) {
            entry.desc = desc.value;
            next = desc.keyAt;
        } else {
            entry.desc = entry.name;
        }
        const KeyValue ver = FindKey(block, "ver", next);
        if (ver.found) {
            entry.ver = ver.value;
            entryScan = ver.closeAt;
        } else {
            // No version anywhere after it: go on after the name, so the scan
            // still moves forward and every entry is read once.
            entryScan = name.closeAt;
        }
        entry.rootFile = info.root + entry.file;
        entry.root2File = info.root2 + entry.file;
        info.scripts.push_back(entry);
        if (entryScan != npos && entryScan <= entryAt) {
            entryScan = entryAt + 1;
        }
    }
}

void ParseUpdateDescriptor(const std::string& text, UpdateInfoFields& info)
{
    info.scripts.clear();
    const std::pair<const char*, std::string UpdateInfoFields::*> elements[] = {
        {"<name>", &UpdateInfoFields::name},       {"<version>", &UpdateInfoFields::version},
        {"<downurl>", &UpdateInfoFields::downurl}, {"<downurl2>", &UpdateInfoFields::downurl2},
        {"<help>", &UpdateInfoFields::help},       {"<bbs>", &UpdateInfoFields::bbs},
        {"<news>", &UpdateInfoFields::news},       {"<ad>", &UpdateInfoFields::ad},
        {"<mailme>", &UpdateInfoFields::mailme},
    };
    for (const auto& [tag, field] : elements) {
        const size_t open = text.find(tag);
        if (open == npos) {
            continue;
        }
        const size_t valueAt = open + std::char_traits<char>::length(tag);
        const size_t close = text.find("</", valueAt);
        if (close == npos) {
            continue;
        }
        info.*field = text.substr(valueAt, close - valueAt);
    }
    const size_t blockAt = text.find("<scripts");
    if (blockAt != npos) {
        const size_t blockEnd = text.find("</scripts", blockAt);
        if (blockEnd != npos) {
            ParseScriptsBlock(text.substr(blockAt, blockEnd - blockAt), info);
        }
    }
}

int ReadUpdateDescriptor(const std::string& address, UpdateInfoRecord& info, const HttpOptions& options)
{
    info.Modify([](UpdateInfoFields& fields) { fields.scripts.clear(); });
    std::string text;
    if (FetchTextDirect(text, address, options) < 0 && FetchTextLines(address, text, options) < 0 &&
        !FetchTextCached(address, text, options)) {
        return 0;
    }
    if (text.empty()) {
        return 0;
    }
    info.Modify([&text](UpdateInfoFields& fields) { ParseUpdateDescriptor(text, fields); });
    return 1;
}
