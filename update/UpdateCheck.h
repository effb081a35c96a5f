#pragma once

#include "update/HttpDownload.h"

#include <string>

enum UpdateResult { UR_FAILED = 0, UR_UP_TO_DATE = 1, UR_NEWER = 2 };

struct UpdateAddresses {
    std::string primary;
    std::string fallback;
};

// The descriptor addresses and the built-in help page, from section "update".
UpdateAddresses ConfiguredUpdateAddresses();
std::string ConfiguredHelpAddress();

// How long a whole check may take, whatever the servers do.
inline constexpr std::chrono::seconds kUpdateCheckBudget{60};

// Reads the descriptor from the primary address, else the fallback, into
// UpdateInfo and compares its version with ours byte for byte: any other
// text, an older or empty one included, counts as newer. The check is over
// within kUpdateCheckBudget (or the deadline the options give).
UpdateResult RunUpdateCheck(const UpdateAddresses& addresses, const HttpOptions& options = {});
