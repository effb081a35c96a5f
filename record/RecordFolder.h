#pragma once

#include <string>

// Where recordings go when the user chose nothing (or a folder that is gone):
// "监控录像/" beside the program, made if missing; when the program's folder
// cannot hold it (an installed program, a read-only medium), "监控录像/" under
// the user's videos folder. One rule for the window and for `--headless`.
std::string DefaultRecordFolder(const std::string& programDir);
// "监控录像/" under the user's videos folder (or home), made if missing.
std::string UserVideosRecordFolder();

// The folder a session records into: `stored` (the setting) when it exists,
// else the default. Ends in '/'.
std::string RecordFolderFor(const std::string& stored, const std::string& programDir);
