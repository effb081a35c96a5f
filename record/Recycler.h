#pragma once

#include "record/RetentionRule.h"

#include <cstdint>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

class RecordingStore;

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

// A recording deleted because its days were over.
struct ExpiredRecording {
    std::string path;
    CalendarDay day;           // the day it counted as (RetentionDayOf)
    bool holdsEvents = false;  // it was kept the days more that events get
    uint64_t bytes = 0;        // given back to the disk
};

// Deletes the recordings whose days `rule` says are over `today`: only what
// the store lists (names of ours in day folders, no link), never one of
// `inUse` (being written, or being finished), and this session's files as
// any other: a session that runs for weeks keeps only its days too. A
// recording's event file goes with it, and a day folder left empty goes too.
// `stop` ends a long pass between two files.
std::vector<ExpiredRecording> DeleteExpiredRecordings(RecordingStore& store, const RetentionRule& rule,
                                                      const CalendarDay& today, const std::set<std::string>& inUse,
                                                      std::stop_token stop = {});
