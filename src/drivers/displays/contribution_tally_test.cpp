// The contribution tally of Kahuna, Kalypso and Kayenne: both framings, the status countdowns and
// supervision, the tally calculation through outputs, re-entries and Kahuna's effects engines,
// the ranges switched off, the crosspoints reported and the protocol rows.

#include "drivers/displays/contribution_tally.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/test_support.h"
#include "drivers/displays/gpio_driver_test_support.h"

namespace contribution_tally_test {

using gpio_driver_test::Bytes;
using gpio_driver_test::CDriverFixture;
using gpio_driver_test::Settings;
constexpr int32_t I = CGpi::kInput;

/// Whether the red tally of `source` is on (GPI 1000 + source - 1).
bool RedOf(CMatrix_Document& document, int32_t source)
{
    // Source numbers start at 1, so source 1 reads GPI 1000 and source 93 reads GPI 1092. The base
    // 1000 must agree with the "Map Red-Tally Signal" entry of kRed below.
    return document.LookupGpiState(I, static_cast<uint32_t>(1000 + source - 1))->IsSet() != 0;
}

/// Red enabled by GPOs 500 + n and written to GPIs 1000 + source - 1.
const Settings kRed = {{"Map Red-Tally Enable", "#500"}, {"Map Red-Tally Signal", "#1000"}};

/// A driver that keeps its crosspoint reports and restarts.
template <class Driver>
class CRecording : public Driver
{
public:
    // Stands in for the driver's own handler and passes nothing on, so a test compares exactly
    // what the driver decided to report, in order. The ticket is taken by value and destroyed on
    // return.
    void ReportCrosspoint(int target, int source, int layer, int, std::unique_ptr<CxTicket>, bool) override
    {
        m_Reports.push_back({target, source});
        EXPECT_EQ(layer, 0);
    }
    // Copies the reason into a string, so the later comparison doesn't depend on how long the
    // caller's pointer lives.
    void RequestRestart(const char* reason) override { m_Restarts.emplace_back(reason); }

