/*
 * Documents are compared byte for byte, and a driver is run on simulated time to see when it sends
 * them. Run ticks the driver and stamps each write with the time since the start; Receive feeds a
 * reply made by Reply, which is how the driver learns its module. Most timing tests therefore run
 * the first second, feed a reply and then look for source documents.
 */
#include "drivers/displays/barco_hydra.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "drivers/displays/umd_test_support.h"

namespace barco_hydra_test {

using umd_test::B;
using Hydra = CSerial_UMD_BarcoHydra;

// The MODULE element sits two levels below TRANSACTIONRESULT's opening, inside RESULT, where
// ParseModule looks for it; `module` goes in unescaped, so it must be plain text.
std::string Reply(const std::string& module)
{
    return "<XML>\r\n<PACKET MODULE=\"HYDRA\" VERSION=\"1.0\">\r\n<TRANSACTIONRESULT SERIAL=\"tzq\">\r\n"
           "<RESULT ID=\"getmodule\" SERIAL=\"tqz-0002\">\r\n<MODULE ID=\"" +
           module + "\"/>\r\n</RESULT>\r\n</TRANSACTIONRESULT>\r\n</PACKET>\r\n</XML>";
}

class BarcoHydraTest : public umd_test::CDisplayFixture
{
protected:
    /// (time, document) of every write over `ms` milliseconds of 10 ms ticks.
    std::vector<std::pair<uint32_t, std::string>> Run(Hydra& driver, uint32_t ms)
    {
        std::vector<std::pair<uint32_t, std::string>> sent;
        for (uint32_t t = 10; t <= ms; t += 10)
        {
            driver.OnTick(10);
            // The writes are collected after each tick, so a document carries the time of the tick
            // that sent it.
            for (const std::string& write : Writes())
                sent.emplace_back(m_Elapsed + t, write);
        }
        // The time runs on over several calls: after Run for 21000 ms the next call starts its
        // stamps at 21010.
        m_Elapsed += ms;
        return sent;
    }
    static void Receive(Hydra& driver, const std::string& text) { Feed(driver, B(text)); }
    static size_t SourcesIn(const std::vector<std::pair<uint32_t, std::string>>& sent)
    {
        // A source document holds "setsourcename" once and a status request does not hold it, so
        // polls that fall into the window are not counted.
        size_t count = 0;
        for (const auto& [time, document] : sent)
            count += document.find("setsourcename") != std::string::npos;
        return count;
    }
    uint32_t m_Elapsed = 0;
};

TEST_F(BarcoHydraTest, StatusRequestIsEightLinesByteForByte)
{
    EXPECT_EQ(Hydra::BuildStatusRequest(), "<XML>\r\n"
                                           "<PACKET MODULE=\"HYDRA\" VERSION=\"1.0\">\r\n"
                                           "<TRANSACTION SERIAL=\"tzq\" MODE=\"0\">\r\n"
                                           "<COMMAND ID=\"getversion\" SERIAL=\"tqz-0001\"> </COMMAND>\r\n"
                                           "<COMMAND ID=\"getmodule\" SERIAL=\"tqz-0002\"> </COMMAND>\r\n"
                                           "</TRANSACTION>\r\n"
                                           "</PACKET>\r\n"
                                           "</XML>\r\n");
}

TEST_F(BarcoHydraTest, SourceDocumentCarriesNameAndThreeTallies)
{
    // Name and tally are two commands in one transaction. The bits of 0b101 become the states 1,
    // 0, 1, and markup characters in the name are escaped.
    EXPECT_EQ(Hydra::BuildSource("7", 5, "Cam <1> & \"B\"", 0b101),
              "<XML>\r\n"
              "<PACKET MODULE=\"HYDRA\" VERSION=\"1.0\">\r\n"
              "<TRANSACTION SERIAL=\"tzq\" MODE=\"0\">\r\n"
              "<COMMAND ID=\"setsourcename\" SERIAL=\"setName\"> \r\n"
              "<MODULE ID=\"7\"> \r\n"
              "<SOURCE ID=\"5\"> \r\n"
              "<NAME>Cam &lt;1&gt; &amp; &quot;B&quot;</NAME>\r\n"
              "</SOURCE>\r\n"
              "</MODULE>\r\n"
              "</COMMAND>\r\n"
              "<COMMAND ID=\"setsourcetally\" SERIAL=\"setTally\"> \r\n"
              "<MODULE ID=\"7\"> \r\n"
              "<SOURCE ID=\"5\"> \r\n"
              "<TALLY ID=\"0\">\r\n<STATE>1</STATE>\r\n</TALLY>\r\n"
              "<TALLY ID=\"1\">\r\n<STATE>0</STATE>\r\n</TALLY>\r\n"
              "<TALLY ID=\"2\">\r\n<STATE>1</STATE>\r\n</TALLY>\r\n"
              "</SOURCE>\r\n"
              "</MODULE>\r\n"
              "</COMMAND>\r\n"
              "</TRANSACTION>\r\n"
              "</PACKET>\r\n"
              "</XML>\r\n");
    EXPECT_NE(Hydra::BuildSource("1", 0, "", 0).find("<NAME/>\r\n"), std::string::npos) << "an empty name";
}

TEST_F(BarcoHydraTest, RepliesNameTheModule)
{
    struct Case
    {
        std::string document;
        std::string module;
    };
    // In the second case X has no MODULE, so the search moves on to A. The others fail in turn on
    // TRANSACTION instead of TRANSACTIONRESULT, on a MODULE without ID, and on an unclosed A.
    const std::vector<Case> cases = {
        {Reply("12"), "12"},
        {"<XML><PACKET><TRANSACTIONRESULT><X/><A><MODULE ID=\"b\"/></A></TRANSACTIONRESULT></PACKET></XML>", "b"},
        {"<XML><PACKET><TRANSACTION><A><MODULE ID=\"b\"/></A></TRANSACTION></PACKET></XML>", ""},
        {"<XML><PACKET><TRANSACTIONRESULT><A><MODULE/></A></TRANSACTIONRESULT></PACKET></XML>", ""},
        {"<XML><PACKET><TRANSACTIONRESULT><A><MODULE ID=\"b\"></A></PACKET></XML>", ""},  // not well-formed
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hydra::ParseModule(c.document), c.module) << c.document;
}

TEST_F(BarcoHydraTest, OnlyStatusRequestsUntilAReplyNamesTheModule)
{
    CmSignal* cam = NewSignal("CAM1", "Cam 1");
    CmSignal* mon = NewSignal("MON1");
    // The entry is bound to the monitor, which shows the camera: the label must come from the
    // camera and the tally from the monitor itself.
    Switch(mon, cam);
    SetTally(mon, 0b001);
    Hydra& driver = Make<Hydra>({{"ID-05", Id(mon)}});

    // The window takes in the polls at 1, 11 and 21 s, and no source document, although entry 5
    // has a signal waiting.
    auto sent = Run(driver, 21000);
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 0; i < sent.size(); ++i)
    {
        EXPECT_EQ(sent[i].first, 1000 + 10000 * i);
        EXPECT_EQ(sent[i].second, Hydra::BuildStatusRequest());
    }
    EXPECT_TRUE(driver.HasCommProblem()) << "ten seconds without a reply";

