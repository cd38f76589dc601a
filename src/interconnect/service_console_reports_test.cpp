// The service console's reports on a loaded configuration, typed on a console connection of the
// server item (a capture transport) from a console peer.
#include "interconnect/service_console_reports.h"

#include <cinttypes>

#include <gtest/gtest.h>

#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/item_lifecycle.h"
#include "core/notification_queue.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "interconnect/interconnect_server.h"
#include "interconnect/service_console.h"
#include "interconnect/zone_test_support.h"
#include "model/header.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/pool_tags.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/signal_state.h"
#include "engine/ticket_connect.h"
#include "panels/model/panel_button.h"

namespace service_console_reports_test {

// Drives the console's report commands end to end: a typed line goes in as received bytes, and the
// text the server writes back is compared with what the test expects. The fixture builds a
// configuration, saves it and opens it again, then connects a server whose peer address is on the
// console list. A test changes signals, layers or port items first and types its command
// afterwards. Expected names, masks and times are mostly read from the same objects the report
// describes, so the checks pin layout and selection. Time comes from a fake clock, so a test has
// to advance it to see a deadline pass.
constexpr uint32_t kLoopback = 0x7F000001;

class ConsoleServer : public CSerial_InterconnectServer
{
protected:
    // Has to return an address that SetUp also passes to SetConsolePeers; the two share one
    // constant so that the connection counts as a console peer.
    uint32_t GetPeerAddress() const override { return kLoopback; }
};

class ConsoleReportsTest : public ::testing::Test
{
protected:
    // Builds the state in dependency order: console and peers, document services, document, then
    // the connection. A failed ASSERT here skips the test body but TearDown still runs, which is
    // why the document is created before the first ASSERT.
    void SetUp() override
    {
        InstallServiceConsole();
        SetConsolePeers({kLoopback});
        // The replaced services are kept so that TearDown can put them back. The swap comes before
        // the document is constructed, so the document is created under the quiet services.
        m_PreviousServices = SetDocumentServices(document_test::QuietServices());
        m_Document = std::make_unique<CMatrix_Document>(document_test::OptionsFor(m_Folder.Path() / "data"));
        document_test::BuildConfiguration(*m_Document, false);
        const std::filesystem::path path = m_Folder.Path() / "studio.zez";
        ASSERT_TRUE(m_Document->SaveToFile(path));
        ASSERT_TRUE(m_Document->OnOpenDocument(path));
        m_Server.SetDisplayName("127.000.000.001:08001-Client");
        // The transport is attached and opened before InitCommunication, and what the server has
        // written by then is drained. Without the final Take, the first reply would begin with the
        // banner and the exact comparisons would fail.
        m_Server.AttachConnection(m_Transport);
        m_Transport->Open({});
        m_Server.InitCommunication();
        m_Transport->Take();  // the banner
    }
    // Closes and destroys the document while the quiet services are still installed, and restores
    // the previous ones last, so that closing does not run against the services of the
    // surroundings.
    void TearDown() override
    {
        m_Document->OnCloseDocument();
        m_Document.reset();
        SetDocumentServices(m_PreviousServices);
    }

