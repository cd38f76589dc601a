// SW-P-08 names, labels, users and conflict reports.
#include "drivers/routers/probel_p08.h"

#include <gtest/gtest.h>

#include "drivers/routers/probel_family.h"
#include "drivers/routers/probel_p08_test_fixture.h"
#include "engine/queued_connect.h"

namespace probel_p08_names_test {

using namespace p08_test;

/// The names of a name message (count at byte 5, names from byte 6), each `length` bytes, or
/// variable names ended by 0x00 when `length` is 0.
std::vector<std::string> NamesIn(const Bytes& m, size_t length)
{
    // Bounds-checked at() makes a message too short for its count byte, or a variable name without
    // its closing 0x00, throw and fail the test.
    std::vector<std::string> names;
    size_t at = 6;
    for (int i = 0; i < m.at(5); ++i)
    {
        if (length)
        {
            names.emplace_back(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(at + length));
            at += length;
        }
        else
        {
            size_t end = at;
            while (m.at(end) != 0)
                ++end;
            names.emplace_back(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(end));
            at = end + 1;
        }
    }
    // Both branches leave `at` just past the last name, so a count byte that is too low, or names
    // of another length than asked for, shows up here as leftover bytes.
    EXPECT_EQ(at, m.size()) << "bytes after the names";
    return names;
}

// The number is 16 bits, high byte first: bytes 0x00 0x10 give 16. The shift binds tighter than
// the OR, so no brackets are needed.
int FirstNumber(const Bytes& m) { return m.at(3) << 8 | m.at(4); }

std::string Filled(std::string text, size_t length, char fill = '\0')
{
    // resize() works both ways: "S4" grows to eight bytes with six fill characters, while a text
    // longer than `length` would be cut.
    text.resize(length, fill);
    return text;
}

// ---- family helpers ---------------------------------------------------------------------------------

TEST(ProbelFamily, BracketLabelKeepsTheFirstCharacters)
{
    struct SCase
    {
        const char* text;
        bool bracket;
        size_t count;
        const char* expected;
    };
    // The count limits the text inside the brackets and doesn't include the brackets themselves.
    // It has no effect when `bracket` is false, so "Camera" stays whole. "Käse" cut to 2 must keep
    // the whole ä, which takes two bytes in UTF-8, so characters are counted and not bytes.
    const SCase cases[] = {{"Camera", true, 3, "[Cam]"}, {"Cam", true, 6, "[Cam]"}, {"Camera", false, 3, "Camera"},
                           {"", true, 3, "[]"},          {"Käse", true, 2, "[Kä]"}};
    for (const SCase& c : cases)
        EXPECT_EQ(probel::BracketLabel(c.text, c.bracket, c.count), c.expected) << c.text;
}

TEST(ProbelFamily, ParsePriorityNameReadsTheLeadingNumberAndTheTextAfterTheColon)
{
    struct SCase
    {
        const char* text;
        int16_t priority;
        const char* name;
    };
    // Without a colon the name is empty, even when there is text. Only the first colon splits, so
    // ":x:y" gives "x:y". Large numbers keep their low 16 bits: 70000 - 65536 = 4464. The -1 for
    // 99999999999 is what a number held at its maximum leaves (0x7FFFFFFF ends in 0xFFFF); plain
    // wrapping would end in 0xE7FF, which is -6145.
    const SCase cases[] = {{"7:Anna", 7, "Anna"},       {" -3:Bo", -3, "Bo"},   {"Anna", 0, ""},
                           {"12", 12, ""},              {":x:y", 0, "x:y"},     {"70000:Big", 4464, "Big"},
                           {"99999999999:Max", -1, "Max"}, {"", 0, ""}};
    for (const SCase& c : cases)
    {
        // Both outputs start with values that no case expects, so a parse that leaves one of them
        // untouched, for example on an empty text, fails.
        std::string name = "unset";
        int16_t priority = 99;
        probel::ParsePriorityName(c.text, name, priority);
        EXPECT_EQ(priority, c.priority) << c.text;
        EXPECT_EQ(name, c.name) << c.text;
    }
}

// ---- names --------------------------------------------------------------------------------------------

using P08NamesTest = P08Fixture;

TEST_F(P08NamesTest, AllDestinationNamesOfTwentyTargetsInTwoMessages)
{
    // AddLayer takes the number of targets before the number of sources. Twenty 8-character names
    // don't fit one message: the first carries 16 names, 6 + 16 * 8 = 134 bytes, and the second
    // starts at number 16 with the remaining four.
    CmLayer* layer = AddLayer("M0", 20, 20);
    Report(Target(layer, 0), Source(layer, 3));
    Source(layer, 3)->SetLabel(1, "Cam 4");  // level 0 shows the routed source's label 0: its name
    Make(layer);
    Establish();
    // Byte 1 holds the matrix in its high half and the level in its low half; byte 2 is the length
    // code, where 0 stands for 4 characters and 1 for 8.
    Receive({0x66, 0x00, 1});
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][0], 0x6B);
    EXPECT_EQ(FirstNumber(sent[0]), 0);
    EXPECT_EQ(FirstNumber(sent[1]), 16);
    const std::vector<std::string> first = NamesIn(sent[0], 8);
    ASSERT_EQ(first.size(), 16u);
    // Signal names count from 1 while indexes count from 0, so source 3 is "S4". The fill is zero
    // bytes because "Pad with Spaces" isn't set here.
    EXPECT_EQ(first[0], Filled("S4", 8));
    EXPECT_EQ(first[1], Filled("N/C", 8));  // no source feeds it
    EXPECT_EQ(NamesIn(sent[1], 8).size(), 4u);
}

