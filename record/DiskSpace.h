#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Free bytes this user may write on the file system that holds `path`, when it is a fixed disk
// (a local block device that is not removable); nullopt for network, FUSE,
// memory or removable file systems and when the query fails.
std::optional<uint64_t> FixedDiskFreeBytes(const std::string& path);

// The same question with the answer injectable, so that tests can fake a full disk.
using FreeSpaceProbe = std::function<std::optional<uint64_t>(const std::string& path)>;

// 1 when the fixed disk holding `path` has limitGiB or less free, else 0.
int IsDiskSpaceLow(const std::string& path, float limitGiB, const FreeSpaceProbe& probe = FixedDiskFreeBytes);

struct MountEntry {
    std::string mountPoint;
    std::string fileSystem;
    std::string source;
    unsigned major = 0;
    unsigned minor = 0;
};

// The mount of /proc/self/mountinfo (text given) whose mount point holds `path`.
std::optional<MountEntry> MountFor(const std::string& mountInfo, const std::string& path);
bool IsLocalBlockFileSystem(const MountEntry& mount);
