/*
 * Checks an absolute folder path one component at a time and, on request, creates each level on
 * the way down. ValidateFolder cuts the path at its slashes and has IsValidFolderName judge each
 * piece before that level is created. Levels created before a later one fails stay on the disk.
 */
#include "dialogs/FolderChecks.h"

#include "settings/Utf8.h"

#include <sys/stat.h>

namespace {

// The old path buffer held 260 bytes, terminator included.
constexpr size_t kMaxPathBytes = 259;

bool Exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

bool IsValidFolderName(const std::string& name)
{
    if (name.empty()) {
        return false;
    }
    // Only the two ends are tested, so "a.b" passes, while "." and ".." are refused.
    const auto edge = [](char c) { return c == '\t' || c == ' ' || c == '.'; };
    if (edge(name.front()) || edge(name.back())) {
        return false;
    }
    return name.find_first_of("\"*/:<>?\\|") == std::string::npos;
}

int ValidateFolder(const std::string& input, bool checkOnly)
{
    if (input.empty()) {
        return kFolderInvalid;
    }
    const std::string path = TruncateUtf8(input, kMaxPathBytes);
    if (path[0] != '/') {
        return kFolderInvalid;
    }
    if (path.size() == 1) {
        return (checkOnly || Exists(path)) ? kFolderValid : kFolderCannotCreate;
    }
    // Skips the root slash. For "/a/b" the components are "a" and "b", and the levels created are
    // "/a" and "/a/b".
    size_t start = 1;
    for (;;) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (!IsValidFolderName(path.substr(start, end - start))) {
            return kFolderInvalid;
        }
        if (!checkOnly) {
            // The result of mkdir is not used, because it also fails for a level that is already
            // there; Exists decides instead.
            const std::string level = path.substr(0, end);
            ::mkdir(level.c_str(), 0755);
            if (!Exists(level)) {
                return kFolderCannotCreate;
            }
        }
        if (slash == std::string::npos) {
            return kFolderValid;
        }
        if (slash == path.size() - 1) {
            return kFolderInvalid;  // only the root may end in a slash
        }
        start = slash + 1;
    }
}
