#pragma once

// Test-only: an X server of the test's own (Xvfb) for the tests that run the real program with
// its editor on a display.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>

#include "app/app_test_support.h"

namespace app_test {

/// While it lives: Xvfb on a free display it picks itself (1280 x 1024, no TCP listener).
class ScopedXvfb
{
public:
    // Xvfb writes the display's number, once it takes clients, to descriptor 3: the captured
    // output; its own messages go nowhere.
    ScopedXvfb()
        : m_Server(Exec("/bin/sh",
                        {"-c", "exec /usr/bin/Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>&2 2>/dev/null"},
                        Environment({})))
    {
        if (!m_Server.WaitForText("\n"))
        {
            ADD_FAILURE() << "Xvfb wrote no display: " << m_Server.Output();
            return;
        }
        const std::string number = m_Server.Output().substr(0, m_Server.Output().find('\n'));
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
            ADD_FAILURE() << "Xvfb display \"" << number << "\"";
        else
            m_Display = ":" + number;
    }
    ScopedXvfb(const ScopedXvfb&) = delete;
    ScopedXvfb& operator=(const ScopedXvfb&) = delete;

    /// Whether Xvfb is there to start (the install script brings package xvfb).
    static bool Installed() { return std::filesystem::exists("/usr/bin/Xvfb"); }
    /// The DISPLAY value of the server (":N"); empty when it did not come up.
    const std::string& Display() const { return m_Display; }
    /// Ends the server, as a display that goes away.
    void Stop()
    {
        ::kill(m_Server.Pid(), SIGTERM);
        m_Server.WaitForEnd();
    }

private:
    RunningChild m_Server;
    std::string m_Display;
};

}  // namespace app_test
