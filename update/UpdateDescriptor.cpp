/*
 * Fetches the update descriptor and picks its values out by plain text search, not with an XML
 * parser. ReadUpdateDescriptor tries the fetch methods in turn, parses into a copy of the record,
 * checks the sizes and only then stores the copy. ParseUpdateDescriptor takes the simple elements
 * and passes the scripts block to ParseScriptsBlock, which walks it by position. Values are kept
 * as they stand in the text, entities included.
 */
#include "update/UpdateDescriptor.h"

#include <algorithm>
#include <vector>

namespace {

constexpr auto npos = std::string::npos;

std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    // Nothing but blanks: without this return, npos would be used as a start position.
    if (first == npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// found with closeAt at npos means that the key is there but its closing quote is not; value is
// then empty.
struct KeyValue {
    bool found = false;
    size_t keyAt = npos;
    std::string value;
    size_t closeAt = npos;  // the closing quote; npos when it is missing
};

// Where each searched-for text occurs in a block, found in one pass each, so
// that a search from any position is a binary search instead of a scan to the
// end: a hostile descriptor of many entries costs linear time, not quadratic.
class Occurrences {
public:
    Occurrences(const std::string& text, const std::string& needle)
    {
        // Goes on one character after each hit, as a search from any position would, and leaves
        // the positions in rising order, which the binary search needs.
        for (size_t at = text.find(needle); at != npos; at = text.find(needle, at + 1)) {
            m_positions.push_back(at);
        }
    }

    // The first occurrence at or after `from`, as std::string::find gives it.
    size_t From(size_t from) const
    {
        // With positions 4, 20 and 35, From(5) gives 20 and From(36) gives npos.
        const auto found = std::lower_bound(m_positions.begin(), m_positions.end(), from);
        return found == m_positions.end() ? npos : *found;
    }

private:
    std::vector<size_t> m_positions;
};

struct BlockIndex {
    explicit BlockIndex(const std::string& text)
        : quotes(text, "\""), scripts(text, "<script"), name(text, "name=\""), desc(text, "desc=\""),
          ver(text, "ver=\"")
    {
    }
    Occurrences quotes;
    Occurrences scripts;
    Occurrences name;
    Occurrences desc;
    Occurrences ver;
};

// Finds key="value" from `from`; a missing closing quote gives an empty value
// and leaves the searches that would start from it with nothing.
KeyValue FindKey(const std::string& text, const std::string& name, size_t from, const Occurrences* keys = nullptr,
                 const Occurrences* quotes = nullptr)
{
    KeyValue result;
    // Takes npos as a start, so a missing quote in one key passes on as "not found" to the next
    // search.
    if (from == npos || from > text.size()) {
        return result;
    }
    // The equals sign and quote belong to the key, so a search for root does not stop at root2.
    const std::string key = name + "=\"";
    // An index passed in must be built from this same text and key; it then gives the same
    // position as the plain search.
    result.keyAt = keys != nullptr ? keys->From(from) : text.find(key, from);
    if (result.keyAt == npos) {
        return result;
    }
    result.found = true;
    // In ver="1.2" the key is at 0, the value at 5 and the closing quote at 8, so three characters
    // are taken.
    const size_t valueAt = result.keyAt + key.size();
    result.closeAt = quotes != nullptr ? quotes->From(valueAt) : text.find('"', valueAt);
    if (result.closeAt != npos) {
        result.value = text.substr(valueAt, result.closeAt - valueAt);
    }
    return result;
}

}  // namespace

void NormalizeFolderPath(std::string& path)
{
    // Paths shorter than two characters stay as they are; a longer one such as a/b becomes a\b\.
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
    // Each of path, root and root2 is searched from the closing quote of the one found before it,
    // so they are expected in this order.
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

    const BlockIndex index(block);
    size_t entryScan = 0;
    while (entryScan != npos) {
        // The block's own "<scripts" matches "<script" as well, so the first round starts at 0 and
        // the name search runs on to the first name in the block.
        const size_t entryAt = index.scripts.From(entryScan);
        if (entryAt == npos) {
            break;
        }
        const KeyValue name = FindKey(block, "name", entryAt, &index.name, &index.quotes);
        if (!name.found) {
            break;
        }
        ScriptEntry entry;
        entry.name = name.value;
        entry.file = entry.name + ".txt";
        const KeyValue desc = FindKey(block, "desc", name.keyAt, &index.desc, &index.quotes);
        size_t next = name.closeAt;
        if (desc.found) {
            entry.desc = desc.value;
            next = desc.keyAt;
        } else {
            // An entry without a description shows its name instead.
            entry.desc = entry.name;
        }
        const KeyValue ver = FindKey(block, "ver", next, &index.ver, &index.quotes);
        if (ver.found) {
            entry.ver = ver.value;
            // The next entry is sought from this closing quote; when the quote is missing, npos
            // ends the loop.
            entryScan = ver.closeAt;
        } else {
            // No version anywhere after it: go on after the name, so the scan
            // still moves forward and every entry is read once.
            entryScan = name.closeAt;
        }
        // Joined without a separator, so root must bring its own: "s/" and "a.txt" give "s/a.txt".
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
    // Entries are appended further down, so the list has to start empty.
    info.scripts.clear();
    const std::pair<const char*, std::string UpdateInfoFields::*> elements[] = {
        {"<name>", &UpdateInfoFields::name},       {"<version>", &UpdateInfoFields::version},
        {"<downurl>", &UpdateInfoFields::downurl}, {"<downurl2>", &UpdateInfoFields::downurl2},
        {"<help>", &UpdateInfoFields::help},       {"<bbs>", &UpdateInfoFields::bbs},
        {"<news>", &UpdateInfoFields::news},       {"<ad>", &UpdateInfoFields::ad},
        {"<mailme>", &UpdateInfoFields::mailme},
    };
    for (const auto& [tag, field] : elements) {
        // A tag that is absent or never closed leaves its field as it was.
        const size_t open = text.find(tag);
        if (open == npos) {
            continue;
        }
        const size_t valueAt = open + std::char_traits<char>::length(tag);
        // Any closing tag ends the value. For <version>1.2</version> valueAt is 9 and close is 12,
        // which gives "1.2".
        const size_t close = text.find("</", valueAt);
        if (close == npos) {
            continue;
        }
        info.*field = text.substr(valueAt, close - valueAt);
    }
    const size_t blockAt = text.find("<scripts");
    if (blockAt != npos) {
        const size_t blockEnd = text.find("</scripts", blockAt);
        // A scripts block without its end tag is ignored whole.
        if (blockEnd != npos) {
            ParseScriptsBlock(text.substr(blockAt, blockEnd - blockAt), info);
        }
    }
}

int ReadUpdateDescriptor(const std::string& address, UpdateInfoRecord& info, const HttpOptions& options)
{
    info.Modify([](UpdateInfoFields& fields) { fields.scripts.clear(); });
    std::string text;
    // A later method runs only when the ones before it failed. A success with empty text ends the
    // chain too and is caught by the next test.
    if (FetchTextDirect(text, address, options) < 0 && FetchTextLines(address, text, options) < 0 &&
        !FetchTextCached(address, text, options)) {
        return 0;
    }
    if (text.empty()) {
        return 0;
    }
    // Read into a copy: a descriptor that is no real one leaves nothing behind.
    UpdateInfoFields fields = info.Copy();
    ParseUpdateDescriptor(text, fields);
    if (!IsPlausibleDescriptor(fields)) {
        info.Modify([](UpdateInfoFields& kept) { kept.scripts.clear(); });
        return 0;
    }
    // Stored in a single Modify call, so the new fields replace the old ones together; fields is
    // moved from and must not be used afterwards.
    info.Modify([&fields](UpdateInfoFields& kept) { kept = std::move(fields); });
    return 1;
}

// Limits are in bytes and inclusive. One overlong script entry rejects the whole descriptor, while
// an empty script list passes.
bool IsPlausibleDescriptor(const UpdateInfoFields& fields)
{
    if (fields.version.size() > kMaxVersionBytes) {
        return false;
    }
    for (const std::string* text : {&fields.name, &fields.downurl, &fields.downurl2, &fields.help, &fields.bbs,
                                    &fields.news, &fields.ad, &fields.mailme}) {
        if (text->size() > kMaxFieldBytes) {
            return false;
        }
    }
    return std::all_of(fields.scripts.begin(), fields.scripts.end(), [](const ScriptEntry& entry) {
        return entry.name.size() <= kMaxFieldBytes && entry.desc.size() <= kMaxFieldBytes &&
               entry.ver.size() <= kMaxVersionBytes;
    });
}
