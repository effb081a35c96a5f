// The window's side of the program, built as a module of its own that the
// lumvex binary loads only when it opens the window: a recorder without a
// window then never maps Qt's Gui, Widgets, Multimedia and D-Bus, nor the
// font, input and platform libraries under them.
#include "app/WindowEntry.h"

#include "app/ProcessObjects.h"

extern "C" __attribute__((visibility("default"))) int LumvexRunWindow(int argc, char** argv)
{
    return theApp.InitInstance(argc, argv);
}