TEST_F(P08NamesTest, ABracketedLevelZeroNameOfFourCharacters)
{
    CmLayer* layer = AddLayer("M0", 4, 4);
    // A switched-virtual signal that is both source and target and fed by nothing is bracketed.
    CmSignal* virtualSignal = Source(layer, 1);
    virtualSignal->SetVirtual(true);
    // Making source 1 also target 3 of the same layer gives the signal both roles. The assertion
    // on IsBracketed() below stops the test if this setup no longer leads to a bracketed name.
    ASSERT_TRUE(virtualSignal->SetTargetLayer(layer, 3));
    virtualSignal->SetName("Studio");
    ASSERT_TRUE(virtualSignal->IsBracketed());
    Make(layer, {{"Pad with Spaces", "true"}});
    Establish();
    Receive({0x64, 0x00, 0});
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<std::string> names = NamesIn(sent[0], 4);
    ASSERT_EQ(names.size(), 4u);
    // The opening bracket uses up one of the four characters, so three letters of "Studio" remain
    // and there is no room for the closing bracket.
    EXPECT_EQ(names[1], "[Stu");
    EXPECT_EQ(names[0], "S1  ");
}

TEST_F(P08NamesTest, VariableNamesFillMessagesOfAbout190Bytes)
{
    CmLayer* layer = AddLayer("M0", 4, 12);
    // Each name has 27 characters, since 100 + i always has three digits, and takes 28 bytes with
    // its 0x00. At most six fit into 200 bytes after the 6-byte header, so twelve names need at
    // least two messages.
    for (int i = 0; i < 12; ++i)
        Source(layer, i)->SetName("Source name number " + std::to_string(100 + i) + " long");
    Make(layer);
    Establish();
    Receive({0x64, 0x00, 7});
    const std::vector<Bytes> sent = Sent();
    ASSERT_GE(sent.size(), 2u);
    // `next` is the number that the following message has to start with. It grows by the names
    // actually found, so a gap, a repeat or a missing tail between messages is noticed without
    // fixing how many names go into each one.
    int next = 0;
    for (const Bytes& m : sent)
    {
        EXPECT_LE(m.size(), 200u);
        EXPECT_EQ(FirstNumber(m), next);
        const std::vector<std::string> names = NamesIn(m, 0);
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names[0], "Source name number " + std::to_string(100 + next) + " long");
        next += static_cast<int>(names.size());
    }
    EXPECT_EQ(next, 12);
}