    // Sends one command with its line end and takes what the transport has captured by the time
    // ReceiveBlock returns. Taking also empties the capture, so a reply does not run into the next
    // one.
    std::string Type(const std::string& line)
    {
        const std::string bytes = line + "\r\n";
        m_Server.ReceiveBlock(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return m_Transport->Take();
    }
    CMatrix& Root() { return m_Document->GetMatrix(); }
    // Searches the root matrix's signals for an exact, case-sensitive name and returns the first
    // match. Entries that are not a CmSignal are skipped; an unknown name gives null, so tests
    // assert the result before they build on it.
    CmSignal* Signal(const std::string& name)
    {
        for (int i = 0; i < Root().GetSignals().GetSize(); ++i)
            if (auto* signal = DynamicDowncast<CmSignal>(Root().GetSignals().GetAt(i)); signal && signal->GetName() == name)
                return signal;
        return nullptr;
    }
    // Routes source to target directly on the target's state, with a ticket stamped with the fake
    // clock's current time. Two calls with the arguments swapped make a loop, which the chain
    // tests use.
    void Switch(CmSignal* target, CmSignal* source)
    {
        CxTicket_Connect ticket(m_Clock.Now());
        target->GetState()->SetSource(&ticket, source);
    }

    // Declared first, so the fake clock is in place before the other members are constructed and
    // goes away after they are destroyed.
    ScopedFakeClock m_Clock;
    test_support::TempFolder m_Folder{"console-reports"};
    CMatrix_DocumentServices m_PreviousServices;
    std::unique_ptr<CMatrix_Document> m_Document;
    // Shared with the server: the server writes to it, and the fixture keeps its own reference to
    // read the output. The server is declared after it and is therefore destroyed first.
    std::shared_ptr<zone_test::CaptureTransport> m_Transport = std::make_shared<zone_test::CaptureTransport>();
    ConsoleServer m_Server;
};

// Covers the ways to name a signal, by number and by name, and the row printed for a signal that
// has no source.
TEST_F(ConsoleReportsTest, PathSelectsItsSignalAndShowsTheChains)
{
    // The configuration's numbering: source 1 and target 1.
    CmSignal* source = Signal("Source 2");
    CmSignal* target = Signal("Target 3");
    ASSERT_TRUE(source && target);
    // The position in these lists gives the number to type, counted from 1. Source 2 is added
    // first and so becomes S#1, although its name holds another number.
    Root().GetSourceRefs().Add(source);
    Root().GetTargetRefs().Add(target);
    const std::string sourceName = CmSignal::DecoratedNameOf(source);
    const std::string targetName = CmSignal::DecoratedNameOf(target);
    // The column formats both pad and cut: %-32.32s prints exactly 32 characters, so "Physical" is
    // followed by 24 blanks and a longer name would be shortened. The expected rows use the same
    // formats for that reason.
    const std::string header =
        "\r\n" + FormatPrintf("     %-32.32s %-50.50s %-32.32s \r\n\r\n", "Physical", "Primary", "Effective");
    // Number 0 and a number past the end give the same "Unknown" reply, which the source form
    // spreads over two lines and the target form keeps on one. An unknown name gives just a line
    // end. The prefix works in either case, extra blanks before a name are ignored, and an
    // unrouted signal heads its three chains itself in row 0.
    const struct
    {
        std::string line;
        std::string reply;
    } cases[] = {
        {"path S#99999", "Source: 99999\r\n - Unknown\r\n\r\n"},
        {"path s#0", "Source: 0\r\n - Unknown\r\n\r\n"},
        {"path T#99999", "Target: 99999 - Unknown\r\n\r\n"},
        {"path nobody", "\r\n"},
        {"path S#1", "\r\nSource:      1\r\n             " + sourceName + "\r\n" + header +
                         FormatPrintf("%3d  %-32.32s %-50.50s %-32.32s\r\n", 0, sourceName.c_str(), sourceName.c_str(),
                                      sourceName.c_str()) +
                         "\r\n"},
        {"path   " + target->GetName(), "\r\nSignal:      " + targetName + "\r\n" + header +
                                             FormatPrintf("%3d  %-32.32s %-50.50s %-32.32s\r\n", 0, targetName.c_str(),
                                                          targetName.c_str(), targetName.c_str()) +
                                             "\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Type(c.line), c.reply) << c.line;
}

// Routes two targets to each other. Row 0 is the start, row 1 the other target, and row 2 would be
// the start again, so it reads "{ Loop }" and no row 3 follows.
TEST_F(ConsoleReportsTest, PathEndsALoopingColumnOnly)
{
    CmSignal* a = Signal("Target 0");
    CmSignal* b = Signal("Target 1");
    ASSERT_TRUE(a && b);
    Switch(a, b);
    Switch(b, a);
    const std::string reply = Type("path Target 0");
    const std::string nameA = CmSignal::DecoratedNameOf(a);
    const std::string nameB = CmSignal::DecoratedNameOf(b);
    EXPECT_NE(reply.find(FormatPrintf("%3d  %-32.32s", 1, nameB.c_str())), std::string::npos) << reply;
    EXPECT_NE(reply.find(FormatPrintf("%3d  %-32.32s", 2, "{ Loop }")), std::string::npos) << reply;
    EXPECT_EQ(reply.find(FormatPrintf("%3d  ", 3)), std::string::npos) << "the chain stops after the loop\n" << reply;
}

// Checks the usage reply for missing arguments, the full listing, the match by type and name, and
// an unmatched type, which gives an empty reply and not even a line end.
TEST_F(ConsoleReportsTest, DependsListsComponentsAndTheirUsers)
{
    EXPECT_EQ(Type("depends"), "\r\n - Usage: depends <type | *> <name | *>\r\n\r\n");
    EXPECT_EQ(Type("depends CmSignal"), "\r\n - Usage: depends <type | *> <name | *>\r\n\r\n");

    const std::string all = Type("depends * *");
    // Counts the entries by the line start "\r\n - " that opens each of them; the lines of the
    // users must not begin that way or the count would be too high.
    const size_t entries = [&] {
        size_t count = 0;
        for (size_t at = all.find("\r\n - "); at != std::string::npos; at = all.find("\r\n - ", at + 1))
            ++count;
        return count;
    }();
    // The number expected comes from the registered components themselves, less signal states and
    // matrix headers, which the listing leaves out. It therefore stays right when the test
    // configuration grows.
    size_t expected = 0;
    for (CMatrix_Component* component : Root().CollectRegisteredComponents())
        if (!DynamicDowncast<CmSignal_State>(component) && !DynamicDowncast<CMatrix_Header>(component))
            ++expected;
    EXPECT_EQ(entries, expected) << all;
    EXPECT_EQ(all.find("CmSignal_State"), std::string::npos);

    CmSignal* target = Signal("Target 2");
    // The name is typed in capitals with a run of three blanks and still has to find "Target 2".
    // The call rfind(text, 0) == 0 tests that the reply starts with the text.
    const std::string one = Type("depends " + target->GetTypeName() + "   TARGET   2");
    EXPECT_EQ(one.rfind("\r\n - " + target->GetTypeName() + ": " + target->GetDisplayName() + "\r\n", 0), 0u) << one;
    EXPECT_EQ(Type("depends NoSuchType *"), "");
}

TEST_F(ConsoleReportsTest, DumpsOfQueuesScriptsAndEvents)
{
    // The reply has to equal the queue dump taken directly, so typing the command must leave the
    // queues as they were.
    EXPECT_EQ(Type("dump notify"), CNotificationQueue::DumpNotificationQueues());
    EXPECT_EQ(Type("dump events"), "Dump Events, see CommTrace for result.\r\n");

    // Two keys whose scripts differ only in case, line ends and blank runs share a group.
    auto key = [&] {
        auto* made = new CPanel_Button;
        made->SetCommissioner(&Root().GetCommissioner());
        return made;
    };
    CPanel_Button* first = key();
    CPanel_Button* second = key();
    CPanel_Button* third = key();
    // Both texts reduce to "if a" and "then b": letters become lower case, the double blank and
    // the tab become one blank, the empty line drops out, and a bare line feed is shown as a full
    // line end.
    first->SetScriptText("IF  a\r\n\r\nTHEN b");
    second->SetScriptText("if a\nthen\tb");
    third->SetScriptText("other");
    const std::string reply = Type("dump das");
    EXPECT_EQ(reply.rfind("processing...\r\n", 0), 0u) << reply;
    const std::string head = "\r\n-----------------------------\r\n\r\nif a\r\nthen b\r\n\r\n- used by:\r\n";
    const size_t group = reply.find(head);
    ASSERT_NE(group, std::string::npos) << reply;
    // The users of a group run up to the next dashed separator, or to the end of the report for
    // the last group. The exact comparison below thus also proves that the third key is not listed
    // here, and fixes the order of the two users.
    const size_t end = reply.find("\r\n-----", group + head.size());
    const std::string users = reply.substr(group + head.size(), end == std::string::npos ? std::string::npos : end - group - head.size());
    EXPECT_EQ(users, "  " + CMatrix_Component::Describe(first) + "\r\n  " + CMatrix_Component::Describe(second) + "\r\n")
        << "both keys (their texts are alike), not the third";
    EXPECT_NE(reply.find("\r\n\r\nother\r\n\r\n- used by:\r\n  " + CMatrix_Component::Describe(third)), std::string::npos)
        << reply;
    // The test created the keys with new and has put them in no container, so it deletes them
    // itself, after the last use of their descriptions.
    for (CPanel_Button* made : {first, second, third})
        made->Delete();
}

/// The lines of `report` under the heading that starts with `heading`, up to the next heading.
std::string Section(const std::string& report, const std::string& heading)
{
    // The heading is given up to its opening bracket because a count follows. From "\r\nActivating
    // (2):\r\n a\r\n b\r\n\r\n" the result is " a\r\n b\r\n": the +4 skips "):\r\n", and the +2
    // keeps the last line's own line end. A heading that is absent gives an empty string.
    const size_t at = report.find("\r\n" + heading);
    if (at == std::string::npos)
        return {};
    const size_t body = report.find("):\r\n", at) + 4;
    const size_t end = report.find("\r\n\r\n", body);
    return report.substr(body, end == std::string::npos ? std::string::npos : end + 2 - body);
}

/// A port item with nothing of its own.
class CPlainItem : public CSerial_AdminItem
{
public:
    void Initialize() override {}
};

// The pending read has to stay acquired through the reports, since the R:1 in the expected lines
// and the record in "dump overlapped" both come from it.
TEST_F(ConsoleReportsTest, DumpIoListsItemsByStateAndResetsTheirCounters)
{
    // Two port items waiting for activation (no communication service runs here): one with a
    // transport that completed two writes and a read and has a read pending, one without.
    auto withTransport = std::make_unique<CPlainItem>();
    auto without = std::make_unique<CPlainItem>();
    auto transport = std::make_shared<zone_test::CaptureTransport>();
    withTransport->AttachConnection(transport);
    transport->Open({});
    ASSERT_TRUE(CSerial_Admin::ItemActivate(withTransport.get(), "Dump-IO-With-Transport"));
    ASSERT_TRUE(CSerial_Admin::ItemActivate(without.get(), "Dump-IO-Without"));
    // Takes three records through acquire, completion, notification of the transport and release.
    // They end up in the totals as 2 writes and 1 read, and no longer count as pending.
    for (EOverlappedKind kind : {eeWrite, eeWrite, eeRead})
    {
        CSerial_Overlapped* done = CSerial_Overlapped::Acquire(transport.get(), kind);
        done->Complete(0, 0);
        transport->OnCompletion(0, done);
        CSerial_Overlapped::Release(done);
    }
    CSerial_Overlapped* pending = CSerial_Overlapped::Acquire(transport.get(), eeRead);
    // One tick from 100 to 107 sets the longest time to 7 ms; the average of 3.5 ms is printed
    // without its fraction, as 3ms.
    CSerial_AdminAccess::NoteTick(*withTransport, 100, 107);  // longest 7 ms, average 3.5 ms

    // Builds an item's line from its trace id and its name, padded or cut to 40 characters. An
    // item without a transport has no I/O figures to show and reads "Unknown status" instead.
    const auto line = [&](CSerial_AdminItem& item, const char* counts) {
        return FormatPrintf(" %08x %-40.40s - %s\r\n", CSerial_Connection::TraceId(&item),
                            item.GetDisplayName().c_str(), counts);
    };
    // The two lines differ in totals and tick times but both keep R:1, because a reset clears what
    // has been counted and not the read that is still outstanding.
    const std::string busy = line(*withTransport, "W:0, R:1, O:0, +W/R:      2/     1, iTmax: 7ms / 3ms");
    const std::string quiet = line(*withTransport, "W:0, R:1, O:0, +W/R:      0/     0, iTmax: 0ms / 0ms");
    const std::string unknown = line(*without, "Unknown status");
    // The order of the cases matters, as each starts from what the previous one left. The first
    // command must not reset; the second prints the old figures before clearing them; the last two
    // see the cleared ones.
    const struct
    {
        const char* command;
        std::string expected;  // the item's line under "Activating"
    } cases[] = {
        {"dump io", busy},
        {"DUMP IO RESET", busy},  // shown, then reset
        {"dump io reset", quiet},  // nothing happened in between
        {"dump io", quiet},
    };
    for (const auto& c : cases)
    {
        const std::string report = Type(c.command);
        // Read after the command has run, so the maxima printed must still be the current ones,
        // also after "dump io reset".
        const CSerial_Admin::STimerPassMaxima maxima = CSerial_Admin::GetTimerPassMaxima();
        EXPECT_EQ(report.rfind(FormatPrintf("\r\nTimers:\r\n tMax Protocol: %u\r\n tMax Notify:   %u\r\n\r\n",
                                            maxima.protocol, maxima.notify),
                               0),
                  0u)
            << c.command << "\n" << report;
        const std::string activating = Section(report, "Activating (");
        EXPECT_NE(activating.find(c.expected), std::string::npos) << c.command << "\n" << report;
        EXPECT_NE(activating.find(unknown), std::string::npos) << c.command << "\n" << report;
        // These counters are not tied to this test's transport, so the report is compared with
        // their current values instead of fixed numbers, and the outstanding reads are required to
        // be at least one.
        const SOverlappedStatistics counts = CSerial_Overlapped::GetStatistics();
        EXPECT_NE(report.find(FormatPrintf("\r\nOverview:\r\n Free:      %d\r\n Pending:   %d\r\n Reads:     %d\r\n",
                                           counts.free, counts.inUse, counts.outstandingRead)),
                  std::string::npos)
            << report;
        EXPECT_GE(counts.outstandingRead, 1);
        EXPECT_TRUE(report.ends_with(FormatPrintf(" Allocated: %d\r\n Pen.Timer: %d\r\n\r\n", counts.existing,
                                                  counts.outstandingTimer)))
            << report;
    }

    // The pending read in "dump overlapped"; a termination request moves an item under
    // "Terminiate" (the report's own spelling).
    EXPECT_NE(Type("dump overlapped").find(FormatPrintf(" %08x: %-40.40s - eeRead ", CSerial_Connection::TraceId(pending),
                                                        transport->GetName().c_str())),
              std::string::npos);
    // The item without a transport changes its section but keeps its text, so both sections are
    // searched: it has to appear in the new one and be gone from the old one.
    ASSERT_TRUE(CSerial_Admin::ItemTerminate(without.get()));
    const std::string report = Type("dump io");
    EXPECT_NE(Section(report, "Terminiate (").find(unknown), std::string::npos) << report;
    EXPECT_EQ(Section(report, "Activating (").find(unknown), std::string::npos) << report;
    CSerial_Overlapped::Release(pending);
}

/// Every expected piece must occur in the reply, each after the one before it.
void ExpectInOrder(const std::string& reply, const std::vector<std::string>& pieces)
{
    // The search resumes behind the previous match, so pieces cannot overlap. A piece ending in
    // "\r\n" followed by one starting with "\r\n" therefore demands an empty line between them.
    // ASSERT leaves just this helper on a failure; the calling test goes on.
    size_t at = 0;
    for (const std::string& piece : pieces)
    {
        const size_t found = reply.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing (in this order): \"" << piece << "\"\n" << reply;
        at = found + piece.size();
    }
}

TEST_F(ConsoleReportsTest, InfoHeadingsWithoutASignal)
{
    // Makes Source 2 number 1, the signal behind the S#1 commands at the end. The target list is
    // left untouched here.
    Root().GetSourceRefs().Add(Signal("Source 2"));
    // The command word and "ex" come before the selector, and "info" and "tags" answer an unknown
    // signal with the same text as "path" does.
    const struct
    {
        std::string line, reply;
    } cases[] = {
        {"info S#0", "Source: 0\r\n - Unknown\r\n\r\n"},
        {"info S#99999", "Source: 99999\r\n - Unknown\r\n\r\n"},
        {"INFO ex T#99999", "Target: 99999 - Unknown\r\n\r\n"},
        {"info nobody", "\r\n"},
        {"tags s#99999", "Source: 99999\r\n - Unknown\r\n\r\n"},
        {"tags nobody", "\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Type(c.line), c.reply) << c.line;
    // The "tags" heading is wider than the one of "info".
    EXPECT_EQ(Type("tags S#1").rfind("\r\nSource:         1\r\n             " +
                                         CmSignal::DecoratedNameOf(Signal("Source 2")) + "\r\n",
                                     0),
              0u);
    EXPECT_EQ(Type("info S#1").rfind("\r\nSource:      1\r\n", 0), 0u);
}

// Prepares one route with a tag, tallies and a pending request, then reads it from both ends: the
// source's report lists the target it feeds, and the target's report shows where it gets its
// signal.
TEST_F(ConsoleReportsTest, InfoShowsRoutingPendingRequestFedTargetsTalliesAndTags)
{
    CmSignal* source = Signal("Source 1");
    CmSignal* target = Signal("Target 0");
    ASSERT_TRUE(source && target);
    auto* layer1 = DynamicDowncast<CmLayer>(Root().GetLayers().GetAt(0));
    m_Clock.Advance(1);
    CMatrix_PoolTagGroupEntry* tag = Root().GetOrCreateTag(Root().GetOrCreateTagGroup("Studio", true), "HD", true);
    ASSERT_TRUE(tag && layer1);
    source->GetLayerInfo(layer1)->GetTagEntries().Add(tag);
    Switch(target, source);
    // The two masks differ so that a swapped column shows up. The static value 5 appears beside
    // the target in the source's report and in the "Source" tally row of the target's own; the
    // enable mask appears in its "Target" row.
    target->SetStaticTally(0x5);
    target->SetTallyEnable(0x0F0F0F0F);
    // The same signal is passed twice, as the requested source and as the requester, so the
    // pending line names it before and after "by".
    target->GetState()->SetPendingRequest(source, source);
    const std::string src = CmSignal::DecoratedNameOf(source);
    const std::string tgt = CmSignal::DecoratedNameOf(target);
    const CmSignal_State* state = target->GetState();

    ExpectInOrder(Type("info Source 1"),
                  {"\r\nSignal:      " + src + "\r\n", "\r\nLayers:\r\n\r\n",
                   " Source:     " + source->GetSourceLayerNames() + "\r\n", "\r\nSources:\r\n\r\n",
                   "\r\nTargets Physical:                      Tally:\r\n\r\n",
                   FormatPrintf("            %-26.26s %08x\r\n", tgt.c_str(), 0x5u), "\r\nTargets Primary:",
                   "\r\nCounters:\r\n\r\nPhysical:   1\r\n", "Usage:      1 + 0\r\n",  // the target holds it
                   "\r\nTally:\r\n            Signals  Enable   Static   GPIs     Effect   Feedback\r\n",
                   " Source:    ", "\r\n VBits:     none\r\n", "\r\nTags:\r\n",
                   "                     Groups           Tags             Mask               Layer\r\n",
                   // The group mark has no code-page 1250 form: the console shows "?".
                   FormatPrintf(" Source Static:      %016" PRIx64 " %016" PRIx64 " %016" PRIx64 " - Layer 1 -> "
                                "?Studio:HD\r\n",
                                tag->GetGroup()->GetGroupBit(), tag->GetTagBit(), tag->GetGroup()->GetTagMask()),
                   "        Modified:    0000000000000000 0000000000000000 0000000000000000           -> \r\n",
                   "        Effective:   "});

    // Left without its line end so that it serves both states: followed directly by "\r\n" the
    // request is still running, followed by " - expired" its deadline has passed.
    const std::string pending = FormatPrintf(" Pending:    %s %s by %s", FormatDateTime(state->GetPendingDeadline()).c_str(),
                                             src.c_str(), CMatrix_Component::Describe(source).c_str());
    const std::string targetReport = Type("info Target 0");
    ExpectInOrder(targetReport,
                  {"\r\nSignal:      " + tgt + "\r\n", " Target:     " + layer1->GetDisplayName() + "\r\n",
                   FormatPrintf(" Physical:   %s %s\r\n", FormatDateTime(state->GetReportTime()).c_str(), src.c_str()),
                   pending + "\r\n", "\r\nTargets Physical:                      Tally:\r\n\r\n            none\r\n",
                   "Physical:   0\r\n",
                   FormatPrintf(" Target:    %08x %08x -------- ", target->GetTargetSignalsTally(), 0x0F0F0F0Fu),
                   FormatPrintf(" Source:    %08x -------- %08x ", target->GetSourceSignalsTally(), 0x5u),
                   "                     Groups           Tags\r\n",
                   " Target Static:      0000000000000000 0000000000000000 -> \r\n", " Target Inheritied:  "});
    EXPECT_EQ(targetReport.find("RSN:"), std::string::npos) << "only the extended report shows the RSN";
    EXPECT_EQ(targetReport.substr(targetReport.size() - 4), "\r\n\r\n");

    // The fake clock counts milliseconds, so 6000 moves it 6 s on, past the 5 s deadline. The
    // request stays in the report and is marked as expired.
    m_Clock.Advance(6000);
    EXPECT_NE(Type("info Target 0").find(pending + " - expired\r\n"), std::string::npos) << "the 5 s deadline passed";

    CmSignal* via = Signal("Source 2");
    // Recorded at the current fake time, which is why the expected line below can format
    // m_Clock.Now() again: the clock does not move in between.
    target->GetState()->AddVirtualSource(source, via, m_Clock.Now());
    ExpectInOrder(Type("info ex Target 0"),
                  {FormatPrintf("\r\nSignal:      %s\r\nRSN:         %016" PRIx64 "\r\n", tgt.c_str(),
                                target->GetRsn().GetValue()),
                   pending + " - expired\r\n",
                   FormatPrintf("  -          %s - %s = %s\r\n", FormatDateTime(m_Clock.Now()).c_str(), src.c_str(),
                                CmSignal::DecoratedNameOf(via).c_str()),
                   "\r\nTargets Physical:"});
}

// First shows a tagged source that heads its own chain, with an empty target layer and no tag in
// row 0, then a loop of two targets.
TEST_F(ConsoleReportsTest, TagsShowsTheRequiredAndSourceTagsAndStopsThePrimaryChainAtALoop)
{
    CmSignal* a = Signal("Target 0");
    CmSignal* b = Signal("Target 1");
    CmSignal* source = Signal("Source 1");
    ASSERT_TRUE(a && b && source);
    auto* layer1 = DynamicDowncast<CmLayer>(Root().GetLayers().GetAt(0));
    m_Clock.Advance(1);
    CMatrix_PoolTagGroupEntry* tag = Root().GetOrCreateTag(Root().GetOrCreateTagGroup("Studio", true), "HD", true);
    source->GetLayerInfo(layer1)->GetTagEntries().Add(tag);

    ExpectInOrder(Type("tags Source 1"),
                  {"\r\nSignal:         " + CmSignal::DecoratedNameOf(source) + "\r\n\r\nTags:\r\n\r\n",
                   " Source:        " + layer1->GetDisplayName() + "\r\n   Static:      Studio:HD\r\n"
                                                                   "   Effective:   Studio:HD\r\n\r\n",
                   FormatPrintf("     %-32.32s %-20.20s %s\r\n\r\n", "Primary", "Target Layer", "Effective Source Tag"),
                   FormatPrintf("%3d  %-32.32s %-20.20s \r\n", 0, CmSignal::DecoratedNameOf(source).c_str(), "")});

    // As in the "path" loop, rows 0 and 1 hold the two targets, here with their target layers, and
    // row 2 ends the chain with "{ Loop }".
    Switch(a, b);
    Switch(b, a);
    const std::string reply = Type("tags Target 0");
    const std::string nameA = CmSignal::DecoratedNameOf(a);
    const std::string nameB = CmSignal::DecoratedNameOf(b);
    ExpectInOrder(reply, {" Target:        " + layer1->GetDisplayName() + "\r\n   Required:    \r\n\r\n",
                          FormatPrintf("%3d  %-32.32s %-20.20s", 0, nameA.c_str(), a->GetLayer()->GetDisplayName().c_str()),
                          FormatPrintf("%3d  %-32.32s %-20.20s", 1, nameB.c_str(), b->GetLayer()->GetDisplayName().c_str()),
                          FormatPrintf("%3d  %-32.32s", 2, "{ Loop }")});
    EXPECT_EQ(reply.find(FormatPrintf("%3d  ", 3)), std::string::npos) << reply;
    // In the "info" report the group mark reaches the console as "?", giving "?Studio:HD". The
    // absence of "?Studio" here shows that "tags" strips the mark before printing.
    EXPECT_EQ(Type("tags Source 1").find("?Studio"), std::string::npos) << "the group marks are removed";
}

// Follows one tie-line from free to used, then gives a layer an entry that has no tie-line count
// of its own.
TEST_F(ConsoleReportsTest, TielinesListTheLayersTheyComeFromAndTheirUse)
{
    auto* layer1 = DynamicDowncast<CmLayer>(Root().GetLayers().GetAt(0));
    auto* layer2 = DynamicDowncast<CmLayer>(Root().GetLayers().GetAt(1));
    CmSignal* tieLine = Signal("Source 3");  // a tie-line, source on both layers
    CmSignal* target = Signal("Target 1");   // on layer 2
    ASSERT_TRUE(layer1 && layer2 && tieLine && target && tieLine->IsTieLine());
    // Gives the tie-line a target side on layer 1, so that it leads from layer 1 to layer 2. The
    // count of 1 returned by AddTielineLayer is the number the report prints for layer 2.
    ASSERT_TRUE(tieLine->SetTargetLayer(layer1, CmSignal::kPlacedWithoutSlot));
    ASSERT_EQ(layer2->AddTielineLayer(layer1), 1);
    const std::string name = CmSignal::DecoratedNameOf(tieLine);
    const std::string heading1 = "\r\n  Layer: " + CMatrix_Component::Describe(layer1) + "\r\n\r\n";
    const std::string heading2 = "\r\n  Layer: " + CMatrix_Component::Describe(layer2) + "\r\n\r\n";

    EXPECT_EQ(Type("tielines"), "\r\nTie-Lines:\r\n" + heading1 + "         none\r\n" + heading2 +
                                    "       1 Tie-Lines from \"Layer 1\"\r\n         - Free - " + name +
                                    " - Phys: 0\r\n");

    Switch(target, tieLine);  // the target holds the tie-line
    ASSERT_TRUE(tieLine->GetState()->HasHolds());
    // Layer 2's entry for layer 1 is carried over to layer 1. Lacking a count, it is printed with
    // "n" and "Indirect" and lists no tie-lines, while layer 2 keeps its count of 1 and shows the
    // line as used.
    layer1->MergeTielineLayers(layer2);  // layer 1 now names layer 1, with no tie-line counted
    EXPECT_EQ(Type("TieLines"), "\r\nTie-Lines:\r\n" + heading1 + "       n Tie-Lines from \"Layer 1\" - Indirect\r\n" +
                                    heading2 + "       1 Tie-Lines from \"Layer 1\"\r\n         * Used - " + name +
                                    " - Phys: 1, Usage: 1\r\n");
}

}  // namespace service_console_reports_test
