// A stand-in "xdg-email" first on the search path while it lives: every call records its
// arguments and keeps a copy of the file after "--attach" (the program removes its own copy once
// the call has returned), then exits with the code given.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/test_support.h"

namespace mail_program_test {

class ScopedMailProgram
{
public:
    explicit ScopedMailProgram(int exitCode = 0)
        : m_Path("PATH", (m_Folder / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"))
    {
        std::filesystem::create_directories(m_Folder / "bin");
        std::filesystem::create_directories(m_Folder / "calls");
        const std::filesystem::path script = m_Folder / "bin" / "xdg-email";
        std::ofstream out(script, std::ios::binary);
        out << "#!/bin/sh\n"
               "calls='" << (m_Folder / "calls").string() << "'\n"
               "n=$(ls \"$calls\" | wc -l)\n"
               "mkdir \"$calls/$n\" || exit 9\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$calls/$n/arguments\"\n"
               "previous=''\n"
               "for a in \"$@\"; do\n"
               "  if [ \"$previous\" = --attach ] && [ -f \"$a\" ]; then cp \"$a\" \"$calls/$n/attachment\"; fi\n"
               "  previous=$a\n"
               "done\n"
               "exit " << exitCode << "\n";
        out.close();
        ::chmod(script.c_str(), 0755);
    }

    std::filesystem::path Program() const { return m_Folder / "bin" / "xdg-email"; }
    /// How often the program was called.
    size_t Calls() const
    {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_Folder / "calls"))
            ++count;
        return count;
    }
    /// The arguments of call `n` (argument 0 left out).
    std::vector<std::string> Arguments(size_t n = 0) const
    {
        std::vector<std::string> arguments;
        std::ifstream in(m_Folder / "calls" / std::to_string(n) / "arguments");
        for (std::string line; std::getline(in, line);)
            arguments.push_back(line);
        return arguments;
    }
    /// The copy of call `n`'s attachment; a path that does not exist when the attachment did not.
    std::filesystem::path Attachment(size_t n = 0) const { return m_Folder / "calls" / std::to_string(n) / "attachment"; }

private:
    test_support::TempFolder m_Folder;
    test_support::ScopedEnv m_Path;
};

}  // namespace mail_program_test
