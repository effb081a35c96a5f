#include "app/CommandLine.h"
#include "app/Headless.h"
#include "app/ProcessObjects.h"
#include "app/StoreCommands.h"
#include "app/WindowEntry.h"
#include "app/Translations.h"
#include "settings/ExeDir.h"
#include "settings/Product.h"
#include "settings/Translate.h"
#include "camera/CCameraDS.h"
#include "camera/CameraSources.h"
#include "engine/HeapPolicy.h"

#include <QCoreApplication>

#include <cstdio>
#include <dlfcn.h>

namespace {

int ListCameras()
{
    const auto sources = CCameraDS::Sources();
    for (size_t index = 0; index < sources.size(); ++index) {
        // One line per camera, whatever a name or an address holds.
        std::string location = RedactAddress(sources[index].location);
        for (char& c : location) {
            c = static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
        std::printf("%zu\t%s\t%s\n", index + 1, CleanCameraName(sources[index].name).c_str(), location.c_str());
    }
    if (sources.empty()) {
        std::fprintf(stderr, "%s\n", TrText("main", "没有找到摄像头。").c_str());
    }
    return 0;
}

// What the command line prints is in the interface's language too; the
// arguments are read again once it is installed, for the errors they hold.
int RunCommand(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    InstallTranslations(application, ConfiguredLanguage(g_settings));
    const CommandLine commandLine = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (commandLine.mode) {
    case CommandLine::Mode::Help:
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    case CommandLine::Mode::Version:
        std::printf("%s %s\n", ProductTitle().toUtf8().constData(), kProgramVersion);
        return 0;
    case CommandLine::Mode::ListCameras:
        return ListCameras();
    default:
        return RunStoreCommand(commandLine);
    }
}

// The window lives in a module beside the program, loaded only here.
int RunWindow(int argc, char** argv)
{
    const std::string path = GetExeDir() + kWindowModule;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto entry = module != nullptr ? reinterpret_cast<WindowEntryFunction>(::dlsym(module, kWindowEntry)) : nullptr;
    if (entry == nullptr) {
        const char* why = ::dlerror();
        const std::string reason = why != nullptr ? why : path;
        QCoreApplication application(argc, argv);
        InstallTranslations(application, ConfiguredLanguage(g_settings));
        std::fprintf(stderr, "%s %s\n", TrText("main", "无法加载程序的窗口部分：").c_str(), reason.c_str());
        return 1;
    }
    // Never unloaded: objects it made may outlive its return until exit.
    return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv)
{
    SetHeapPolicy();
    const CommandLine commandLine = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (commandLine.mode) {
    case CommandLine::Mode::Headless:
        return RunHeadless(argc, argv);
    case CommandLine::Mode::Help:
    case CommandLine::Mode::Version:
    case CommandLine::Mode::ListCameras:
    case CommandLine::Mode::ExportPicture:
    case CommandLine::Mode::ExportSpan:
    case CommandLine::Mode::Invalid:
        return RunCommand(argc, argv);
    default:
        break;
    }
    return RunWindow(argc, argv);
}
