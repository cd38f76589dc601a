// The free loopback ports tests give their programs: a test picks several before its program
// binds any, so one process never hands out one port twice in a row of picks, and test processes
// running side by side never hand out each other's recent picks.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "app/app_test_support.h"

namespace free_loopback_port_test {

TEST(FreeLoopbackPort, ManyPicksBeforeAnyIsBoundAreAllDifferentAndBelowTheEphemeralRange)
{
    // 200 random picks out of 12,000 ports would repeat one most of the time.
    std::set<uint16_t> picked;
    for (int i = 0; i < 200; ++i)
    {
        const uint16_t port = app_test::FreeLoopbackPort();
        ASSERT_NE(port, 0);
        EXPECT_GE(port, 20000);
        EXPECT_LT(port, 32768);
        EXPECT_TRUE(picked.insert(port).second) << "port " << port << " handed out twice";
    }
}

TEST(FreeLoopbackPort, ThisProcessSkipsThePortsAnotherOneHandedOutLately)
{
    // Another process picks 200 ports and holds on to them until told to end; its picks are in
    // its own memory only. Then this one picks 1,000: out of 12,000 ports they would meet some of
    // the other's 200 almost always.
    std::array<int, 2> picks{};
    std::array<int, 2> end{};
    ASSERT_EQ(::pipe(picks.data()), 0);
    ASSERT_EQ(::pipe(end.data()), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::close(picks[0]);
        ::close(end[1]);
        for (int i = 0; i < 200; ++i)
        {
            const uint16_t port = app_test::FreeLoopbackPort();
            if (::write(picks[1], &port, sizeof port) != static_cast<ssize_t>(sizeof port))
                ::_exit(2);
        }
        ::close(picks[1]);
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(end[0], &byte, 1);  // returns when the parent closes
        ::_exit(0);
    }
    ::close(picks[1]);
    ::close(end[0]);
    std::set<uint16_t> theirs;
    uint16_t port = 0;
    while (::read(picks[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port))
        theirs.insert(port);
    ::close(picks[0]);
    std::vector<uint16_t> mine;
    for (int i = 0; i < 1000; ++i)
        mine.push_back(app_test::FreeLoopbackPort());
    ::close(end[1]);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(theirs.size(), 200u);
    EXPECT_EQ(theirs.count(0), 0u);
    for (const uint16_t p : mine)
    {
        EXPECT_NE(p, 0);
        EXPECT_EQ(theirs.count(p), 0u) << "port " << p << " handed out by both processes";
    }
}

}  // namespace free_loopback_port_test
