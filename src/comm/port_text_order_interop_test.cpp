// Port texts in the order the connection tree shows them, checked against Debian's natsort
// (ns.IGNORECASE): digit runs by value, letters without regard to case.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "comm/connection_tree_model.h"
#include "core/test_support.h"
#include "core/utility.h"

namespace {

TEST(PortTextOrderInterop, NatsortOrdersPortTextsAsCompareNatural)
{
    std::vector<std::string> texts = {"COM10",
                                      "COM2",
                                      "com3",
                                      "ttyS10",
                                      "ttyS9",
                                      "ttyUSB0",
                                      "ttyusb12",
                                      "Virtual 7",
                                      "virtual 10",
                                      "Virtual 8 b",
                                      TreePortText("10.0.0.10:5000 (TCP)"),
                                      TreePortText("10.0.0.2:5000 (TCP)"),
                                      TreePortText("192.168.1.20:8000"),
                                      ":8000 (TCP)",
                                      ":900 (TCP) for 10.0.0.5",
                                      "dev/ttyS1",
                                      "Dev/ttyACM0"};
    std::string joined;
    for (const std::string& text : texts)
        joined += (joined.empty() ? "" : "\n") + text;
    int status = -1;
    const std::string output = test_support::RunPythonOracle("natsort_oracle.py", joined, status);
    ASSERT_EQ(status, 0) << output;
    std::vector<std::string> theirs;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        theirs.push_back(line);

    std::vector<std::string> ours = texts;
    std::stable_sort(ours.begin(), ours.end(),
                     [](const std::string& a, const std::string& b) { return CompareNatural(a, b, true) < 0; });
    EXPECT_EQ(ours, theirs);
}

// Where the two part: natsort puts a text that begins with a number before one that begins with
// a character below "0" ("/dev/ttyS1"), CompareNatural compares that character with the digit.
TEST(PortTextOrderInterop, AbsoluteDevicePathsSortBeforeAddressesHere)
{
    EXPECT_LT(CompareNatural("/dev/ttyS1", TreePortText("10.0.0.2:5000 (TCP)"), true), 0);
    int status = -1;
    const std::string output =
        test_support::RunPythonOracle("natsort_oracle.py", "/dev/ttyS1\n" + TreePortText("10.0.0.2:5000 (TCP)"), status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output, "010.000.000.002:05000\n/dev/ttyS1\n");
}

}  // namespace
