// Entry point of the morvantis executable: the start-up, the user-interface loop and the
// shut-down (app/startup.h), with the Qt editor where a display is.
#include <string>
#include <vector>

#include "app/editor/editor_shell.h"
#include "app/startup.h"
#include "core/precise_clock.h"

int main(int argc, char** argv)
{
    SStartupOptions options;
    options.processStartMs = GetTimeMs64();
    options.arguments.assign(argv, argv + argc);
    options.createEditor = &CreateQtEditor;
    return RunApplication(std::move(options));
}
