// Entry point of the morvantis executable.
#include <cstdio>

#include "core/version.h"

int main(int, char**)
{
    std::printf("%s\n", FormatBuildLine(GetBuildInfo()).c_str());
    return 0;
}
