/*
 * Measures free disk space and judges how far that figure can be relied on for a path.
 * FreeSpaceDoubt resolves the path, and MountFor picks the mount that holds it out of the text of
 * /proc/self/mountinfo; the mount's type then decides the answer. FreeBytes asks statvfs directly,
 * while IsDiskSpaceLow compares a limit with what the probe passed in reports.
 */
#include "record/DiskSpace.h"

#include <sys/statvfs.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// A file that can't be opened gives an empty string; MountFor then finds no mount.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// mountinfo escapes blanks and a few other characters as \ooo.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string octal = text.substr(i + 1, 3);
            if (octal.find_first_not_of("01234567") == std::string::npos) {
                // \040 is octal for 32, a blank. A backslash without three octal digits after it
                // is copied as it is.
                out += static_cast<char>(std::strtol(octal.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The prefix must end at a slash or at the path's end: /mnt/a holds /mnt/a/b but not /mnt/ab.
bool Holds(const std::string& mountPoint, const std::string& path)
{
    if (mountPoint == "/") {
        return true;
    }
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

}  // namespace

std::optional<MountEntry> MountFor(const std::string& mountInfo, const std::string& path)
{
    std::optional<MountEntry> best;
    std::istringstream lines(mountInfo);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::istringstream fields(line);
        std::vector<std::string> parts;
        std::string field;
        while (fields >> field) {
            parts.push_back(field);
        }
        size_t separator = 0;
        // The number of optional fields varies, so type and source are found by the lone dash.
        while (separator < parts.size() && parts[separator] != "-") {
            ++separator;
        }
        if (parts.size() < 5 || separator + 2 >= parts.size()) {
            continue;
        }
        MountEntry entry;
        entry.mountPoint = Unescape(parts[4]);
        entry.fileSystem = parts[separator + 1];
        entry.source = Unescape(parts[separator + 2]);
        std::sscanf(parts[2].c_str(), "%u:%u", &entry.major, &entry.minor);
        // The last, longest match wins: later mounts hide earlier ones.
        if (Holds(entry.mountPoint, path) && (!best || entry.mountPoint.size() >= best->mountPoint.size())) {
            best = entry;
        }
    }
    return best;
}

bool IsLocalBlockFileSystem(const MountEntry& mount)
{
    const std::string& type = mount.fileSystem;
    if (type.rfind("fuse", 0) == 0 || type == "nfs" || type == "nfs4" || type == "cifs" || type == "smb3" ||
        type == "9p" || type == "tmpfs" || type == "overlay") {
        return false;
    }
    // Major 0 is what Linux gives file systems without a block device of their own.
    return mount.source.rfind("/dev/", 0) == 0 && mount.major != 0;
}

std::optional<uint64_t> FreeBytes(const std::string& path)
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // f_bavail leaves out blocks reserved for root. The cast makes the product 64-bit where the
    // block count is narrower.
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

std::string FreeSpaceDoubt(const std::string& path)
{
    char resolved[PATH_MAX];
    // Links are resolved because mount points are real paths; if that fails, the path is matched
    // as given.
    const std::string real = ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    const auto mount = MountFor(ReadFile("/proc/self/mountinfo"), real);
    if (!mount) {
        return "its file system is not known";
    }
    const std::string& type = mount->fileSystem;
    if (type.rfind("fuse", 0) == 0) {
        return "a FUSE file system (" + type + ")";
    }
    if (type == "nfs" || type == "nfs4" || type == "cifs" || type == "smb3" || type == "9p" || type == "sshfs" ||
        type == "ceph" || type == "glusterfs") {
        return "a network file system (" + type + ")";
    }
    if (type == "overlay" || type == "aufs") {
        return "an overlay file system (" + type + ")";
    }
    return {};
}

int IsDiskSpaceLow(const std::string& path, float limitGiB, const FreeSpaceProbe& probe)
{
    const auto freeBytes = probe(path);
    if (!freeBytes) {
        // Unknown free space counts as not low.
        return 0;
    }
    const float freeGiB = static_cast<float>(static_cast<double>(*freeBytes) / (1024.0 * 1024.0 * 1024.0));
    // The limit itself counts as low: 5 GiB free with a limit of 5 gives 1.
    return limitGiB >= freeGiB ? 1 : 0;
}
