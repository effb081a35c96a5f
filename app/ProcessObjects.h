#pragma once

#include "app/CLumvexApp.h"
#include "settings/AppSettings.h"

#include <string>
#include <thread>
#include <vector>

// Said when the update check fails; a source text, translated where it is shown.
extern const char* const g_strUpdateFailed;
extern std::string g_strExeDir;
extern const std::string g_strBaseName;
extern const std::string g_strProductTitle;
extern CLumvexApp theApp;
