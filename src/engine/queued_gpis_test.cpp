/*
 * Checks the wording of GPI reports, the bytes sent to partners and the rules by which a change is
 * refused. The report tests build requests on the stack and format them without running them. The
 * remaining tests go through the queue functions and look at the return value, the captured
 * messages or the log. The fixture supplies the clock, the zone, the document and the queues, and
 * a test alters these to set up its case.
 */
#include "engine/queued_gpis.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/test_support.h"
#include "document/run_time_test_support.h"

namespace queued_gpis_test {

using run_time_test::CRunTimeFixture;
using run_time_test::CTestGpi;
using test_support::Bytes;
using test_support::Hex;
using test_support::U16;
using test_support::U32;

// Low half first: 0x0000000100000002 becomes U32(2) followed by U32(1).
std::string U64(uint64_t value) { return U32(static_cast<uint32_t>(value)) + U32(static_cast<uint32_t>(value >> 32)); }

/// The stamp of a request that was not executed.
std::string Unexecuted(const CQueued& request)
{
    // The sequence number is read from the request itself, so the expected text does not depend on
    // how many requests were made before.
    char text[32];
    std::snprintf(text, sizeof text, "@--:--:--.--- #%08d", request.GetSequenceNumber());
    return text;
}

/// The bytes every message 412 of the fixture begins with: version 1, the identity A0..AF.
std::string MessageHead()
{
    std::string head = U16(1);
    // Sixteen different, rising bytes, so a shifted or reordered identity would show up in the
    // comparison.
    for (int i = 0; i < 16; ++i)
        head += static_cast<char>(0xA0 + i);
    return head;
}

/// "HOST" in the archive's wide-string form.
const std::string kHost = Bytes("FF FE FF 04 48 00 4F 00 53 00 54 00");

class QueuedGpisTest : public CRunTimeFixture
{
};

TEST_F(QueuedGpisTest, ReportLinesOfTableEntriesAndComponents)
{
    CTestGpi* door = MakeGpi(eeGpiTable_Inputs, 12, "Door");
    door->signalledText = "Door open";
    door->nonSignalledText = "Door closed";
    CTestGpi* quiet = MakeGpi(eeGpiTable_Outputs, 40, "Quiet");
    quiet->loggingSuppressed = true;
    quiet->nonSignalledText = "silent";
    const std::string blanks(22, ' ');

    struct SCase
    {
        int32_t table;
        uint32_t number;
        int32_t level;
        CMatrix_Component* requester;
        // Empty marks the case where logging is suppressed and only the report line is expected.
        std::string lines;  // after the stamp
    };
    // With a null requester two spaces follow the stamp: one before the empty requester text and
    // one before the name. The entries 5 and 7 have no GPI bound, so they show no name and no
    // report line.
    const SCase cases[] = {
        {eeGpiTable_Outputs, 5, 1, nullptr, "  Panel 3\r\n" + blanks + "' O:00005 = True\r\n"},
        {eeGpiTable_Outputs, 5, 2, nullptr, "  Panel 3\r\n" + blanks + "' O:00005 = Pulse High\r\n"},
        {eeGpiTable_Inputs, 7, 3, nullptr, "  Panel 3\r\n" + blanks + "' I:00007 = Pulse Low\r\n"},
        {eeGpiTable_Inputs, 7, 0, door, " {GPI: Door} Panel 3\r\n" + blanks + "' I:00007 = False\r\n"},
        // A bound GPI shows its name, and its text for its logical level.
        {eeGpiTable_Inputs, 12, 0, nullptr,
         "  Panel 3\r\n" + blanks + "' I:00012 \"Door\" = False\r\n  >Report>            ' I:00012 \"Door\" > Door closed\r\n"},
        // A GPI without default logging keeps only its report text.
        {eeGpiTable_Outputs, 40, 1, nullptr, ""},
    };
    for (const SCase& c : cases)
    {
        // Each case needs a new request, as the table, number and level are fixed by the
        // constructor.
        CQueued_GPIs request(m_Clock.Now(), c.requester, c.table, c.number, c.level, "Panel 3");
        const std::string expected = c.lines.empty()
                                         ? "  >Report>            ' O:00040 \"Quiet\" > silent\r\n"
                                         : Unexecuted(request) + c.lines;
        EXPECT_EQ(request.FormatReport(), expected) << c.number << " level " << c.level;
    }
}

TEST_F(QueuedGpisTest, AForwardedChangeNamesItsOrigin)
{
    CQueued_GPIs request(m_Clock.Now(), nullptr, eeGpiTable_Outputs, 8, 1, "Link 1");
    request.SetOriginServer("PARTNER");
    // The forwarded text brings its own leading space, which explains the two spaces after the
    // stamp when there is no requester.
    EXPECT_EQ(request.FormatReport(), Unexecuted(request) + "  [forwarded from \\\\PARTNER] Link 1\r\n" +
                                          std::string(22, ' ') + "' O:00008 = True\r\n");
}

TEST_F(QueuedGpisTest, WithAnActiveZoneEachAcceptedChangeSendsOnePartnerEntry)
{
    m_Zone.active = true;
    CTestGpi* requester = MakeGpi(eeGpiTable_Inputs, 1, "Key");
    // Later calls use time + 1 and time + 2, so the times keep rising and the second call is
    // refused for its level, not for being late.
    const uint64_t time = m_Clock.Now() + 1;
    ASSERT_TRUE(QueueGpiChange(requester, eeGpiTable_Outputs, 5, 1, "Panel", time));
    EXPECT_FALSE(QueueGpiChange(requester, eeGpiTable_Outputs, 5, 1, "Panel", time + 1)) << "pending already";
    ASSERT_EQ(m_Messages.size(), 1u);
    EXPECT_EQ(m_Messages[0].first, 412);
    // After the time and host name come the requester's RSN, table 1, number 5 and level 1.
    const std::string expected = MessageHead() + U16(0x4404) + U16(0) + U64(time) + kHost +
                                 U32(static_cast<uint32_t>(requester->GetRsn().GetValue())) + U32(1) + U32(5) +
                                 U32(1) + U16(0);
    EXPECT_EQ(Hex(std::string(m_Messages[0].second.begin(), m_Messages[0].second.end())), Hex(expected));

    m_Zone.active = false;
    // Level 0 differs from the pending 1, so the change is accepted and the message count can stay
    // at one only because the zone is inactive.
    ASSERT_TRUE(QueueGpiChange(requester, eeGpiTable_Outputs, 5, 0, "Panel", time + 2));
    EXPECT_EQ(m_Messages.size(), 1u) << "no zone, no partner entry";
}

TEST_F(QueuedGpisTest, BadTablesAndLevelsAreRefusedBeforeTheEntry)
{
    const uint64_t t = m_Clock.Now();
    // All four calls share the time t + 1. Had a refused one been recorded on the entry, the last
    // call could fail on its time.
    EXPECT_FALSE(QueueGpiChange(nullptr, 2, 5, 1, "x", t + 1));
    EXPECT_FALSE(QueueGpiChange(nullptr, eeGpiTable_Outputs, 5, 4, "x", t + 1));
    EXPECT_FALSE(QueueGpiChange(nullptr, eeGpiTable_Outputs, 5, -1, "x", t + 1));
    EXPECT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Outputs, 5, 1, "x", t + 1)) << "the entry saw none of them";
}

TEST_F(QueuedGpisTest, WithoutAnOpenConfigurationNothingIsPosted)
{
    // Table, number and level in the call below are valid, so the closed document is what makes it
    // return false.
    m_Document.reset();
    EXPECT_FALSE(QueueGpiChange(nullptr, eeGpiTable_Outputs, 5, 1, "x", 0));
}

TEST_F(QueuedGpisTest, AReportRequestOfAComponentIsOnlyLogged)
{
    CTestGpi* door = MakeGpi(eeGpiTable_Inputs, 12, "Door");
    QueueGpiReport(m_Clock.Now(), nullptr, door);
    RunQueues();
    EXPECT_NE(Log().find("' I:00012 \"Door\" = False"), std::string::npos) << Log();
    // Logging the request must not touch the GPI: nothing may have been propagated even after the
    // queues have run.
    EXPECT_TRUE(door->propagated.empty());
}

}  // namespace
