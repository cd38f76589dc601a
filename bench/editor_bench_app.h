#pragma once

// The editor benchmarks' QApplication, made on first use: on the offscreen platform unless the
// environment names one, with the editor's shared fonts for the benchmarks that draw text.

#include <QApplication>

#include <cstdlib>
#include <string>

#include "app/editor/shared_fonts.h"

namespace editor_bench {

inline QApplication& App(const char* program, bool sharedFonts)
{
    static QApplication* app = [&] {
        if (!std::getenv("QT_QPA_PLATFORM"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static std::string name(program);
        static char* argv[] = {name.data(), nullptr};
        auto* made = new QApplication(argc, argv);
        if (sharedFonts)
            CreateSharedFonts();
        return made;
    }();
    return *app;
}

}  // namespace editor_bench