    Receive(driver, Reply("1"));
    EXPECT_TRUE(driver.IsItemOnline());
    EXPECT_EQ(driver.GetModule(), "1");
    sent = Run(driver, 100);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, Hydra::BuildSource("1", 5, "Cam 1", 0b001)) << "the source's label, the tally";

    SetTally(mon, 0b110);
    sent = Run(driver, 100);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, Hydra::BuildSource("1", 5, "Cam 1", 0b110));

    Receive(driver, Reply("1"));
    EXPECT_TRUE(Run(driver, 100).empty()) << "the same module: nothing again";
    // The stamps stand at 21.3 s here, so these ten seconds contain the poll due at 31 s and
    // nothing else.
    sent = Run(driver, 10000);
    ASSERT_EQ(sent.size(), 1u) << "the poll goes on";
    EXPECT_TRUE(driver.IsItemOnline()) << "a reply since the last poll";
}

TEST_F(BarcoHydraTest, ANewModuleSendsEverySourceAgainOnePerTick)
{
    umd_test::Settings settings;
    std::vector<CmSignal*> signals;
    for (int n = 0; n < 4; ++n)
    {
        signals.push_back(NewSignal("S" + std::to_string(n)));
        // The entries are 0, 2, 4 and 6; the gaps show that the order follows the entry number and
        // that unused entries are not sent.
        settings["ID-0" + std::to_string(n * 2)] = Id(signals.back());
    }
    Hydra& driver = Make<Hydra>(settings);
    // This takes the driver past its start delay, so the reply alone decides when the sources go
    // out.
    Run(driver, 1000);
    Receive(driver, Reply("1"));
    EXPECT_EQ(SourcesIn(Run(driver, 100)), 4u);
    Receive(driver, Reply("2"));
    // Forty milliseconds are exactly four ticks, so four documents leave room for no more than one
    // per tick.
    const auto sent = Run(driver, 40);
    ASSERT_EQ(sent.size(), 4u);
    for (size_t i = 0; i < sent.size(); ++i)
    {
        EXPECT_EQ(sent[i].first - sent[0].first, 10 * i) << "one per tick";
        EXPECT_NE(sent[i].second.find("<MODULE ID=\"2\"> \r\n<SOURCE ID=\"" + std::to_string(i * 2) + "\">"),
                  std::string::npos);
    }
}