TEST_F(P08NamesTest, TargetLabelSettingsPickTheColumnTheSignalAndTallyLetters)
{
    CmLayer* layer = AddLayer("M0", 2, 2);
    Target(layer, 0)->SetLabel(3, "own3");
    Source(layer, 1)->SetLabel(3, "src3");
    Report(Target(layer, 0), Source(layer, 1));
    // "T3" shows column 3 of the target itself, while a plain "3" shows column 3 of the source
    // routed to it. Both signals have a text in column 3, so mixing them up gives the wrong name
    // and not an empty one.
    Make(layer, {{"Layer-00/Target Label 1", "T3"}, {"Layer-00/Target Label 2", "3"}, {"Layer-00/Target Label 3", "Tally"}});
    Establish();
    Receive({0x67, 0x01, 1, 0x00, 0});
    Receive({0x67, 0x02, 1, 0x00, 0});
    std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(NamesIn(sent[0], 8), std::vector<std::string>{Filled("own3", 8)});
    EXPECT_EQ(NamesIn(sent[1], 8), std::vector<std::string>{Filled("src3", 8)});

    // Tally level: the letters go out as an 8-character name whenever the tally bits change.
    driver->OnTick(1);
    EXPECT_TRUE(Sent().empty());  // no tally bits yet: nothing changed
    // Bits 0 and 1 together make the letters "RG". Level 3 was never requested, so the message
    // after the next tick is caused by the tally change alone, and the tick after that must stay
    // silent.
    Target(layer, 0)->SetSourceItemTally(0x3);
    Target(layer, 0)->UpdateTally(nullptr);
    ASSERT_EQ(Target(layer, 0)->GetTally() & 0x7, 0x3u);
    driver->OnTick(1);
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][1], 0x03);  // matrix 0, level 3
    EXPECT_EQ(NamesIn(sent[0], 8), std::vector<std::string>{Filled("RG", 8)});
    driver->OnTick(1);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(P08NamesTest, SourceLabelSettingShowsTheOriginSourcesColumn)
{
    CmLayer* layer = AddLayer("M0", 2, 2);
    CmLayer* upstream = AddLayer("Up", 2, 2, "U");
    // Source S1 of M0 is fed by US2 (a tie-line style chain): it shows US2's column 1.
    CmSignal* chained = Source(layer, 0);
    ASSERT_TRUE(chained->SetTargetLayer(upstream, 1));
    // Without this reported route, S1 would have no upstream source to be traced to. Both signals
    // have a column 1 text, so the expected "origin1" proves that the setting "S1" follows the
    // chain and doesn't stop at "own1".
    Report(chained, Source(upstream, 1));
    Source(upstream, 1)->SetLabel(1, "origin1");
    chained->SetLabel(1, "own1");
    Make(layer, {{"Layer-00/Source Label 0", "S1"}});
    Establish();
    Receive({0x65, 0x00, 1, 0x00, 0});
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0x6A);
    EXPECT_EQ(NamesIn(sent[0], 8), std::vector<std::string>{Filled("origin1", 8)});
}

TEST_F(P08NamesTest, OnAir3000LevelsShowTheirColumnsAndMarks)
{
    CmLayer* layer = AddLayer("M0", 2, 2);
    CmSignal* source = Source(layer, 0);
    // Levels 0, 1 and 4 show the texts of columns 1, 14 and 13. Levels 2 and 3 show marks instead:
    // a text in column 15 gives "L" on level 2 and one in column 16 gives "R" on level 3, whatever
    // the text says.
    source->SetLabel(1, "Lab1");
    source->SetLabel(14, "Grp");
    source->SetLabel(16, "x");
    source->SetLabel(13, "Fac");
    Make(layer, {{"Special Labels", "OnAir3000"}});
    Establish();
    // Asks for source 0 on levels 0 to 4 anew at each call, so it can run again after a label
    // change. Going through c_str() drops the zero fill, which lets the results be compared with
    // plain texts.
    auto names = [&] {
        std::vector<std::string> shown;
        for (uint8_t level = 0; level <= 4; ++level)
            Receive({0x65, level, 1, 0x00, 0});
        for (const Bytes& m : Sent())
            shown.push_back(NamesIn(m, 8).at(0).c_str());
        return shown;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"Lab1", "Grp", "", "R", "Fac"}));
    source->SetLabel(15, "y");
    EXPECT_EQ(names().at(2), "L");
}

