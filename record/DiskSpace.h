#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Free bytes this user may write on whatever file system holds `path` (a
// USB disk, a memory file system, a network share, FUSE...); nullopt when
// the query fails.
std::optional<uint64_t> FreeBytes(const std::string& path);

// Why the free space a file system reports for `path` may not be the space
// there is (a network share, FUSE, an overlay), for the log; empty when it
// can be taken as it is (a local disk, fixed or removable, or memory).
std::string FreeSpaceDoubt(const std::string& path);

// The same question with the answer injectable, so that tests can fake a full disk.
using FreeSpaceProbe = std::function<std::optional<uint64_t>(const std::string& path)>;

// 1 when the disk holding `path` has limitGiB or less free, else 0.
int IsDiskSpaceLow(const std::string& path, float limitGiB, const FreeSpaceProbe& probe = FreeBytes);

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
