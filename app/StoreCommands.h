#pragma once

#include "app/CommandLine.h"

// The recording store from the command line: a picture or a span of a
// camera's recordings at wall-clock times, written to a file. Reads the
// recording folder of the settings (or --folder), takes no lock, so it works
// while a recorder runs. Prints what it wrote; the exit code is 0 when it
// wrote it, 1 when nothing recorded holds that time or the file could not be
// written, 2 for arguments it cannot use (the message on stderr).
int RunStoreCommand(const CommandLine& commandLine);