TEST_F(P08NamesTest, ALabelChangeResendsARequestedNameOnlyWhenItChanged)
{
    CmLayer* layer = AddLayer("M0", 2, 4);
    Make(layer, {{"Layer-00/Source Label 0", "2"}});
    Establish();
    // This request is what makes source 2 eligible for later resends; source 3 is never asked for
    // and has to stay silent.
    Receive({0x65, 0x00, 1, 0x00, 2});
    EXPECT_EQ(Sent().size(), 1u);
    driver->OnTick(1);  // the notification queue is made here
    // Sent() also empties the list of sent messages, so whatever the tick produced can't be
    // counted as an answer to the label change below.
    Sent();
    Source(layer, 2)->SetLabel(2, "New");
    driver->OnTick(1);
    std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0x6A, 0x00, 1, 0x00, 2, 1, 'N', 'e', 'w', 0, 0, 0, 0, 0}));
    Source(layer, 3)->SetLabel(2, "Other");  // not requested: nothing
    Source(layer, 2)->SetLabel(5, "Unshown");  // another column: the name is unchanged
    driver->OnTick(1);
    EXPECT_TRUE(Sent().empty());
}

// A label change walks only the kinds of names a controller asked for: each kind on its own
// still gets its changed name, and no other kind is sent.
struct SNameKindCase
{
    // Becomes the last part of the test name through the lambda of the instantiation below, so it
    // must be unique and consist of letters, digits or underscores, as GoogleTest demands.
    const char* what;
    uint8_t request;  // single name request
    uint8_t answer;   // its name message
    const char* setting;
    const char* column;  // its value: the label column shown
    bool target;         // the name is the target's own label, else the source's
};

// TEST_P needs a fixture that also offers GetParam(), which P08Fixture alone doesn't have.
class P08NameKindTest : public P08Fixture, public ::testing::WithParamInterface<SNameKindCase>
{
};

