#pragma once

#include "app/CLumvexApp.h"
#include "settings/AppSettings.h"

#include <string>
#include <thread>
#include <vector>

class CCaptureChannel;

extern const std::string g_strUpdateFailed;
extern std::string g_strExeDir;
extern std::vector<CCaptureChannel*> g_channels;
extern std::vector<std::thread> g_workerThreads;
extern const std::string g_strBaseName;
extern const std::string g_strProductTitle;
extern CLumvexApp theApp;
extern AppSettings g_settings;
