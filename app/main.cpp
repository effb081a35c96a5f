#include "app/CommandLine.h"
#include "app/Headless.h"
#include "app/ProcessObjects.h"
#include "app/StoreCommands.h"
#include "settings/Product.h"
#include "camera/CCameraDS.h"
#include "camera/CameraSources.h"

#include <cstdio>

int main(int argc, char** argv)
{
    const CommandLine commandLine = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (commandLine.mode) {
    case CommandLine::Mode::Help:
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    case CommandLine::Mode::Version:
        std::printf("%s %s\n", kProductTitle, kProgramVersion);
        return 0;
    case CommandLine::Mode::Headless:
        return RunHeadless(argc, argv);
    case CommandLine::Mode::ExportPicture:
    case CommandLine::Mode::ExportSpan:
    case CommandLine::Mode::Invalid:
        return RunStoreCommand(commandLine);
    case CommandLine::Mode::ListCameras: {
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
            std::fputs("没有找到摄像头。\n", stderr);
        }
        return 0;
    }
    default:
        break;
    }
    return theApp.InitInstance(argc, argv);
}