TEST_P(P08NameKindTest, ALabelChangeResendsTheRequestedKindOfNameAlone)
{
    const SNameKindCase& c = GetParam();
    CmLayer* layer = AddLayer("M0", 4, 4);
    Make(layer, {{c.setting, c.column}});
    Establish();
    Receive({c.request, 0x00, 1, 0x00, 2});
    ASSERT_EQ(Sent().size(), 1u);
    driver->OnTick(1);  // the notification queue is made here
    Sent();
    CmSignal* shown = c.target ? Target(layer, 2) : Source(layer, 2);
    shown->SetLabel(2, "New");
    driver->OnTick(1);
    const std::vector<Bytes> sent = Sent();
    // Source names and associated names show the same source column, so one label change could
    // affect both kinds. Exactly one message proves that the kind not requested stays out.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{c.answer, 0x00, 1, 0x00, 2, 1, 'N', 'e', 'w', 0, 0, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, P08NameKindTest,
                         ::testing::Values(SNameKindCase{"SourceNames", 0x65, 0x6A, "Layer-00/Source Label 0", "2", false},
                                           SNameKindCase{"AssociatedNames", 0x73, 0x74, "Layer-00/Source Label 0", "2", false},
                                           SNameKindCase{"DestinationNames", 0x67, 0x6B, "Layer-00/Target Label 0", "T2", true}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(P08NamesTest, AutoTransmitSendsTheListedLengthsAfterTheHoldoff)
{
    CmLayer* layer = AddLayer("M0", 3, 2);
    Make(layer, {{"Auto Transmit Target Labels", "8,16"}, {"Auto Transmit Labels Holdoff", "#200"}});
    Establish();
    // 199 is one short of the holdoff of 200, and the single step below completes it, which pins
    // the limit exactly.
    driver->OnTick(199);
    EXPECT_TRUE(Sent().empty());
    driver->OnTick(1);
    const std::vector<Bytes> sent = Sent();
    // One message per target: the layer has three, and their numbers 0, 1 and 2 match the loop
    // index below.
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 0; i < sent.size(); ++i)
    {
        EXPECT_EQ(sent[i][0], 0x6B);
        EXPECT_EQ(sent[i][2], 1) << "only the 8-character code";
        EXPECT_EQ(FirstNumber(sent[i]), static_cast<int>(i));
    }
}

TEST_F(P08NamesTest, ReceivedNamesBecomeLabelsWithBlanksCollapsed)
{
    CmLayer* layer = AddLayer("M0", 4, 4);
    Make(layer);
    Establish();
    router_driver_test::RequestRunner requests;
    // Code 0 means two names of four bytes from number 2 on: "ab  " loses its trailing blanks, and
    // "c  d" keeps a single blank between its letters.
    Receive({0x6A, 0x00, 0, 0x00, 2, 2, 'a', 'b', ' ', ' ', 'c', ' ', ' ', 'd'});
    // The four bytes of the first name are 'x', 0, 'y', 'z'. The name ends at the zero, so target
    // 3 gets "x" and not "xyz".
    Receive({0x6B, 0x00, 0, 0x00, 3, 3, 'x', 0, 'y', 'z'});  // the second and third names are cut off
    Receive({0x6A, 0x00, 5, 0x00, 0, 1, 'q', 'q', 'q', 'q'});  // code 5: not taken
    // The labels are read back only after the requests have run. Source 0 must still be empty, as
    // the one message for it had code 5.
    requests.Run();
    EXPECT_EQ(Source(layer, 2)->GetLabel(8, false), "ab");
    EXPECT_EQ(Source(layer, 3)->GetLabel(8, false), "c d");
    EXPECT_EQ(Target(layer, 3)->GetLabel(8, false), "x");
    EXPECT_EQ(Source(layer, 0)->GetLabel(8, false), "");
}

TEST_F(P08NamesTest, RequestsForUnansweredLevelsAndCodesGetNoAnswer)
{
    CmLayer* layer = AddLayer("M0", 2, 2);
    Make(layer);
    Establish();
    Receive({0x66, 0x08, 1});           // level 8
    Receive({0x66, 0x00, 4});           // code 4
    Receive({0x67, 0x00, 5, 0x00, 0});  // single code 5: recorded, not answered
    Receive({0x67, 0x00, 1, 0x00, 9});  // no such target
    Receive({0x66, 0x20, 1});           // matrix 2 unbound
    // One check at the end covers all five requests, since nothing is taken out in between.
    EXPECT_TRUE(Sent().empty());
}

// ---- users and conflicts -----------------------------------------------------------------------------

using P08UsersTest = P08Fixture;

/// The text of an error report message (0x4E, code, text).
std::string ReportText(const Bytes& m)
{
    EXPECT_EQ(m.at(0), 0x4E);
    // The code is sent high byte first. The text starts at byte 3 and runs to the end of the
    // message without a terminator.
    EXPECT_EQ((m.at(1) << 8 | m.at(2)), 30300);
    return std::string(m.begin() + 3, m.end());
}

Bytes SetUserMessage(int16_t priority, const std::string& name)
{
    // The priority goes out as two bytes, high byte first, and the name follows without a
    // terminator. Priority 0 with an empty name takes the user away again.
    Bytes m{0x60, 0xFB, 0x15, static_cast<uint8_t>(priority >> 8), static_cast<uint8_t>(priority)};
    m.insert(m.end(), name.begin(), name.end());
    return m;
}

TEST_F(P08UsersTest, ConflictsWithHoldersAreReportedInsteadOfSwitched)
{
    CmLayer* layer = AddLayer("M0", 16, 16);
    // Holders and reservations are labels of the form "priority:name": column 17 of a target is
    // its holder, column 19 its reservation, and column 18 of a source its reservation.
    Target(layer, 12)->SetLabel(17, "7:Holder");
    Target(layer, 13)->SetLabel(19, "9:Booker");
    Source(layer, 4)->SetLabel(18, "9:Keeper");
    Target(layer, 14)->SetLabel(17, "7:anna");
    Make(layer);
    Establish();
    struct SCase
    {
        const char* what;
        Bytes user;     // empty: no user message
        int32_t target;
        int32_t source;
        const char* report;  // null: reported into the model
    };
    // The order matters, because the user set by one case stays in force for the next. No pair of
    // target and source comes twice either, since a repeated connect is filtered and would give
    // neither a report nor a message. A holder blocks only a lower priority: 5 against 7 is
    // refused, 7 against 7 passes, and the same name passes even with 5.
    const SCase cases[] = {
        {"no user: no checks", {}, 12, 1, nullptr},
        {"lower priority than the holder", SetUserMessage(5, "Anna"), 12, 2,
         "E001; M00, T0012, \"7:Holder\", \"5:Anna\", Priority Conflict"},
        {"the holder itself, other letter case", SetUserMessage(5, "Anna"), 14, 2, nullptr},
        {"reserved target", SetUserMessage(5, "Anna"), 13, 2,
         "E002; M00, T0013, \"9:Booker\", \"5:Anna\", Reservation Conflict"},
        {"reserved source", SetUserMessage(5, "Anna"), 1, 4,
         "E003; M00, S0004, \"9:Keeper\", \"5:Anna\", Reservation Conflict"},
        {"equal priority passes", SetUserMessage(7, "Anna"), 12, 3, nullptr},
        {"no user set again", SetUserMessage(0, ""), 13, 5, nullptr},
    };
    for (const SCase& c : cases)
    {
        if (!c.user.empty())
            Receive(c.user);
        Receive({0x02, 0x00, 0x00, static_cast<uint8_t>(c.target), static_cast<uint8_t>(c.source)});
        const std::vector<Bytes> sent = Sent();
        const std::vector<SReport> reports = driver->TakeReports();
        if (c.report != nullptr)
        {
            ASSERT_EQ(sent.size(), 1u) << c.what;
            EXPECT_EQ(ReportText(sent[0]), c.report) << c.what;
            EXPECT_TRUE(reports.empty()) << c.what;
        }
        else
        {
            EXPECT_TRUE(sent.empty()) << c.what;
            EXPECT_EQ(reports, (std::vector<SReport>{{c.target, c.source, 0, 0, false, false}})) << c.what;
        }
    }
    // A refused source stays known: the same connect again is filtered without a check.
    Receive(SetUserMessage(5, "Anna"));
    Receive({0x02, 0x00, 0x00, 12, 9});
    EXPECT_EQ(Sent().size(), 1u);
    Receive({0x02, 0x00, 0x00, 12, 9});
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(driver->TakeReports().empty());
}

TEST_F(P08UsersTest, LongReportTextsAreCutTo125Bytes)
{
    CmLayer* layer = AddLayer("M0", 16, 16);
    // With the names uncut, the report would have 187 characters: 18 up to the first quote, 86 for
    // the holder, 66 for the user and 17 for the reason. Cut to 125 and with the three bytes of
    // type and code in front, the message has 128 bytes.
    Target(layer, 12)->SetLabel(17, "7:" + std::string(80, 'h'));
    Make(layer);
    Establish();
    Receive(SetUserMessage(5, std::string(60, 'u')));
    Receive({0x02, 0x00, 0x00, 12, 1});
    // The raw writes are taken here in place of Sent(), because the framing around the message is
    // checked as well.
    const std::vector<Bytes> writes = transport->Take();
    const std::vector<Bytes> messages = MessagesOf(writes);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].size(), 128u);
    EXPECT_EQ(ReportText(messages[0]).substr(0, 26), "E001; M00, T0012, \"7:hhhhh");
    // The byte count of the frame covers exactly the 128 bytes.
    for (const Bytes& w : writes)
    {
        // Picks out the long frame and passes over short writes. A frame ends with byte count,
        // checksum, DLE and ETX, so the count is the fourth byte from the end.
        if (w.size() > 100)
        {
            EXPECT_EQ(w[w.size() - 4], 128);
        }
    }
}

