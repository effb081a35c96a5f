#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

// Frees disk space by deleting the oldest recordings this program made: only
// files named like its recordings, inside day folders directly under the
// recording folder, oldest day and time first, never one of `inUse`, and the
// ones of `lastToGo` (what the running session recorded) only after every
// other: even when a clock set back gave them names older than yesterday's.
// Stops as soon as `needMoreSpace` says enough is free. A recording's event
// file goes with it, and so does an event file whose recording was deleted by
// hand. Returns the recordings removed.
std::vector<std::string> RecycleOldRecordings(const std::string& recordFolder, const std::set<std::string>& inUse,
                                              const std::function<bool()>& needMoreSpace);
// The same, telling `needMoreSpace` how many bytes the deletions so far gave
// back: a file system may show freed blocks only seconds later, and asking it
// again would delete more than needed.
std::vector<std::string> RecycleOldRecordings(const std::string& recordFolder, const std::set<std::string>& inUse,
                                              const std::function<bool(uint64_t bytesFreed)>& needMoreSpace);
std::vector<std::string> RecycleOldRecordings(const std::string& recordFolder, const std::set<std::string>& inUse,
                                              const std::set<std::string>& lastToGo,
                                              const std::function<bool(uint64_t bytesFreed)>& needMoreSpace);