TEST_F(BarcoHydraTest, ReceiverResynchronisesAndBoundsItsBuffer)
{
    Hydra& driver = Make<Hydra>();
    // substr(4) cuts the reply's own "<XML", which the junk supplies. Each stray "<" starts the
    // match afresh, and the last one goes on to "<XML>".
    Receive(driver, "junk<XM<X<<XML" + Reply("4").substr(4));
    EXPECT_EQ(driver.GetModule(), "4") << "stray bytes skipped up to the next \"<\"";

    const std::string reply = Reply("5");
    // Slices of seven bytes show that the driver's state carries over from one delivery to the
    // next.
    for (size_t at = 0; at < reply.size(); at += 7)
        Receive(driver, reply.substr(at, 7));
    EXPECT_EQ(driver.GetModule(), "5") << "split";

    test_support::TraceCapture trace;
    // The limit is reached after the tag's 5 bytes and 65531 of the x characters; the last five
    // are skipped as bytes before a start tag.
    Receive(driver, "<XML>" + std::string(Hydra::kReceiveLimit, 'x'));
    EXPECT_NE(trace.Text().find("UMD - BarcoHydra: reply longer than 65536 bytes dropped"), std::string::npos);
    Receive(driver, Reply("6"));
    EXPECT_EQ(driver.GetModule(), "6") << "the receiver starts again";
    // The document is well-formed but has no TRANSACTIONRESULT, so ParseModule returns an empty
    // text and the known module stays.
    Receive(driver, "<XML><PACKET/></XML>");
    EXPECT_EQ(driver.GetModule(), "6") << "a document without the elements changes nothing";
}

TEST_F(BarcoHydraTest, ResetSendsTheStatusRequestAtOnce)
{
    Hydra& driver = Make<Hydra>();
    // No tick is run, so the request must come from ReloadSettings itself and not from the poll
    // timer.
    EXPECT_TRUE(driver.ReloadSettings());
    EXPECT_EQ(Writes(), (std::vector<std::string>{Hydra::BuildStatusRequest()}));
}

TEST_F(BarcoHydraTest, NotRunningSourcesShowPlaceholders)
{
    CmSignal* a = NewSignal("A", "one");
    Hydra& driver = Make<Hydra>({{"ID-01", Id(a)}});
    Run(driver, 1000);
    Receive(driver, Reply("1"));
    Run(driver, 100);
    // Closing the configuration leaves the driver ticking without a running document; the label
    // then goes out in brackets and the tally as 0.
    CSerial_Admin::OnConfigurationClosed(&Document());
    const auto sent = Run(driver, 100);
    ASSERT_EQ(SourcesIn(sent), 1u);
    EXPECT_EQ(sent.back().second, Hydra::BuildSource("1", 1, "(one)", 0));
}

}  // namespace barco_hydra_test