TEST_F(P08UsersTest, ReservationsAndForcedConnects)
{
    CmLayer* layer = AddLayer("M0", 8, 8);
    Make(layer);
    Establish();
    // Number 3, priority 4, then the name, which ends at the zero so that the 'x' is dropped. In
    // the next message 0xFF 0xFF is read as a signed priority of -1.
    Receive({0x60, 0xFB, 0x17, 0x00, 0x00, 3, 0x00, 4, 'B', 'o', 0, 'x'});
    Receive({0x60, 0xFB, 0x18, 0x00, 0x00, 2, 0xFF, 0xFF, 'C', 'y'});
    Receive({0x60, 0xFB, 0x18, 0x00, 0x00, 99, 0x00, 1, 'Z'});  // no such target
    EXPECT_EQ(Source(layer, 3)->GetLabelText(1, 18), "4:Bo");
    EXPECT_EQ(Target(layer, 2)->GetLabelText(1, 19), "-1:Cy");
    Receive({0x02, 0x00, 0x00, 5, 6});
    // An ordinary repeat of this connect would be filtered. The forced one is reported again and
    // differs from the first by the 16 in the fourth field.
    Receive({0x60, 0xFB, 0x1A, 0x00, 0x00, 5, 0x00, 6});  // forced: reported although known
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{5, 6, 0, 0, false, false}, {5, 6, 0, 16, false, false}}));
}

