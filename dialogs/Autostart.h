#pragma once

#include <string>

// The desktop session's autostart entry that starts this program with /auto
// at log-in: $XDG_CONFIG_HOME/autostart/lumvex.desktop.
std::string AutostartEntryPath();

// The entry's text for a program at `programPath`.
std::string AutostartEntryText(const std::string& programPath);

// Writes (enable) or removes the entry for the running program; 0 on success,
// else an errno value. Removing an entry that is not there is no error.
int SetAutoStart(int enable);
int SetAutoStartFor(int enable, const std::string& programPath);
