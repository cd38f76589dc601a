// The type-13 attribute expressions matched by node's RegExp, whole-text, against the same texts
// as our codec: both engines must agree, since the editor refuses what ours does not match.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "comm/attribute_codecs.h"
#include "comm/protocol_attribute_catalogue.h"
#include "core/test_support.h"

namespace {

// Walks PATH from left to right and returns the first folder entry holding an executable of that
// name, or an empty string when there is none.
std::string FindInPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    // An empty PATH entry, which a shell takes as the current folder, is skipped.
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
            return folder + "/" + program;
    return {};
}

TEST(AttributeCodecsInterop, NodeRegExpMatchesTheCatalogueExpressionsAsWeDo)
{
    const std::string node = FindInPath("node");
    if (node.empty())
        GTEST_SKIP() << "node is not installed";
    const std::vector<std::string> texts = {"",      "1",         "1,2,3",       "1,,2",        "12,345,6789",
                                            "1,2,",  "1,2,3,4,5,6", "1,2,3,4,5,6,7", "a",         " 1",
                                            "1, 2",  "007,008",   ",",           "1,2,3,4,5,", "\xC3\xA41"};
    std::vector<std::string> expressions;
    // A type-13 definition carries its expression as its first choice, so the patterns come from
    // the catalogue itself.
    for (int32_t id : GetProtocolAttributeCatalogue().GetProtocolIds())
        if (const ProtocolAttributeList* list = GetProtocolAttributeCatalogue().Find(id))
            for (const auto& definition : list->GetDefinitions())
                if (definition->type == eProtocolAttribute_Regex && !definition->GetChoices().empty())
                    expressions.push_back(definition->GetChoices().front());
    // Pins the number of expressions, so the loop below cannot pass by having nothing to compare.
    ASSERT_EQ(expressions.size(), 4u);
    for (const std::string& expression : expressions)
    {
        std::vector<std::string> arguments = {node, test_support::SourceDir() + "/tests/interop/attribute_regex_oracle.js",
                                              expression};
        // All texts go to one node process per expression, and its output is read back one line
        // per text in the same order.
        arguments.insert(arguments.end(), texts.begin(), texts.end());
        int status = -1;
        const std::string output = test_support::RunProgram(arguments, status);
        ASSERT_EQ(status, 0) << output;
        std::istringstream lines(output);
        for (const std::string& text : texts)
        {
            std::string line;
            // Stops at a missing line; otherwise the empty string would pass for "no match" and
            // agree with our codec on every refused text.
            ASSERT_TRUE(std::getline(lines, line)) << expression;
            EXPECT_EQ(MatchesAttributeExpression(expression, text), line == "1") << expression << " on \"" << text << "\"";
        }
    }
}

}  // namespace