TEST_F(P08UsersTest, TieLineCongestionGoesBackOnTheLinkThatMadeTheTicket)
{
    CmLayer* layer = AddLayer("M0", 8, 8);
    Target(layer, 2)->SetLabel(17, "3:Holder");
    Make(layer, {{"Special Labels", "mediacontrol"}});
    Establish();
    EXPECT_TRUE(driver->IsMediaControl());
    // Priority 4 is above the holder's 3, so the connect passes the check and reaches the model
    // with flag 0x20 and a ticket naming the user.
    Receive(SetUserMessage(4, "Op"));
    Receive({0x02, 0x00, 0x00, 2, 5});
    const std::vector<SReport> reports = driver->TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].flags, 0x20);
    std::vector<std::unique_ptr<CxTicket>> tickets = driver->TakeTickets();
    ASSERT_EQ(tickets.size(), 1u);
    auto* ticket = dynamic_cast<CxTicket_probel*>(tickets[0].get());
    ASSERT_NE(ticket, nullptr);
    EXPECT_EQ(ticket->m_Text, "Op");
    EXPECT_EQ(ticket->m_Value, 4);
    EXPECT_EQ(ticket->m_Origin, driver->GetTicketOrigin());

    // Plays the model's part: builds a finished request with a ticket for source 5 and target 2,
    // hands it to the driver and returns what the driver sends. The request is destroyed on
    // return.
    auto result = [&](int32_t outcome, uint32_t flags, uint64_t origin) {
        auto request = std::make_unique<CQueued_ConnectOutbound>();
        request->SetResult(outcome);
        request->SetFlags(flags);
        request->SetTicket(std::make_unique<CxTicket_probel>(0, 5, 2, "Op", 4, origin));
        driver->OnRequestResult(request.get());
        return Sent();
    };
    const uint64_t own = driver->GetTicketOrigin();
    std::vector<Bytes> sent = result(eeConnect_FailedTieline, 0x20, own);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ReportText(sent[0]), "E004; M00, T0002, S0005, \"3:Holder\", \"4:Op\", Tie-Line Congestion");
    // The added 16 is the flag of a forced connect, as in the test above, and turns E004 into
    // E005. The holder's text comes from column 17 of the target, the user's from the ticket.
    sent = result(eeConnect_FailedTieline, 0x20 | 16, own);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ReportText(sent[0]), "E005; M00, T0002, S0005, \"3:Holder\", \"4:Op\", Persistent Tie-Line Congestion");
    EXPECT_TRUE(result(eeConnect_FailedTieline, 0x20, own + 1000).empty()) << "another driver's ticket";
    // Same flag and own ticket, but the connect succeeded, so there is no congestion to report.
    EXPECT_TRUE(result(eeConnect_Success, 0x20, own).empty());
}

}  // namespace probel_p08_names_test
