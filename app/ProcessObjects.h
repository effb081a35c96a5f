#pragma once

#include "app/CLumvexApp.h"
#include "settings/AppSettings.h"

#include <string>
#include <thread>
#include <vector>

extern const std::string g_strUpdateFailed;
extern std::string g_strExeDir;
extern const std::string g_strBaseName;
extern const std::string g_strProductTitle;
extern CLumvexApp theApp;
