// The process-wide objects, all in this one file so that C++ constructs them
// in exactly this order and destroys them in the reverse order.
#include "app/ProcessObjects.h"

#include "settings/Product.h"
#include "engine/GridLayout.h"
#include "update/UpdateInfo.h"

const char* const g_strUpdateFailed = QT_TRANSLATE_NOOP(
    "ProcessObjects",
    "无法获取最新版本信息，可能是以下原因导致：\n1.网络连接断开；\n"
    "2.防火墙阻止了本软件，请允许本软件访问网络；\n3.杀软误报，请让杀软放行本软件；\n");


std::string g_strExeDir;
GridLayout g_grid;

const std::string g_strBaseName = kBaseName;
const std::string g_strProductTitle = kProductTitle;

CLumvexApp theApp = [] {
    CLumvexApp app(g_strProductTitle);
    app.SetRegistryKey(kCompanyKey);
    return app;
}();

AppSettings g_settings;

UpdateInfoRecord UpdateInfo;