    std::vector<std::pair<int, int>> m_Reports;
    std::vector<std::string> m_Restarts;
};
using Kahuna = CRecording<CSerial_Tally_Kahuna>;
using Kalypso = CRecording<CSerial_Tally_Kalypso>;
using Kayenne = CRecording<CSerial_Tally_Kayenne>;

// --- messages of Kahuna and Kalypso (a command byte twice) ------------------------------------

Bytes Command(uint8_t command, size_t length)
{
    // The zero fill matters: a field that a builder leaves alone reads as source 0 with no flags,
    // so a test names just the bytes it is about. The length must be at least 2 for the doubled
    // command.
    Bytes bytes(length, 0);
    bytes[0] = command;
    bytes[1] = command;
    return bytes;
}
Bytes Status() { return {0xD2, 0xD2}; }
Bytes Label(uint8_t source, const std::string& text, uint8_t command = 0xC0)
{
    // A label is 21 bytes: the doubled command, the source at byte 2 and the text from byte 3. Up
    // to 13 characters are written, reaching byte 15, which is one more than the driver keeps, so
    // that the cut can be tested.
    Bytes bytes = Command(command, 21);
    bytes[2] = source;
    for (size_t i = 0; i < text.size() && i < 13; ++i)
        bytes[3 + i] = static_cast<uint8_t>(text[i]);
    return bytes;
}
/// Bus d of an M/E message: source at 2 + 2d, flag byte at 3 + 2d.
struct SBus
{
    int d;
    uint8_t source;
    uint8_t flags;
};
Bytes Me(int n, size_t length, const std::vector<SBus>& buses)
{
    // M/E n has command 0x80 + n, and the length sets how many buses fit: 3 + 2d must stay below
    // it. That allows d up to 10 in Kalypso's 25 bytes and up to 12 in Kahuna's 29. The source and
    // the flag byte of one d share a slot but need not belong together.
    Bytes bytes = Command(static_cast<uint8_t>(0x80 + n), length);
    for (const SBus& bus : buses)
    {
        bytes[static_cast<size_t>(2 + 2 * bus.d)] = bus.source;
        bytes[static_cast<size_t>(3 + 2 * bus.d)] = bus.flags;
    }
    return bytes;
}
/// Output group n: the eight sources and the on-air mask.
Bytes Outputs(int n, const std::vector<uint8_t>& sources, uint8_t onAir)
{
    // The positions are not evenly spaced: output 0 is at byte 2, output 1 at byte 4 and outputs 2
    // to 7 at bytes 6 to 11, because byte 5 holds the on-air mask. Bit i of that mask belongs to
    // output i, so 0x02 puts output 1 on air. At most eight sources may be passed.
    static constexpr int kSourceBytes[8] = {2, 4, 6, 7, 8, 9, 10, 11};
    Bytes bytes = Command(static_cast<uint8_t>(0xB0 + n), 12);
    for (size_t i = 0; i < sources.size(); ++i)
        bytes[static_cast<size_t>(kSourceBytes[i])] = sources[i];
    bytes[5] = onAir;
    return bytes;
}
/// Kahuna's effects engine n: effect sources, and per output j its contribution and source.
Bytes Effects(int n, const std::vector<uint8_t>& sources, const std::vector<std::pair<uint8_t, uint8_t>>& outputs)
{
    // The output pairs grow from byte 2 and the effect sources fill bytes 15 to 22. This leaves
    // room for six pairs before they would run into the sources, and for eight sources, one for
    // each bit of a contribution byte.
    Bytes bytes = Command(static_cast<uint8_t>(0x90 + n), 23);
    for (size_t b = 0; b < sources.size(); ++b)
        bytes[15 + b] = sources[b];
    for (size_t j = 0; j < outputs.size(); ++j)
    {
        // Here the contribution comes before the source, the reverse of the source and flag order
        // in an M/E message.
        bytes[2 + 2 * j] = outputs[j].first;
        bytes[3 + 2 * j] = outputs[j].second;
    }
    return bytes;
}

// --- messages of Kayenne (two bytes with the high nibble F) ------------------------------------

Bytes KCommand(int type, int n, size_t length)
{
    Bytes bytes(length, 0);
    // Type and n each go into the low nibble of their byte, so both must lie in 0..15; a larger
    // value would disturb the high nibble that marks a command. Type 13 with n = 2, for example,
    // gives FD F2, the status.
    bytes[0] = static_cast<uint8_t>(0xF0 | type);
    bytes[1] = static_cast<uint8_t>(0xF0 | n);
    return bytes;
}
Bytes KStatus() { return KCommand(13, 2, 2); }
/// Kayenne M/E n: bus sources by index and the 16-bit words of flag entries 2..11 (and the two
/// keyer masks).
Bytes KMe(int n, const std::vector<std::pair<int, uint8_t>>& buses, const std::vector<std::pair<int, uint16_t>>& words,
          uint8_t keyFill = 0, uint8_t keyCut = 0)
{
    // The gaps between these positions carry the flags. Bytes 3 and 5 hold the two keyer masks,
    // and from byte 7 a two-byte flag word alternates with a bus byte: word 2 at 7 and 8, bus 3 at
    // 9, word 3 at 10 and 11, up to word 11 at 34 and 35 and bus 12 at 36. Buses 13 and 14 follow
    // directly.
    static constexpr int kBusBytes[15] = {2, 4, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 37, 38};
    Bytes bytes = KCommand(8, n, 42);
    for (const auto& [bus, source] : buses)
        bytes[static_cast<size_t>(kBusBytes[bus])] = source;
    bytes[3] = keyFill;
    bytes[5] = keyCut;
    for (const auto& [entry, word] : words)
    {
        // The word goes out low byte first. Entry 2 with 0x0100 puts 00 at byte 7 and 01 at byte
        // 8; entry 11 lands on bytes 34 and 35. Entries below 2 have no place in this layout and
        // must not be passed.
        const size_t at = static_cast<size_t>(7 + 3 * (entry - 2));
        bytes[at] = static_cast<uint8_t>(word & 0xFF);
        bytes[at + 1] = static_cast<uint8_t>(word >> 8);
    }
    return bytes;
}
Bytes KOutputs(int n, const std::vector<uint8_t>& sources, uint8_t onAirLow, uint8_t onAirHigh)
{
    // Unlike the other two models, the eight sources are contiguous from byte 4, and the on-air
    // mask comes before them as two bytes. Group 2 starts at output 8, so its third source belongs
    // to output 10.
    Bytes bytes = KCommand(11, n, 12);
    for (size_t i = 0; i < sources.size(); ++i)
        bytes[4 + i] = sources[i];
    bytes[2] = onAirLow;
    bytes[3] = onAirHigh;
    return bytes;
}

// Typical use: Connected() feeds statuses until the driver trusts its mirror, the test sets GPOs
// and feeds mirror messages, Settle() brings about one calculation, and Red() reads the result
// from the document. Leaving out Settle() leaves the GPIs as the previous calculation wrote them.
class ContributionTallyTest : public CDriverFixture
{
protected:
    /// A driver that trusts its mirror: Kalypso and Kayenne count their 50 first statuses down.
    template <class Driver>
    Driver& Connected(const Settings& settings = kRed)
    {
        Driver& driver = Make<Driver>(settings);
        const bool kayenne = std::is_same_v<Driver, Kayenne>;
        // Stops at the first status that connects, which is the 51st for Kalypso and Kayenne and
        // the 1st for Kahuna. The bound of 60 turns a driver that doesn't connect into a failed
        // expectation instead of an endless loop.
        for (int i = 0; i < 60 && !driver.IsConnected(); ++i)
            Feed(driver, kayenne ? KStatus() : Status());
        // ASSERT_TRUE can't be used here, because it returns without a value and this method
        // returns a reference.
        EXPECT_TRUE(driver.IsConnected());
        return driver;
    }
    /// Whether the red tally of `source` is on.
    bool Red(int32_t source) { return RedOf(Document(), source); }
    /// A calculation of Kalypso or Kayenne after the mirror changed: the next status.
    template <class Driver>
    void Settle(Driver& driver, const Bytes& status)
    {
        m_Clock.Advance(1);
        Feed(driver, status);
        Run();
    }
    /// Kahuna: a status asks for a calculation, the next tick runs it.
    void Settle(Kahuna& driver)
    {
        // The status alone isn't enough for Kahuna, which calculates in OnTick(). The tick is 1 ms
        // long, so it uses up next to nothing of the 20000 ms supervision, though a test that
        // measures the supervision exactly has to allow for it.
        m_Clock.Advance(1);
        Feed(driver, Status());
        driver.OnTick(1);
        Run();
    }
    template <class Driver>
    int StatusesUntilConnected(Driver& driver, const Bytes& status)
    {
        // Counting starts at 1 and the state is read after the feed, so the result includes the
        // status that connected. A driver that is still not connected after 100 statuses gives -1,
        // which matches no expected count.
        for (int i = 1; i <= 100; ++i)
        {
            Feed(driver, status);
            if (driver.IsConnected())
                return i;
        }
        return -1;
    }
};

// --- framing -----------------------------------------------------------------------------------

TEST_F(ContributionTallyTest, TheDoubledCommandByteFramesMessages)
{
    struct SCase
    {
        const char* name;
        Bytes bytes;
        int32_t source;
        std::string name5;  // the name of source `source` afterwards
    };
    // Joins the parts so that a single Feed() delivers them as one stream, and the driver has to
    // find the message borders by itself.
    const auto join = [](std::vector<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    Bytes restarted = Label(5, "Lost");
    // Eight bytes remain: the command twice, the source, the four letters of "Lost" and one zero.
    // The doubled 0xC1 of the label that follows therefore arrives in the middle of this message
    // and starts a new one.
    restarted.resize(8);
    Bytes shortLabel = Label(5, "Cam 5");
    // The text is complete and just the last filler byte is gone. The name must still not appear,
    // since a message is taken at its full length of 21 bytes.
    shortLabel.pop_back();
    // In the noise row, C0 is followed by 02 and B1 by C0, so neither forms a pair. The source
    // bytes 128 and 129 have bit 7 set too, but their neighbours differ, so they don't restart the
    // label. The E0 row sends 21 bytes, as long as a label, and still names nothing.
    const SCase cases[] = {
        {"a label", Label(5, "Cam 5"), 5, "Cam 5"},
        {"noise and a single command byte first", join({{0x01, 0xC0, 0x02, 0xB1}, Label(6, "Cam 6")}), 6, "Cam 6"},
        {"two equal bit-7 bytes inside a message restart it", join({restarted, Label(7, "Cam 7", 0xC1)}), 7, "Cam 7"},
        {"the restarted message is not completed", join({restarted, Label(7, "Cam 7", 0xC1)}), 5, "(Source 5)"},
        {"a label beyond source 128 is ignored", Label(129, "High"), 129, "(Source 129)"},
        {"source 128 is the last", Label(128, "Top"), 128, "Top"},
        {"the thirteenth character is cut (byte 15 is the NUL)", Label(9, "ABCDEFGHIJKLM"), 9, "ABCDEFGHIJKL"},
        {"data without a command is dropped", Bytes{5, 'X', 0, 0}, 5, "(Source 5)"},
        {"E0 starts nothing", join({{0xE0, 0xE0}, Bytes(19, 'Z')}), 0, "?? Unknown"},
        {"a short message waits for its end", shortLabel, 5, "(Source 5)"},
    };
    for (const SCase& c : cases)
    {
        // A new driver for each case keeps names from leaking into the next one. No status is fed
        // first, so the test also shows that labels are taken before the mirror is trusted.
        Kalypso& driver = Make<Kalypso>();
        Feed(driver, c.bytes);
        EXPECT_EQ(driver.GetSourceName(c.source), c.name5) << c.name;
    }
    // The same frame on Kahuna, where a restart holds the 29-byte M/E length.
    Kahuna& kahuna = Make<Kahuna>();
    Feed(kahuna, join({Me(1, 29, {{8, 3, 0}}), Label(12, "Kahuna")}));
    // M/E messages count from 1 and the mirror from 0, so message 0x81 is read back with GetMe(0).
    // Bus 8 comes from byte 2 + 2 * 8 = 18.
    EXPECT_EQ(kahuna.GetMe(0).buses[8], 3);
    EXPECT_EQ(kahuna.GetSourceName(12), "Kahuna");
    EXPECT_EQ(kahuna.GetSourceName(0), "Internal");
    EXPECT_EQ(kahuna.GetSourceName(81), "Store 9");
    EXPECT_EQ(kahuna.GetSourceName(111), "PGN-PST Output 1");
    EXPECT_EQ(kahuna.GetSourceName(97), "97-Unused");
    EXPECT_EQ(kahuna.GetSourceName(128), "Store 8");
}

TEST_F(ContributionTallyTest, KayenneFramesOnTwoBytesWithTheHighNibbleF)
{
    Kayenne& driver = Make<Kayenne>();
    // A label: type 12 in the first byte, n in the second.
    Bytes label = KCommand(12, 0, 21);
    label[2] = 4;
    label[3] = 'V';
    label[4] = 'T';
    label[5] = 'R';
    Feed(driver, label);
    EXPECT_EQ(driver.GetSourceName(4), "VTR");
    // A third F byte after a command is data; a lone F byte is data too.
    Bytes again = KCommand(12, 0, 21);
    again[2] = 0xF5;  // with the command's second byte: not a new command (that one was taken)
    Feed(driver, again);
    EXPECT_EQ(driver.GetSourceName(0xF5), "(Source 245)") << "sources above 128 are ignored";
    // F8 F1 is the M/E 1 message of 42 bytes.
    Feed(driver, KMe(1, {{0, 17}, {14, 29}}, {{2, 0x0100}}));
    // Buses 0 and 14 are the first and last bus positions, bytes 2 and 38, so this checks both
    // ends of the uneven layout.
    EXPECT_EQ(driver.GetMe(0).buses[0], 17);
    EXPECT_EQ(driver.GetMe(0).buses[14], 29);
    // Flag words keep their entry number as index, and the bytes 00 01 must be read low byte
    // first; the other order would give 0x0001, which names a keyer instead of bus A.
    EXPECT_EQ(driver.GetMe(0).flags[2], 0x0100);
    // An unknown type starts nothing; the next command is read.
    Feed(driver, {0xF7, 0xF1, 1, 2, 3});
    Feed(driver, KMe(2, {{1, 40}}, {}));
    EXPECT_EQ(driver.GetMe(1).buses[1], 40);
    EXPECT_EQ(driver.GetSourceName(97), "(M/E 1 PGM A)");
    EXPECT_EQ(driver.GetSourceName(146), "(Image Store 6)");
    EXPECT_EQ(driver.GetSourceName(127), "(eDPM 1 Video)");
    EXPECT_EQ(driver.GetSourceName(135), "(Test)");
}

// --- status, supervision --------------------------------------------------------------------------

TEST_F(ContributionTallyTest, StatusCountdownsBeforeTheMirrorIsTrusted)
{
    struct SCase
    {
        const char* name;
        bool attach;     // a document attach after creation (refresh wanted, countdown 5)
        bool nOne;       // a status with n = 1 first (countdown 5)
        int statuses;    // statuses until connected
    };
    // The status that finds the countdown at zero does the work, which adds one to each count.
    // After an attach that happens twice: 5 counted, 1 that takes the refresh, 20 counted and 1
    // that trusts, 27 in all. With n = 1 it is 5 + 1 = 6, because the status with n = 1 was fed
    // before the counting.
    const SCase cases[] = {
        {"after creation: 50 counted, the 51st trusts", false, false, 51},
        {"after a document attach: 5, the refresh, 20 more", true, false, 27},
        {"a status with n = 1 sets the countdown to 5", false, true, 6},
    };
    for (const SCase& c : cases)
    {
        Kalypso& kalypso = Make<Kalypso>();
        Kayenne& kayenne = Make<Kayenne>();
        if (c.attach)
        {
            kalypso.OnDocumentAttached();
            kayenne.OnDocumentAttached();
            EXPECT_TRUE(kalypso.IsRefreshWanted());
        }
        if (c.nOne)
        {
            Feed(kalypso, {0xD1, 0xD1});
            Feed(kayenne, KCommand(13, 1, 2));
        }
        EXPECT_EQ(StatusesUntilConnected(kalypso, Status()), c.statuses) << "Kalypso: " << c.name;
        EXPECT_EQ(StatusesUntilConnected(kayenne, KStatus()), c.statuses) << "Kayenne: " << c.name;
    }
    Kahuna& kahuna = Make<Kahuna>();
    Feed(kahuna, {0xD1, 0xD1});
    EXPECT_FALSE(kahuna.IsConnected()) << "Kahuna has no countdown and ignores n = 1";
    EXPECT_EQ(StatusesUntilConnected(kahuna, Status()), 1);
}

TEST_F(ContributionTallyTest, LostStatusSwitchesTheMembersRangeOff)
{
    struct SCase
    {
        const char* name;
        uint32_t supervisionMs;
        int32_t lastOff;       // the last source switched off
        bool restart;
    };
    // The range switched off is not the range written by a calculation. Kalypso writes sources 1
    // to 127, as a later test checks, but after a lost status it switches off no further than 80.
    const SCase cases[] = {
        {"Kahuna", 20000, 127, true},
        {"Kalypso", 5000, 80, false},
    };
    // 81 lies just above Kalypso's limit of 80 and inside Kahuna's limit of 127. One source
    // therefore tells the two apart: it goes off for Kahuna and stays red for Kalypso.
    constexpr int32_t kBeyond = 81;  // beyond Kalypso's range
    for (const SCase& c : cases)
    {
        const bool kahuna = std::string(c.name) == "Kahuna";
        // Casting one branch to the base is enough to give the conditional a common type; without
        // it the two unrelated driver types would not combine.
        CSerial_Tally_Contribution& driver =
            kahuna ? static_cast<CSerial_Tally_Contribution&>(Connected<Kahuna>()) : Connected<Kalypso>();
        // Outputs 0 and 1 show c.lastOff and 81, both red.
        SetOutput(500, true);
        SetOutput(501, true);
        Feed(driver, Outputs(1, {static_cast<uint8_t>(c.lastOff), static_cast<uint8_t>(kBeyond)}, 0));
        if (kahuna)
            Settle(static_cast<Kahuna&>(driver));
        else
            Settle(driver, Status());
        // Both sources must be red beforehand, or the later check that one went off would pass
        // without the driver having done anything.
        ASSERT_TRUE(Red(c.lastOff)) << c.name;
        ASSERT_TRUE(Red(kBeyond)) << c.name;

        // Needed for the exact timing. Settle() has already ticked Kahuna by 1 ms, so without a
        // fresh status the 19999 ms below would complete the 20000 ms and disconnect too early.
        Feed(driver, Status());  // the supervision from here
        driver.OnTick(c.supervisionMs - 1);
        EXPECT_TRUE(driver.IsConnected()) << c.name;
        m_Clock.Advance(1);
        driver.OnTick(1);
        Run();
        EXPECT_FALSE(driver.IsConnected()) << c.name;
        EXPECT_TRUE(driver.HasCommProblem()) << c.name;
        EXPECT_TRUE(driver.IsRefreshWanted()) << c.name;
        EXPECT_FALSE(Red(c.lastOff)) << c.name;
        EXPECT_EQ(Red(kBeyond), !kahuna) << c.name << ": Kalypso leaves 81 and above";
        // A reference, not a copy: the same list is checked again after the queue has run, and
        // must then show the restart added in between.
        const auto& restarts = kahuna ? static_cast<Kahuna&>(driver).m_Restarts : static_cast<Kalypso&>(driver).m_Restarts;
        EXPECT_TRUE(restarts.empty()) << c.name << ": never inside the tick";
        // The restart request waits in the communication work queue, so it appears once the queue
        // is drained. The loop ends when no call is left, which also keeps a call from one case
        // out of the next. For Kalypso it shows that nothing had been queued.
        while (CSerial_Admin::RunOneQueuedCall(CSerial_Admin::GetCommunicationWorkQueue()))
        {
        }
        EXPECT_EQ(restarts, c.restart ? std::vector<std::string>{"protocol"} : std::vector<std::string>{}) << c.name;
    }
}

TEST_F(ContributionTallyTest, TheRefreshTimerWantsARefreshOnce)
{
    Kalypso& driver = Connected<Kalypso>();
    // The 30 s have to be reached in steps below Kalypso's 5000 ms supervision, with a status
    // after each step; one long tick would end the connection and want a refresh for that reason
    // instead.
    driver.OnTick(4000);
    Feed(driver, Status());  // keeps the supervision
    EXPECT_FALSE(driver.IsRefreshWanted());
    for (int i = 0; i < 5; ++i)
    {
        driver.OnTick(4500);
        Feed(driver, Status());
    }
    EXPECT_FALSE(driver.IsRefreshWanted()) << "26.5 s";
    // 4000 + 5 * 4500 = 26500 ms have passed so far, and this step brings the sum to 31000 ms,
    // past the 30000 ms limit.
    driver.OnTick(4500);
    EXPECT_TRUE(driver.IsRefreshWanted()) << "30 s after creation";
    Feed(driver, Status());
    EXPECT_FALSE(driver.IsRefreshWanted()) << "taken by the next status";
    // Another 45 s, half as long again as the first wait, so a reloaded timer would have shown
    // itself.
    for (int i = 0; i < 10; ++i)
    {
        driver.OnTick(4500);
        Feed(driver, Status());
    }
    EXPECT_FALSE(driver.IsRefreshWanted()) << "the timer is not reloaded";
}

// --- the calculation ---------------------------------------------------------------------------------

TEST_F(ContributionTallyTest, OutputsAndReentriesOfKalypso)
{
    struct SCase
    {
        const char* name;
        bool useOnAir;
        std::vector<uint32_t> gpos;      // set GPOs (500 + n)
        Bytes outputs;                   // group 1
        std::vector<Bytes> mes;
        std::vector<int32_t> on;
        std::vector<int32_t> off;
    };
    // M/E 1: A bus (d 8) = 7, B bus (d 9) = 8, key 1 fill (d 0) = 11, key 1 cut (d 1) = 12.
    const auto me1 = [](uint8_t keyer, uint8_t pgmA) {
        // The keyer byte travels in flag slot 0 and the PGM A flags in slot 1, beside the key 1
        // buses but independent of them. In the PGM A flags 0x01 names the A bus, 0x02 the B bus
        // and 0x10 key 1; in the keyer byte 0x01 takes the fill and 0x02 the cut.
        return Me(1, 25, {{0, 11, keyer}, {1, 12, pgmA}, {8, 7, 0}, {9, 8, 0}});
    };
    // Keyer row traced: GPO 500 counts output 0, which shows 93; that is M/E 1 PGM A, whose flags
    // 0x10 name key 1; keyer byte 0x01 picks the fill, so source 11 goes red and the cut 12 stays
    // off. A forced re-entry (GPO 548) feeds its buses, but its own source 93 stays off because no
    // output shows it.
    const SCase cases[] = {
        {"an output with its GPO counts its source", false, {500}, Outputs(1, {5}, 0), {}, {5}, {6}},
        {"an output without its GPO counts nothing", false, {501}, Outputs(1, {5}, 0), {}, {}, {5}},
        {"Use OnAir: an output not on air counts nothing", true, {500, 501}, Outputs(1, {5, 6}, 0x02), {}, {6}, {5}},
        {"a re-entry follows PGM A to its A bus", false, {500}, Outputs(1, {93}, 0), {me1(0, 0x01)}, {93, 7}, {8, 11}},
        {"a keyer counts its fill and cut buses by the keyer byte", false, {500}, Outputs(1, {93}, 0),
         {me1(0x01, 0x10)}, {11}, {12, 7}},
        {"both keyer buses", false, {500}, Outputs(1, {93}, 0), {me1(0x03, 0x10)}, {11, 12}, {7}},
        {"the enable GPO of M/E 1 PGM A (48) forces it", false, {548}, Outputs(1, {}, 0), {me1(0, 0x02)}, {8}, {7, 93}},
        {"PVW B is re-entry 5: source 98, GPO 53", false, {553}, Outputs(1, {}, 0),
         {Me(1, 25, {{10, 0, 0x01}, {8, 7, 0}})}, {7}, {}},
        {"the LAP outputs do not re-enter", false, {500}, Outputs(1, {93}, 0),
         {Me(1, 25, {{5, 0, 0x01}, {8, 7, 0}})}, {93}, {7}},
    };
    for (const SCase& c : cases)
    {
        Settings settings = kRed;
        if (c.useOnAir)
            settings["Use OnAir"] = "#1";
        Kalypso& driver = Connected<Kalypso>(settings);
        // The GPOs belong to the document, which outlives the driver of the previous case, so the
        // ones used by the table are cleared before this case sets its own.
        for (uint32_t gpo : {500u, 501u, 548u, 553u})
            SetOutput(gpo, false);
        for (uint32_t gpo : c.gpos)
            SetOutput(gpo, true);
        Feed(driver, c.outputs);
        for (const Bytes& me : c.mes)
            Feed(driver, me);
        Settle(driver, Status());
        for (int32_t s : c.on)
            EXPECT_TRUE(Red(s)) << c.name << ": source " << s;
        for (int32_t s : c.off)
            EXPECT_FALSE(Red(s)) << c.name << ": source " << s;
    }
}

TEST_F(ContributionTallyTest, ReentryChainsResolveWithinTheMembersPasses)
{
    // Backwards through the M/Es, so each link needs a pass of its own: output 0 shows the first
    // link; M/E m's output j re-enters as 93 + 6m + j and names its A bus (d 8) or B bus (d 9).
    // Four links: PGN-PST PGM A -> M/E 3 PGM A -> M/E 2 PGM A -> M/E 1 PGM A -> source 7.
    const std::vector<Bytes> four = {Me(4, 29, {{1, 0, 0x01}, {8, 105, 0}}), Me(3, 29, {{1, 0, 0x01}, {8, 99, 0}}),
                                     Me(2, 29, {{1, 0, 0x01}, {8, 93, 0}}), Me(1, 29, {{1, 0, 0x01}, {8, 7, 0}})};
    // Five links: PGN-PST PGM B (112, its B bus) -> PGN-PST PGM A (111, its A bus) -> M/E 3 ... -> 7.
    std::vector<Bytes> five = four;
    // Output 1 (PGM B) names the B bus, which now carries 111, the M/E's own PGM A. The chain
    // becomes 112, 111, 105, 99, 93, 7, one link longer than with output 0.
    five[0] = Me(4, 29, {{1, 0, 0x01}, {2, 0, 0x02}, {8, 105, 0}, {9, 111, 0}});
    struct SCase
    {
        const char* name;
        bool kahuna;
        uint8_t first;
        const std::vector<Bytes>* mes;
        bool resolved;
    };
    // Kalypso's passes run out after four links. Starting from 112, four passes reach 111, 105, 99
    // and 93, and source 7 would need a fifth. Starting from 111, the fourth pass reaches 7.
    // Kahuna resolves both chains.
    const SCase cases[] = {
        {"Kalypso, four links", false, 111, &four, true},
        {"Kalypso, five links: cut off", false, 112, &five, false},
        {"Kahuna, four links", true, 111, &four, true},
        {"Kahuna, five links", true, 112, &five, true},
    };
    for (const SCase& c : cases)
    {
        CSerial_Tally_Contribution& driver =
            c.kahuna ? static_cast<CSerial_Tally_Contribution&>(Connected<Kahuna>()) : Connected<Kalypso>();
        SetOutput(500, true);
        Feed(driver, Outputs(1, {c.first}, 0));
        for (Bytes me : *c.mes)
        {
            // The loop variable is a copy, so trimming it leaves the shared 29-byte messages
            // intact for the Kahuna cases later in the table.
            if (!c.kahuna)
                me.resize(25);  // Kalypso's M/E message holds buses 0..11 and flags 0..10
            Feed(driver, me);
        }
        if (c.kahuna)
            Settle(static_cast<Kahuna&>(driver));
        else
            Settle(driver, Status());
        EXPECT_TRUE(Red(93)) << c.name << ": the fourth link is reached either way";
        EXPECT_EQ(Red(7), c.resolved) << c.name;
    }
}

TEST_F(ContributionTallyTest, KahunaEffectsEnginesWithSuppressAndForce)
{
    struct SCase
    {
        const char* name;
        bool shown;                 // output 0 shows DVE 1 output 1 (source 89)
        std::vector<uint32_t> gpos;
        bool on;                    // effect source 2 (= 9) red
    };
    // First row traced: output 0 shows 89, GPO 500 counts it, engine 1's output 0 has that source,
    // its contribution 0x04 has bit 2 set, and effect source 2 is 9, so source 9 goes red.
    // Suppression (GPO 580) breaks this path; the force (GPO 572) wins over it and also works when
    // 89 isn't shown.
    const SCase cases[] = {
        {"a counted effects output feeds its contributions", true, {}, true},
        {"not counted: nothing", false, {}, false},
        {"suppressed (80 + 4e + v)", true, {580}, false},
        {"suppressed but forced (72 + 4e + v)", true, {580, 572}, true},
        {"forced without a count", false, {572}, true},
        {"the force GPO of engine 2 output 0 does not reach engine 1", false, {576}, false},
    };
    for (const SCase& c : cases)
    {
        Kahuna& driver = Connected<Kahuna>();
        for (uint32_t gpo : {572u, 576u, 580u})
            SetOutput(gpo, false);
        SetOutput(500, true);
        for (uint32_t gpo : c.gpos)
            SetOutput(gpo, true);
        // Source 1 stands for a picture without the effect: output 0 is still counted through GPO
        // 500, but nothing leads to the engine.
        Feed(driver, Outputs(1, {static_cast<uint8_t>(c.shown ? 89 : 1)}, 0));
        // Engine 1: output 0 has source 89, and its contribution is byte 1 (bit 2: effect source 2).
        Feed(driver, Effects(1, {0, 0, 9}, {{0, 89}, {0x04, 0}}));
        Settle(driver);
        EXPECT_EQ(Red(9), c.on) << c.name;
    }
}

TEST_F(ContributionTallyTest, KayenneFlagWordsAndLapOutputs)
{
    struct SCase
    {
        const char* name;
        std::vector<uint32_t> gpos;
        Bytes me;
        std::vector<int32_t> on;
        std::vector<int32_t> off;
    };
    // Buses: A (0) = 7, B (1) = 8, key 1 fill (4) = 11, key 1 cut (5) = 12, key 6 fill (14) = 13.
    const std::vector<std::pair<int, uint8_t>> buses = {{0, 7}, {1, 8}, {4, 11}, {5, 12}, {14, 13}};
    // In a flag word bits 0 to 5 are keyers, whose masks then choose fill and cut, bit 8 is bus A
    // and bit 9 bus B. Entry 2 is re-entry 0 (source 97), so the GPO is 548 + entry - 2, plus 10
    // for M/E 2: entry 6 gives 552, and entry 11 of M/E 2 gives 567. Key 6 has its fill on bus 14,
    // the last one, so its cut mask has no bus to name.
    const SCase cases[] = {
        {"PGM A names bus A (bit 8)", {500}, KMe(1, buses, {{2, 0x0100}}), {97, 7}, {8}},
        {"bits 9: B", {500}, KMe(1, buses, {{2, 0x0200}}), {8}, {7}},
        {"keyer 1 with its fill mask", {500}, KMe(1, buses, {{2, 0x0001}}, 0x01, 0), {11}, {12}},
        {"keyer 1 with its cut mask", {500}, KMe(1, buses, {{2, 0x0001}}, 0, 0x01), {12}, {11}},
        {"keyer 6: only a fill bus", {500}, KMe(1, buses, {{2, 0x0020}}, 0x20, 0x20), {13}, {}},
        {"bits 6 and 7 name nothing", {500}, KMe(1, buses, {{2, 0x00C0}}, 0xFF, 0xFF), {}, {7, 8, 11, 12, 13}},
        {"LAP A (entry 6) only through its GPO 48 + 4", {552}, KMe(1, buses, {{6, 0x0100}}), {7}, {97}},
        {"PVW B of M/E 2 (entry 11): GPO 48 + 10 + 9", {567}, KMe(2, buses, {{11, 0x0200}}), {8}, {7}},
    };
    for (const SCase& c : cases)
    {
        Kayenne& driver = Connected<Kayenne>();
        for (uint32_t gpo : {500u, 552u, 567u})
            SetOutput(gpo, false);
        for (uint32_t gpo : c.gpos)
            SetOutput(gpo, true);
        // The on-air mask may stay zero because "Use OnAir" isn't set here. Output 0 shows 97 in
        // each case, but it counts just where the case sets GPO 500.
        Feed(driver, KOutputs(1, {97}, 0, 0));
        Feed(driver, c.me);
        Settle(driver, KStatus());
        for (int32_t s : c.on)
            EXPECT_TRUE(Red(s)) << c.name << ": source " << s;
        for (int32_t s : c.off)
            EXPECT_FALSE(Red(s)) << c.name << ": source " << s;
    }
}

TEST_F(ContributionTallyTest, TheWrittenRangeIsTheMembers)
{
    // Every source 1..N and colour with a signal base is requested; nothing beyond N.
    struct SCase
    {
        const char* name;
        int32_t last;
    };
    for (const SCase& c : {SCase{"Kalypso", 127}, SCase{"Kayenne", 146}})
    {
        const bool kayenne = std::string(c.name) == "Kayenne";
        // Green alone gets a signal base, so red must leave no GPI behind. The two models use
        // different bases, as they write to the same document and GPIs left by the first case
        // would otherwise blur the second.
        const Settings settings = {{"Map Green-Tally Signal", kayenne ? "#3000" : "#2000"}};
        CSerial_Tally_Contribution& driver = kayenne ? static_cast<CSerial_Tally_Contribution&>(Connected<Kayenne>(settings))
                                                     : Connected<Kalypso>(settings);
        m_Clock.Advance(1);
        driver.Calculate();
        Run();
        const uint32_t base = kayenne ? 3000 : 2000;
        // Source N lands on base + N - 1. For Kalypso that makes GPI 2126 the last real one and
        // 2127 still a dummy; for Kayenne they are 3145 and 3146. No enable is mapped, so this
        // also shows that sources that are off are written too.
        EXPECT_FALSE(Document().LookupGpiState(I, base + c.last - 1)->IsDummy()) << c.name;
        EXPECT_TRUE(Document().LookupGpiState(I, base + c.last)->IsDummy()) << c.name;
        EXPECT_TRUE(Document().LookupGpiState(I, 1000)->IsDummy()) << c.name << ": red has no base";
    }
}

TEST_F(ContributionTallyTest, AChangeOfGposRecalculates)
{
    // Kahuna calculates in the tick; Kalypso marks its mirror and calculates with the next status.
    Kahuna& kahuna = Connected<Kahuna>();
    Feed(kahuna, Outputs(1, {5}, 0));
    Settle(kahuna);
    // Without this tick a GPO change noted earlier could still be pending, and the recalculation
    // below might not be due to the new one.
    kahuna.OnTick(1);  // takes the generation
    EXPECT_FALSE(Red(5));
    SetOutput(500, true);
    m_Clock.Advance(1);
    kahuna.OnTick(1);
    Run();
    EXPECT_TRUE(Red(5));
    // The document is shared, so GPO 500 has to go off again; otherwise output 0 would already
    // count for Kalypso before the change under test.
    SetOutput(500, false);

    Kalypso& kalypso = Connected<Kalypso>();
    Feed(kalypso, Outputs(1, {6, 0, 0, 0, 0, 0, 0, 0}, 0));
    Settle(kalypso, Status());
    kalypso.OnTick(1);
    SetOutput(500, true);
    m_Clock.Advance(1);
    kalypso.OnTick(1);
    Run();
    EXPECT_FALSE(Red(6)) << "not in the tick";
    Settle(kalypso, Status());
    EXPECT_TRUE(Red(6));
}

// --- crosspoints, traces --------------------------------------------------------------------------------

TEST_F(ContributionTallyTest, BusSelectionsAreReportedAsCrosspoints)
{
    struct SCase
    {
        const char* name;
        int me;
        int d;
        int target;
    };
    // M/E 1 to 3 use their own number m, and M/E 4 (PGM-PST) uses m = 0. Bus A is at target m, B
    // at 8 + m, Utility 2 at 24 + m and Utility 3 at 20 + m; key buses are at 32 + 4d + m. Key 4
    // cut of M/E 1 is therefore 32 + 4 * 7 + 1 = 61.
    const SCase cases[] = {
        {"M/E 1 A", 1, 8, 1},         {"M/E 1 Key 1 Fill", 1, 0, 33}, {"M/E 1 Key 4 Cut", 1, 7, 61},
        {"M/E 2 Utility 2", 2, 11, 26}, {"M/E 3 B", 3, 9, 11},         {"PGM-PST A", 4, 8, 0},
        {"PGM-PST Key 1 Fill", 4, 0, 32}, {"PGM-PST Utility 3", 4, 12, 20}, {"M/E 2 Utility 3", 2, 12, 22},
    };
    for (const SCase& c : cases)
    {
        Kahuna& driver = Make<Kahuna>();
        Feed(driver, Me(c.me, 29, {{c.d, 42, 0}}));
        // The message carries zeros for the other buses, and a fresh mirror holds zeros too, so a
        // single report is expected.
        EXPECT_EQ(driver.m_Reports, (std::vector<std::pair<int, int>>{{c.target, 42}})) << c.name;
        Feed(driver, Me(c.me, 29, {{c.d, 42, 0}}));
        EXPECT_EQ(driver.m_Reports.size(), 1u) << c.name << ": unchanged buses are not reported again";
    }
    Kahuna& kahuna = Make<Kahuna>();
    Feed(kahuna, Outputs(1, {5, 6}, 0));
    EXPECT_TRUE(kahuna.m_Reports.empty()) << "Kahuna's outputs are not crosspoints";

    Kayenne& kayenne = Make<Kayenne>();
    Feed(kayenne, KMe(2, {{0, 9}, {14, 10}}, {}));
    Feed(kayenne, KOutputs(2, {0, 0, 21}, 0, 0));
    // Kayenne reports its outputs as well, with the output number as target: the third source of
    // group 2 is output 10. The buses of M/E 2 start at target 64, so bus 14 is 78.
    EXPECT_EQ(kayenne.m_Reports, (std::vector<std::pair<int, int>>{{64, 9}, {78, 10}, {10, 21}}));
    Feed(kayenne, KOutputs(2, {0, 0, 21}, 0x04, 0));
    EXPECT_EQ(kayenne.m_Reports.size(), 3u) << "an on-air change alone is no crosspoint";
    // The mirror must still take the new on-air bit, even though the unchanged source causes no
    // report.
    EXPECT_TRUE(kayenne.GetOutput(10).onAir);
}

TEST_F(ContributionTallyTest, TracesNameTheBusesAndTheTally)
{
    test_support::TraceCapture capture;
    Kalypso& kalypso = Connected<Kalypso>();
    kalypso.SetTrace(true);
    SetOutput(500, true);
    m_Clock.Advance(1);
    Feed(kalypso, Outputs(1, {1}, 0));
    // One slot yields two trace lines: the source byte changes bus B (target 8 + 2 = 10, shown as
    // T010) and the flag byte beside it is shown as the flags of PVW A.
    Feed(kalypso, Me(2, 25, {{9, 7, 0x01}}));
    Feed(kalypso, Status());
    Run();
    Kayenne& kayenne = Make<Kayenne>();
    kayenne.SetTrace(true);
    Feed(kayenne, KMe(1, {}, {{2, 0x0301}}));
    Kahuna& kahuna = Make<Kahuna>();
    kahuna.SetTrace(true);
    Feed(kahuna, Effects(2, {0, 0, 9}, {{0, 0}, {0x04, 0}}));
    const std::string text = capture.Text();
    for (const char* expected : {"IO - Kalypso: T010: M/E 2.B Source   = S007: (Source 7)",
                                 "IO - Kalypso: M/E 2.PVW A Flags = 01",
                                 "IO - Kalypso: S001 - (Source 1)       - RED Tally ON",
                                 "IO - Kayenne: M/E 1.PGM A Flags = 0301 = Key 1, A, B",
                                 " --- IO - Kahuna: DVE2: Effect.S2 = S009: (Source 9)",
                                 " --- IO - Kahuna: DVE2: Effect.T1 - Contribution = 04"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    EXPECT_EQ(text.find("--- IO - Kalypso: T010"), std::string::npos) << "Kalypso's mirror lines are not timed";
    EXPECT_NE(text.find(" --- IO - Kalypso: S001"), std::string::npos) << "its tally lines are";
}

TEST(ContributionTallyRegistry, TheRowsMakeTheDrivers)
{
    struct SCase
    {
        const char* key;
        const char* display;
    };
    for (const SCase& c : {SCase{"Tally-Kahuna-Contribution", "Tally - Kahuna"},
                           SCase{"Tally-Kalypso-Contribution", "Tally - Kalypso"},
                           SCase{"Tally-Kayenne-Contribution", "Tally - Grass Valley - Kayenne"}})
    {
        const SSerialProtocolInfo* row = FindProtocol(c.key);
        ASSERT_NE(row, nullptr) << c.key;
        EXPECT_STREQ(row->title, c.display);
        EXPECT_STREQ(row->defaultSettings, "76800,N,8,1");
        std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
        // The cast proves that the row builds a driver of this family; it doesn't tell the three
        // models apart.
        EXPECT_NE(dynamic_cast<CSerial_Tally_Contribution*>(item.get()), nullptr) << c.key;
    }
}

// --- over a pty pair ---------------------------------------------------------------------------------

using ContributionTallyPtyTest = gpio_driver_test::CPtyDriverFixture;

TEST_F(ContributionTallyPtyTest, AKahunaStreamDrivesTheTally)
{
    CSerial_Tally_Kahuna& driver = OnPty<CSerial_Tally_Kahuna>(kRed, "76800,N,8,1");
    SetOutput(500, true);
    // M/E 1's Out 1 names its A bus (7); output 0 shows M/E 1 Output 1 (93); then a status.
    Bytes stream = Me(1, 29, {{1, 0, 0x01}, {8, 7, 0}});
    for (const Bytes& part : {Outputs(1, {93}, 0), Status()})
        stream.insert(stream.end(), part.begin(), part.end());
    Send(stream);
    // The bytes arrive through the pty independently of this thread, so the mirror is read under
    // the item's read lock. Waiting for the connection as well as bus 8 makes sure that the status
    // at the end of the stream has been handled before the tick.
    ASSERT_TRUE(WaitUntil([&] {
        CxLockGuard hold(&driver.GetItemLock(), CxLockGuard::eLockRead);
        return driver.IsConnected() && driver.GetMe(0).buses[8] == 7;
    }));
    m_Clock.Advance(1);
    // Kahuna calculates in the tick, so the status alone would leave both sources off.
    Tick(driver, 1);
    EXPECT_TRUE(WaitUntil([&] { return RedOf(Document(), 93) && RedOf(Document(), 7); }));
    m_Clock.Advance(1);
    // One tick as long as Kahuna's whole supervision time, with no status in between, ends the
    // connection and switches off sources up to 127, which covers both 7 and 93.
    Tick(driver, 20000);
    EXPECT_TRUE(WaitUntil([&] { return !RedOf(Document(), 93) && !RedOf(Document(), 7); })) << "the status stopped";
}

}  // namespace contribution_tally_test
