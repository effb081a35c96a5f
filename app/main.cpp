#include "app/CommandLine.h"
#include "app/ProcessObjects.h"
#include "app/Product.h"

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
    default:
        break;
    }
    return theApp.InitInstance(argc, argv);
}
