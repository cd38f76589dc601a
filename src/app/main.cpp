// Entry point of the morvantis executable.
#include <cstdio>

#include "build_info.h"

int main(int, char**)
{
    std::printf("Morvantis %s (build %s %s, %s, %s)\n", MORVANTIS_VERSION_TEXT, MORVANTIS_BUILD_DATE,
                MORVANTIS_BUILD_TIME, MORVANTIS_GIT_REVISION, MORVANTIS_BUILD_TYPE);
    return 0;
}
