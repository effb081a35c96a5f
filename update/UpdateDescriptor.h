#pragma once

#include "update/HttpDownload.h"
#include "update/UpdateInfo.h"

#include <string>

// Reads the text of an update descriptor into `info` by plain substring
// searches: each simple element found replaces its field, others keep theirs;
// the scripts list is rebuilt.
void ParseUpdateDescriptor(const std::string& text, UpdateInfoFields& info);
void ParseScriptsBlock(const std::string& block, UpdateInfoFields& info);
// Slashes become backslashes and one ends the text (texts under 2 characters stay).
void NormalizeFolderPath(std::string& path);

// Longer than any real one: a descriptor holding such a text is not believed.
inline constexpr size_t kMaxVersionBytes = 64;
inline constexpr size_t kMaxFieldBytes = 4096;
bool IsPlausibleDescriptor(const UpdateInfoFields& fields);

// Fetches `address` (direct, then line by line, then through a file) and reads
// it into `info`; 1 when a non-empty, plausible text was read, else 0 (and
// `info` keeps what it had).
int ReadUpdateDescriptor(const std::string& address, UpdateInfoRecord& info, const HttpOptions& options = {});
