/*
 * Sends XML command documents to a link as its device would and checks what comes out: queued
 * requests, panel binding, user name, parameter values, event texts, downloads and traces. A test
 * builds a document around references to live objects, delivers it as one message and then reads
 * the recording sink or the object itself. The sink only records, so a queued request does not
 * change the signal it names, and tests clear it between cases to count the requests of one
 * document. The fixtures build on each other, from a bound panel to an online gadget and then to
 * an alarm with a raised event; each calls its base first in SetUp. Commands that change something
 * depend on the link being bound to a panel context, which is why tests rebind or unbind it
 * explicitly.
 */
#include "panels/link/panel_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/gadget_test_support.h"
#include "model/reporting_event.h"
#include "model/request_seam.h"
#include "modules/alarm.h"
#include "panels/link/panel_link_test_support.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/runtime/panel_collection.h"
#include "panels/runtime/panel_runtime_test_support.h"

namespace panel_link_xml_test {

using panel_runtime_test::SRequest;
using s101_test::Bytes;

/// The engine's request queue as the tests see it: every request, label changes included.
class XmlSink : public panel_runtime_test::RecordingSink
{
public:
    // A label change is stored as an ordinary request of kind "label" with the label number in its
    // field a, so that tests can count it along with the others. The time stamp is dropped.
    void QueueModifyLabelStamped(CMatrix_Component* requester, CmSignal* signal, int32_t index,
                                 const std::string& text, uint64_t) override
    {
        SRequest request{"label", requester, signal, nullptr, index};
        requests.push_back(request);
        // The text goes into a list of its own, which grows only with label requests. An index
        // into labels therefore matches one into requests only while nothing but label changes has
        // been queued since both were cleared.
        labels.push_back(text);
    }
    std::vector<std::string> labels;
};

/// A panel "Desk" (number 1) bound to the simulated panel, and "Studio" (number 5) beside it.
class PanelXmlTest : public panel_link_test::PanelLinkFixture
{
protected:
    // The order matters: the sink is in place before the link starts, and both panels exist by
    // then, so that the link can bind to "Desk" on its own. The last assertion makes that starting
    // binding a precondition of every test here.
    void SetUp() override
    {
        PanelLinkFixture::SetUp();
        // The sink replaced here is kept, because TearDown has to put it back.
        m_PreviousSink = SetRequestSink(&m_Sink);
        MakeLayer(4);
        m_Desk = MakePanel(1, "Desk");
        m_Studio = MakePanel(5, "Studio");
        m_Link = StartLink();
        ASSERT_NE(m_Link, nullptr);
        ASSERT_EQ(m_Link->GetContext(), m_Desk->GetContext());
    }
    // The sink is a member of the fixture and dies with it, so the earlier sink is restored first.
    // Otherwise the queue would be left with a pointer to a destroyed object.
    void TearDown() override
    {
        SetRequestSink(m_PreviousSink);
        PanelLinkFixture::TearDown();
    }

    /// One 0xD1 message with the document, delivered as the panel sends it.
    void Xml(const std::string& text)
    {
        // The payload is the device address, the command byte and then the raw text, with no
        // length field and no terminating zero. A document may therefore contain a 0 byte, which
        // one test uses.
        Bytes message = {m_Device.Address(), 0xD1};
        message.insert(message.end(), text.begin(), text.end());
        Deliver(message);
    }
    // Formats a reference as the documents carry it: a "#" and the number in decimal, so number
    // 4711 becomes "#4711".
    static std::string Rsn(const CMatrix_Component* component)
    {
        return "#" + std::to_string(component->GetRsn().GetValue());
    }
    /// Unbinds the device (the commands that change something are then refused).
    void Unbind() { m_Link->SetContext(nullptr); }

    XmlSink m_Sink;
    IRequestSink* m_PreviousSink = nullptr;
    CPanel* m_Desk = nullptr;
    CPanel* m_Studio = nullptr;
    Link* m_Link = nullptr;
};

// A non-zero Identifier wins over the name: User "desk" with Identifier 5 binds "Studio". With 0
// or the unparsable "x1" the name decides. The last case has a number too large for 32 bits and a
// name without a panel, so neither finds anything.
TEST_F(PanelXmlTest, UserAndPanelBindByNameWithoutRegardToCaseAndPanelByANonZeroIdentifier)
{
    const struct
    {
        const char* xml;
        CPanel* expected;  // null: the binding stays
        // The user name is taken over as written, even when the binding does not change, as with
        // "nobody".
        const char* user;
    } cases[] = {
        {"<user>STUDIO</user>", m_Studio, "STUDIO"},
        {"<Panel User=\"desk\" Identifier=\"0\"/>", m_Desk, "desk"},
        {"<Panel User=\"desk\" Identifier=\"x1\"/>", m_Desk, "desk"},
        {"<Panel User=\"desk\" Identifier=\"5\"/>", m_Studio, "desk"},
        {"<Panel User=\"nobody\" Identifier=\"99999999999\"/>", nullptr, "nobody"},
    };
    for (const auto& c : cases)
    {
        // Each case starts on the panel it does not expect, so that a binding that did not happen
        // shows up. The case that expects no change starts on "Studio" and must still be there
        // afterwards.
        m_Link->SetContext(c.expected == m_Studio ? m_Desk->GetContext() : m_Studio->GetContext());
        CPanel_Context* before = m_Link->GetContext();
        Xml(c.xml);
        EXPECT_EQ(m_Link->GetUser(), c.user) << c.xml;
        EXPECT_EQ(m_Link->GetContext(), c.expected ? c.expected->GetContext() : before) << c.xml;
    }
}

// Each delta is multiplied by steps and divided by divisor, and what is left over is added to the
// next element. With 3/2, one click gives 3, which is one step and a remainder of 1. With 1/4, two
// clicks back give -2: no step yet, and the remainder keeps its sign.
TEST_F(PanelXmlTest, EncoderStepsAreScaledAndTheRemainderCarriesToTheNextElement)
{
    const struct
    {
        int32_t steps, divisor;
        std::vector<int32_t> deltas;
        int32_t remainder;
        const char* traced;  // the line of the last element, or null for none
    } cases[] = {
        {1, 4, {1, 1, 1}, 3, nullptr},
        {1, 4, {1, 1, 1, 1}, 0, "Encoder 3, Delta = 1"},
        {1, 4, {-1, -1}, -2, nullptr},
        {3, 2, {1}, 1, "Encoder 3, Delta = 1"},
        {1, 1, {-5}, 0, "Encoder 3, Delta = -5"},
    };
    for (const auto& c : cases)
    {
        // Setting the scaling also has to clear the remainder. The first case leaves 3; if that
        // carried over, the four clicks of the second would make their step on the first click and
        // end at 3 again, not at 0.
        m_Link->SetEncoderScaling(c.steps, c.divisor);
        std::string traced;
        for (int32_t delta : c.deltas)
        {
            // A new capture for each element means that only the trace of the last one is kept.
            // The second case thus proves that the step comes with the fourth click and not
            // earlier.
            test_support::TraceCapture trace;
            Xml("<Encoder Index=\"3\"><Delta>" + std::to_string(delta) + "</Delta></Encoder>");
            traced = trace.Text();
        }
        EXPECT_EQ(m_Link->GetEncoderRemainder(), c.remainder) << c.steps << "/" << c.divisor;
        if (c.traced)
        {
            EXPECT_NE(traced.find(c.traced), std::string::npos) << traced;
        }
        else
        {
            EXPECT_EQ(traced.find("Delta ="), std::string::npos) << traced;
        }
    }
    m_Link->SetEncoderScaling(1, 1);
    // An element without a Delta child counts as no movement.
    Xml("<Encoder Index=\"3\"/>");
    EXPECT_EQ(m_Link->GetEncoderRemainder(), 0) << "no Delta: nothing";
}

// Element names are matched without regard to case and attributes in any order, as the second case
// shows. The requester is the panel context, not the panel itself.
TEST_F(PanelXmlTest, SwitchingElementsQueueTheRequestsOfTheBoundContextAndAreRefusedUnbound)
{
    CmSignal* target = m_Targets[1];
    CmSignal* source = m_Sources[2];
    target->SetDisconnectSource(m_Sources[3]);  // what a disconnect switches to
    const std::string t = Rsn(target);
    const std::string s = Rsn(source);
    const struct
    {
        std::string xml;
        const char* kind;
        // Null means that the source of the request is not compared, since a Disconnect element
        // names none.
        CmSignal* source;
    } cases[] = {
        {"<Connect Target=\"" + t + "\" Source=\"" + s + "\"/>", "connect", source},
        {"<CONNECT Source=\"" + s + "\" Target=\"" + t + "\"></CONNECT>", "connect", source},
        {"<Disconnect Target=\"" + t + "\"/>", "disconnect", nullptr},
        {"<Insert Target=\"" + t + "\" Source=\"" + s + "\"/>", "insert", source},
        {"<Remove Target=\"" + t + "\" Source=\"" + s + "\"/>", "remove", source},
    };
    for (const auto& c : cases)
    {
        m_Sink.requests.clear();
        Xml(c.xml);
        // An assertion and not an expectation, because the next line reads the first request.
        ASSERT_EQ(m_Sink.requests.size(), 1u) << c.xml;
        const SRequest& r = m_Sink.requests[0];
        EXPECT_EQ(r.kind, c.kind) << c.xml;
        EXPECT_EQ(r.requester, m_Desk->GetContext()) << c.xml;
        EXPECT_EQ(r.target, target) << c.xml;
        if (c.source)
        {
            EXPECT_EQ(r.source, c.source) << c.xml;
        }
        // For everything but a connect, both numbers of the request have to be -1.
        if (r.kind != "connect")
        {
            EXPECT_EQ(std::make_pair(r.a, r.b), std::make_pair(-1, -1)) << c.xml;
        }
    }

    // References that do not parse or name no signal, and a missing source, do nothing.
    m_Sink.requests.clear();
    // The third document refers to the panel, an object that exists but is not a signal, so
    // finding the number is not enough. The last literal is wrapped in std::string because all
    // elements of the braced list must have one type for the loop to compile.
    for (const std::string& xml : {"<Connect Target=\"" + t + "\"/>", "<Connect Target=\"#x\" Source=\"" + s + "\"/>",
                                   "<Connect Target=\"" + Rsn(m_Desk) + "\" Source=\"" + s + "\"/>",
                                   std::string("<Disconnect Target=\"\"/>")})
        Xml(xml);
    EXPECT_TRUE(m_Sink.requests.empty());

    // Unbound: refused and traced.
    Unbind();
    // The capture begins after the unbinding, so the refusal it finds comes from the documents
    // sent below. They are the same ones that queued requests while the link was bound.
    test_support::TraceCapture trace;
    for (const auto& c : cases)
        Xml(c.xml);
    EXPECT_TRUE(m_Sink.requests.empty());
    EXPECT_NE(trace.Text().find("XML Connect refused: the device is bound to no panel"), std::string::npos)
        << trace.Text();
}

// The key's parameter selects the label: 0 stands for label 8, while 2 and 3 queue nothing. 0x45
// gives label 5 just as 5 does, so the bit 0x40 does not count towards the number.
TEST_F(PanelXmlTest, ButtonLabelChangesLabelsAboveThreeOfTheKeysSignalWithBlanksCollapsed)
{
    CPanel_Button* key = SetKey(m_Desk, 2, eeKey_InduceLabelText, m_Targets[0]);
    const struct
    {
        uint64_t parameter;
        int32_t label;  // 0: nothing queued
    } cases[] = {{0, 8}, {2, 0}, {3, 0}, {5, 5}, {0x45, 5}};
    for (const auto& c : cases)
    {
        key->SetParameter(c.parameter);
        m_Sink.requests.clear();
        m_Sink.labels.clear();
        // The text and the CDATA section are joined before blanks are handled: "  Camera   " and
        // "One " and a last blank become "Camera One".
        Xml("<ButtonLabel rsn=\"" + Rsn(key) + "\">  Camera   <![CDATA[One ]]> </ButtonLabel>");
        if (c.label == 0)
        {
            EXPECT_TRUE(m_Sink.requests.empty()) << c.parameter;
            continue;
        }
        ASSERT_EQ(m_Sink.requests.size(), 1u) << c.parameter;
        EXPECT_EQ(m_Sink.requests[0].kind, "label");
        // Here the key itself is the requester, unlike the switching elements, which use the panel
        // context.
        EXPECT_EQ(m_Sink.requests[0].requester, key);
        EXPECT_EQ(m_Sink.requests[0].target, m_Targets[0]);
        EXPECT_EQ(m_Sink.requests[0].a, c.label) << c.parameter;
        EXPECT_EQ(m_Sink.labels[0], "Camera One") << "the text and the CDATA section, trimmed, blanks collapsed";
    }
    // Parameter 5 was accepted above, so only the key's function can be the reason that nothing is
    // queued.
    SetKey(m_Desk, 3, eeKey_Control, m_Targets[0])->SetParameter(5);
    m_Sink.requests.clear();
    Xml("<ButtonLabel rsn=\"" + Rsn(m_Desk->GetItem(3)->GetOrCreateKey(0)) + "\">x</ButtonLabel>");
    EXPECT_TRUE(m_Sink.requests.empty()) << "a key of another function";
}

/// A writable parameter of an online gadget in the configuration.
class PanelXmlParameterTest : public PanelXmlTest
{
protected:
    void SetUp() override
    {
        PanelXmlTest::SetUp();
        m_Gadget = FindOrCreateGadget(Root(), nullptr, "Desk");
        m_Gadget->AddConnector(&m_Connector);
        m_Gadget->SetConnectorOnline(&m_Connector, true);
    }
    // The gadget has been given a pointer to the connector, which is a member of this fixture, so
    // it is removed before the base tears down the rest and before the member is destroyed.
    void TearDown() override
    {
        m_Gadget->RemoveConnector(&m_Connector);
        PanelXmlTest::TearDown();
    }
    // The reported value is the current one, from which "inc" counts. Range and write permission
    // are set as well, so a test that wants a refusal has to take one of them away.
    CGadget_Parameter* MakeParameter(uint32_t number, int64_t value, double minimum, double maximum)
    {
        CGadget_Parameter* parameter = m_Gadget->FindOrCreateParameter(static_cast<int32_t>(number), "P" + std::to_string(number));
        parameter->SetRange(minimum, maximum);
        parameter->SetWritable(true);
        parameter->ReportIntegerValue(value);
        return parameter;
    }

    gadget_test::CRecordingConnector m_Connector;
    CGadget* m_Gadget = nullptr;
};

// Without an enumeration, "inc" adds to the current value and limits the sum: 98 + 5 = 103 becomes
// 100, and 7 - 5 = 2 becomes 5. With one, it moves by entries, so 1 at 20 gives 30 and not 21. A
// number that does not parse in full or does not fit, or an unknown type, requests nothing.
TEST_F(PanelXmlParameterTest, SetWritesAbsoluteAndStepsIncrementsWithinTheRangeAndTheEnumeration)
{
    const struct
    {
        const char* type;
        const char* value;
        int64_t current;
        bool enumerated;
        // The marker -1 cannot be mistaken for a result, because the range of these parameters
        // begins at 5.
        double requested;  // -1: nothing requested
    } cases[] = {
        {"abs", "7", 3, false, 7},
        {"ABS", "500", 3, false, 100},  // limited to the range
        {"inc", "5", 98, false, 100},
        {"inc", "-5", 7, false, 5},     // down to the minimum, 5
        {"inc", "-1", 10, true, 10},    // already at the first value: set to itself
        {"inc", "-1", 20, true, 10},
        {"inc", "1", 20, true, 30},
        {"inc", "1", 30, true, 30},     // at the last value: set to itself
        {"inc", "1.5", 3, false, -1},   // not a number
        {"inc", "99999999999", 3, false, -1},
        {"bogus", "1", 3, false, -1},
    };
    uint32_t number = 10;
    for (const auto& c : cases)
    {
        // A fresh parameter for each case keeps the enumeration and the requested value of one
        // case out of the next. The range 5 to 100 reaches beyond the entries 10 and 30, so at the
        // ends it is the enumeration that stops the step.
        CGadget_Parameter* parameter = MakeParameter(number++, c.current, 5, 100);
        if (c.enumerated)
            parameter->GetEnumTable().SetDeviceEntries({CGadget_ParameterEnumTable::MakeEntry(10, "a"),
                                                        CGadget_ParameterEnumTable::MakeEntry(20, "b"),
                                                        CGadget_ParameterEnumTable::MakeEntry(30, "c")});
        // Read before the document is sent, as the value that a refused one has to leave in place.
        const double before = parameter->GetRequestedValue();
        Xml(std::string("<Set id=\"") + Rsn(parameter) + "\" t=\"" + c.type + "\">" + c.value + "</Set>");
        const double expected = c.requested < 0 ? before : c.requested;
        EXPECT_EQ(parameter->GetRequestedValue(), expected) << c.type << " " << c.value << " at " << c.current;
    }

    // Not writable, or unbound: nothing.
    CGadget_Parameter* locked = MakeParameter(number++, 3, 0, 100);
    locked->SetWritable(false);
    Xml("<Set id=\"" + Rsn(locked) + "\" t=\"abs\">9</Set>");
    EXPECT_NE(locked->GetRequestedValue(), 9);
    // This parameter is writable and 9 lies in its range, so the missing binding is all that can
    // stop the write.
    CGadget_Parameter* free = MakeParameter(number++, 3, 0, 100);
    Unbind();
    Xml("<Set id=\"" + Rsn(free) + "\" t=\"abs\">9</Set>");
    EXPECT_NE(free->GetRequestedValue(), 9) << "refused without a bound panel";
}

// The master override attribute may be absent, but when it is present it has to say true in any
// case of letters; "false" and an empty value both block the command.
TEST_F(PanelXmlTest, TargetStateLocksAndUnlocksForThePanelAndMasterOverrideMustBeTrue)
{
    CmSignal* target = m_Targets[0];
    const std::string t = Rsn(target);
    const struct
    {
        std::string attributes;
        // The number expected in the request: 1 asks for a lock, and 0, further down, for its
        // release.
        int32_t kind;  // -1: nothing queued
    } cases[] = {
        {"lock=\"lock\"", 1},
        {"lock=\"Toggle\"", 1},
        {"lock=\"unlock\"", -1},  // not locked by this panel
        {"lock=\"lock\" masteroverride=\"TRUE\"", 1},
        {"lock=\"lock\" masteroverride=\"false\"", -1},
        {"lock=\"lock\" masteroverride=\"\"", -1},
        {"lock=\"other\"", -1},
    };
    // The target stays unlocked throughout this loop because requests are only recorded. That is
    // why "Toggle" asks for a lock even though the case before it already did.
    for (const auto& c : cases)
    {
        m_Sink.requests.clear();
        Xml("<TargetState rsn=\"" + t + "\" " + c.attributes + "/>");
        if (c.kind < 0)
        {
            EXPECT_TRUE(m_Sink.requests.empty()) << c.attributes;
            continue;
        }
        ASSERT_EQ(m_Sink.requests.size(), 1u) << c.attributes;
        const SRequest& r = m_Sink.requests[0];
        EXPECT_EQ(r.kind, "lock");
        // Locks belong to the panel and not to its context, so the panel is the requester here.
        EXPECT_EQ(r.requester, m_Desk);
        EXPECT_EQ(r.target, target);
        EXPECT_EQ(r.a, c.kind) << c.attributes;
        EXPECT_EQ(std::make_tuple(r.p1, r.p2, r.p3), std::make_tuple(true, false, false));
    }
    // Locked by the panel: toggle and unlock release it.
    ASSERT_TRUE(target->Lock(1, m_Desk, false, false, false));
    for (const char* lock : {"toggle", "unlock"})
    {
        m_Sink.requests.clear();
        Xml("<TargetState rsn=\"" + t + "\" lock=\"" + lock + "\"/>");
        ASSERT_EQ(m_Sink.requests.size(), 1u) << lock;
        EXPECT_EQ(m_Sink.requests[0].a, 0) << lock;
    }
    m_Sink.requests.clear();
    Unbind();
    Xml("<TargetState rsn=\"" + t + "\" lock=\"lock\"/>");
    EXPECT_TRUE(m_Sink.requests.empty());
}

// Numbers that are 0, unparsable, unknown or empty send nothing, and a known one sends a single
// message.
TEST_F(PanelXmlTest, DownloadSendsTheResourceOfTheNumber)
{
    panel_link_test::ScopedResourceFolder folder;
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    folder.Write("logo.png", data);
    const std::shared_ptr<CxSharedResource> resource = CxSharedResource::Get("logo.png");
    ASSERT_NE(resource, nullptr);
    // Lets the link and the simulated device run before counting, so that messages still under way
    // are included. The count covers everything received so far, hence the comparison with an
    // earlier count.
    const auto downloads = [&] {
        Run(200, &m_Device.Device());
        return m_Device.Received(0x54).size();
    };
    const size_t before = downloads();
    for (const char* identifier : {"0", "x", "999999", ""})
        Xml(std::string("<Download Identifier=\"") + identifier + "\"/>");
    EXPECT_EQ(downloads(), before);
    Xml("<Download Identifier=\"" + std::to_string(resource->GetNumber()) + "\"/>");
    ASSERT_EQ(downloads(), before + 1);
    const Bytes sent = m_Device.Received(0x54).back();
    // The message starts with address and command, followed by the resource number and the size of
    // the data. Only this beginning is compared; the length check before it keeps the slice within
    // the received bytes.
    Bytes header = {m_Device.Address(), 0x54};
    s101::PutU32(header, static_cast<uint32_t>(resource->GetNumber()));
    s101::PutU32(header, static_cast<uint32_t>(data.size()));
    ASSERT_GE(sent.size(), header.size());
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(header.size())), header);
}

TEST_F(PanelXmlTest, BadDocumentsAreTracedAndDroppedAndUnknownElementsTracedAndSkipped)
{
    // A valid command that would queue a request. It is put into the refused documents to show
    // that they are dropped as a whole and not just in their faulty part.
    const std::string connect = "<Connect Target=\"" + Rsn(m_Targets[0]) + "\" Source=\"" + Rsn(m_Sources[0]) + "\"/>";
    const struct
    {
        std::string xml;
        const char* traced;
    } cases[] = {
        {"<Connect", "does not parse"},
        {"<!DOCTYPE x [<!ENTITY a \"b\">]>" + connect, "document type declaration"},
        {connect + std::string(Link::kMaxXmlCommandBytes, ' '), "refused (at most"},
    };
    // The document with the type declaration is refused although nothing in it uses the entity.
    // The last one is well formed and only too long: the blanks alone fill the limit, and the
    // command comes on top.
    for (const auto& c : cases)
    {
        m_Sink.requests.clear();
        test_support::TraceCapture trace;
        Xml(c.xml);
        EXPECT_TRUE(m_Sink.requests.empty()) << c.traced;
        EXPECT_NE(trace.Text().find(c.traced), std::string::npos) << trace.Text();
    }
    // Text behind a 0 byte is not part of the document; an unknown element does not stop the
    // ones after it.
    m_Sink.requests.clear();
    test_support::TraceCapture trace;
    // The 0 byte is added as a string of length one, since a literal would end there. The single
    // request shows both that the unknown element was skipped and that the malformed rest was not
    // parsed. The trace gives the element's name, text and reference.
    Xml("<Foo rsn=\"#3\">bar</Foo>" + connect + std::string(1, '\0') + "garbage<");
    EXPECT_EQ(m_Sink.requests.size(), 1u);
    EXPECT_NE(trace.Text().find("xml: Foo: bar #3???"), std::string::npos) << trace.Text();
}

/// An alarm module with a reporting event it raised.
class PanelXmlAlarmTest : public PanelXmlParameterTest
{
protected:
    // The event comes last because Raise enters the alarm as its origin, and the page item needs
    // the panel that the base fixture has made.
    void SetUp() override
    {
        PanelXmlParameterTest::SetUp();
        m_Alarm = new CModule_Alarm(Commissioner());
        m_Alarm->SetName("Door");
        Root().GetModules().AddTail(m_Alarm);
        m_Item = new CPanelPage_Item(m_Desk->GetPage(0), SPanelRect{0, 0, 10, 10}, eePageItem_AlarmManagement);
        m_Event = Raise(m_Targets[0]);
    }
    // The event is filled in completely before it is added to the root, where references in
    // documents can then find it.
    CmReportingEvent* Raise(CmSignal* target)
    {
        auto* event = new CmReportingEvent(&Root().GetTimelineCommissioner());
        event->SetOrigin(m_Alarm);
        event->SetRaisedTime(GetPreciseTime());
        event->SetSourceSignal(m_Sources[0]);
        event->SetDependentSignal(target);
        Root().AddReportingEvent(event);
        return event;
    }
    // Only the state varies; the alarm, the page item and the event are the fixture's own, each
    // given by reference.
    std::string Selection(const std::string& state) const
    {
        return "<Commands><AlarmSelection Alarm=\"" + Rsn(m_Alarm) + "\" PageItem=\"" + Rsn(m_Item) +
               "\" Entry=\"1\" Event=\"" + Rsn(m_Event) + "\" State=\"" + state +
               "\" Action=\"buttonclick\"/></Commands>";
    }

    CModule_Alarm* m_Alarm = nullptr;
    CPanelPage_Item* m_Item = nullptr;
    CmReportingEvent* m_Event = nullptr;
};

TEST_F(PanelXmlAlarmTest, AlarmSelectionAcknowledgesAndProcessesTheEventOfTheAlarm)
{
    Xml("<User>Operator</User>");
    ASSERT_EQ(m_Link->GetUser(), "Operator");
    // The name "Operator" belongs to no panel. Binding to "Desk" explicitly keeps the test
    // independent of what the User element did to the binding.
    m_Link->SetContext(m_Desk->GetContext());
    Xml(Selection("acknowledge"));
    // Acknowledging stores the user in the second text along with a time, while processing stores
    // the user in the first text. The two can thus be checked separately on one event.
    EXPECT_EQ(m_Event->GetText2(), "Operator") << "acknowledged by the panel's user";
    EXPECT_NE(m_Event->GetThirdTime(), 0u);

    test_support::TraceCapture trace;
    Xml(Selection("Signaled"));
    EXPECT_EQ(m_Event->GetText1(), "Operator") << "processed by the panel's user";
    EXPECT_NE(trace.Text().find("Processing: No Processing Panel"), std::string::npos) << trace.Text();

    // An Event, page item or alarm that names nothing: nothing happens.
    m_Event->SetText1("");
    const std::string selection = Selection("Signaled");
    // Each round takes the selection that worked above and replaces one of its three references,
    // so all of them have to be valid for the event to be processed.
    for (const std::string& from : {Rsn(m_Event), Rsn(m_Item), Rsn(m_Alarm)})
    {
        std::string xml = selection;
        xml.replace(xml.find(from), from.size(), "#123456789");
        Xml(xml);
        EXPECT_EQ(m_Event->GetText1(), "") << xml;
    }
}

// Calls the action directly, which allows the processing panel and a list of several events to be
// passed in. Two events share the first target, so three events give two listed targets, and the
// repeated one is traced as a double.
TEST_F(PanelXmlAlarmTest, ProcessingOnAProcessingPanelListsEachTargetOnceAndProcessesEveryEvent)
{
    CmReportingEvent* same = Raise(m_Targets[0]);
    CmReportingEvent* other = Raise(m_Targets[1]);
    m_Alarm->SetSecondarySignal(m_Targets[3]);
    Link::SAlarmsItemLinks links{m_Item};
    links.processingPanel = m_Studio;
    test_support::TraceCapture trace;
    m_Link->ApplyAlarmAction({m_Event, same, other}, "process", &links, m_Alarm);
    CPanel_Context* studio = m_Studio->GetContext();
    CPanel_Collection* targets = studio->GetCollection("iAlarm.Targets");
    CPanel_Collection* secondary = studio->GetCollection("iAlarm.Secondary");
    ASSERT_EQ(targets->GetTargetCount(), 2);
    EXPECT_EQ(targets->GetTargetAt(0), m_Targets[0]);
    EXPECT_EQ(targets->GetTargetAt(1), m_Targets[1]);
    // The secondary list has as many entries as the target list, although the alarm has just one
    // secondary signal.
    ASSERT_EQ(secondary->GetTargetCount(), 2);
    EXPECT_EQ(secondary->GetTargetAt(0), m_Targets[3]);
    CMatrix_Component* named = nullptr;
    ASSERT_TRUE(studio->GetCollection("iAlarm")->Lookup("Source", named));
    EXPECT_EQ(named, m_Sources[0]);
    // Events are numbered from 0 and the repeated target does not take its event out of the count,
    // so the third event passed in is "Event 2".
    ASSERT_TRUE(studio->GetCollection("iAlarm")->Lookup("Event 2", named));
    EXPECT_EQ(named, other);
    const std::string traced = trace.Text();
    EXPECT_NE(traced.find("Processing: Using Processing Panel"), std::string::npos) << traced;
    EXPECT_NE(traced.find("- Double"), std::string::npos) << traced;
    for (CmReportingEvent* event : {m_Event, same, other})
        EXPECT_EQ(event->GetText1(), m_Link->GetUser()) << "every event is processed";

    // Without a page item, processing fails with its trace.
    m_Link->ApplyAlarmAction({m_Event}, "Process", nullptr, m_Alarm);
    EXPECT_NE(trace.Text().find("Process failed: No valid PageItem"), std::string::npos);
}

TEST_F(PanelXmlAlarmTest, ReportingEventCommentsDeletesAndTracesUnknownEvents)
{
    Xml("<User>Op</User>");
    m_Link->SetContext(m_Desk->GetContext());
    // The entities are decoded before the comment is stored: the character reference 263A becomes
    // the three UTF-8 bytes E2 98 BA.
    Xml("<ReportingEvent><RSN>" + Rsn(m_Event) + "</RSN><Comment>Door &amp; window &#x263A;</Comment></ReportingEvent>");
    EXPECT_NE(m_Event->GetComments().find("Door & window \xE2\x98\xBA"), std::string::npos) << m_Event->GetComments();
    test_support::TraceCapture trace;
    Xml("<ReportingEntry><RSN>#77777777</RSN><CreationDisposition>3</CreationDisposition></ReportingEntry>");
    // The trace shows the number in hexadecimal with eight digits: 77777777 is 04a2cb71.
    EXPECT_NE(trace.Text().find("Modify Unknown Reporting Event 04a2cb71"), std::string::npos) << trace.Text();

    // Copied while the event exists. After the last document the event is gone and m_Event must
    // not be dereferenced, so the deletion is checked by looking up this number.
    const RSN rsn = m_Event->GetRsn();
    Unbind();
    Xml("<ReportingEvent><RSN>" + Rsn(m_Event) + "</RSN><CreationDisposition>3</CreationDisposition></ReportingEvent>");
    EXPECT_EQ(Root().LookupRsnAs<CmReportingEvent>(rsn), m_Event) << "no delete without a bound panel";
    m_Link->SetContext(m_Desk->GetContext());
    Xml("<ReportingEvent><RSN>" + Rsn(m_Event) + "</RSN><CreationDisposition>2</CreationDisposition></ReportingEvent>");
    EXPECT_EQ(Root().LookupRsnAs<CmReportingEvent>(rsn), m_Event) << "disposition 2 does nothing";
    Xml("<ReportingEvent><RSN>" + Rsn(m_Event) + "</RSN><CreationDisposition>3</CreationDisposition></ReportingEvent>");
    EXPECT_EQ(Root().LookupRsnAs<CmReportingEvent>(rsn), nullptr) << "deleted";
}

using panel_link_test::Fill;
using panel_link_test::FromHex;

// Compares by effect and not by bytes, because two documents may differ in attribute order,
// closing tags or CDATA and still mean the same.
TEST_F(PanelXmlAlarmTest, DocumentsXmlbuilder2WritesHaveTheEffectsOfTheHandWrittenOnes)
{
    panel_link_test::ScopedResourceFolder folder;
    folder.Write("corpus.png", {7, 7, 7});
    const std::shared_ptr<CxSharedResource> resource = CxSharedResource::Get("corpus.png");
    ASSERT_NE(resource, nullptr);
    CGadget_Parameter* parameter = MakeParameter(1, 3, 0, 100);
    CPanel_Button* key = SetKey(m_Desk, 2, eeKey_InduceLabelText, m_Targets[0]);
    key->SetParameter(5);
    // Numbers are given out at run time, so the documents hold placeholders that are filled in for
    // the writer's input and for the handwritten text alike.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"$T", Rsn(m_Targets[1])}, {"$S", Rsn(m_Sources[2])}, {"$K", Rsn(key)},       {"$P", Rsn(parameter)},
        {"$R", std::to_string(resource->GetNumber())},      {"$E", Rsn(m_Event)},     {"$A", Rsn(m_Alarm)},
        {"$I", Rsn(m_Item)},
    };
    const struct
    {
        const char* json;  // what xmlbuilder2 writes
        // The carriage return of the label is written as a character reference, because an XML
        // parser turns a raw one into a line feed.
        const char* xml;   // the same by hand
    } cases[] = {
        {R"({"decl":true,"elements":[{"name":"User","text":"Studio"}]})",
         R"(<?xml version="1.0" encoding="UTF-8"?><User>Studio</User>)"},
        {R"({"elements":[{"name":"Panel","attrs":{"User":"desk & <co>","Identifier":"5"}}]})",
         R"(<Panel User="desk &amp; &lt;co&gt;" Identifier="5"/>)"},
        {R"({"elements":[{"name":"Encoder","attrs":{"Index":"2"},"children":[{"name":"Delta","text":"3"}]}]})",
         R"(<Encoder Index="2"><Delta>3</Delta></Encoder>)"},
        {R"({"elements":[{"name":"Connect","attrs":{"Target":"$T","Source":"$S"}},{"name":"Disconnect","attrs":{"Target":"$T"}},)"
         R"({"name":"Insert","attrs":{"Target":"$T","Source":"$S"}},{"name":"Remove","attrs":{"Target":"$T","Source":"$S"}}]})",
         R"(<Connect Target="$T" Source="$S"/><Disconnect Target="$T"/><Insert Source="$S" Target="$T"/><Remove Target="$T" Source="$S"></Remove>)"},
        {R"({"elements":[{"name":"ButtonLabel","attrs":{"rsn":"$K"},"text":"  Cam <1> & 2\r"}]})",
         R"(<ButtonLabel rsn="$K">  Cam &lt;1&gt; &amp; 2&#13;</ButtonLabel>)"},
        {R"({"decl":true,"elements":[{"name":"Set","attrs":{"id":"$P","t":"abs"},"cdata":"7"}]})",
         R"(<Set id="$P" t="abs">7</Set>)"},
        {R"({"elements":[{"name":"TargetState","attrs":{"rsn":"$T","lock":"lock","masteroverride":"true"}}]})",
         R"(<TargetState masteroverride="true" rsn="$T" lock="lock"/>)"},
        {R"({"elements":[{"name":"Download","attrs":{"Identifier":"$R"}}]})", R"(<Download Identifier="$R"/>)"},
        {R"({"elements":[{"name":"ReportingEvent","children":[{"name":"RSN","text":"$E"},{"name":"Comment","text":"Door & <window>"}]}]})",
         R"(<ReportingEvent><RSN>$E</RSN><Comment>Door &amp; &lt;window&gt;</Comment></ReportingEvent>)"},
        {R"({"elements":[{"name":"ReportingEntry","children":[{"name":"RSN","text":"$E"},{"name":"CreationDisposition","text":"1"},{"name":"Comment","cdata":"a < b"}]}]})",
         R"(<ReportingEntry><RSN>$E</RSN><CreationDisposition>1</CreationDisposition><Comment>a &lt; b</Comment></ReportingEntry>)"},
        {R"({"elements":[{"name":"Commands","children":[{"name":"AlarmSelection","attrs":{"Alarm":"$A","PageItem":"$I","Entry":"0","Event":"$E","State":"Acknowledge","Action":"ButtonClick"}}]}]})",
         R"(<Commands><AlarmSelection Alarm="$A" PageItem="$I" Entry="0" Event="$E" State="Acknowledge" Action="ButtonClick"/></Commands>)"},
        {R"({"elements":[{"name":"Commands","children":[{"name":"AlarmSelectionMulti","attrs":{"PageItem":"$I","Action":"Acknowledge"},"children":[{"name":"Entries","children":[{"name":"entry","attrs":{"Report":"$E","Alarm":"$A"}}]}]}]}]})",
         R"(<Commands><AlarmSelectionMulti PageItem="$I" Action="Acknowledge"><Entries><Entry Report="$E" Alarm="$A"/></Entries></AlarmSelectionMulti></Commands>)"},
    };
    std::vector<std::string> lines;
    for (const auto& c : cases)
        lines.push_back(Fill(c.json, values));
    // All documents go to the script in one call, and the answers come back in the same order as
    // hexadecimal text. The count is asserted because the loop below pairs them by index.
    const std::vector<std::string> written = test_support::AskNodeScript("xml_commands_corpus.js", lines);
    ASSERT_EQ(written.size(), lines.size());

    // What a document did: the requests, labels, user, binding, encoder remainder, parameter
    // request, downloads and the event's texts; each run starts from the same state.
    const auto effects = [&](const Bytes& document) {
        m_Sink.requests.clear();
        m_Sink.labels.clear();
        m_Link->SetContext(m_Desk->GetContext());
        // With a divisor of 4 the delta of 3 in the encoder case makes no step but leaves a
        // remainder of 3, which the description shows. Setting the scaling also clears what an
        // earlier run left.
        m_Link->SetEncoderScaling(1, 4);
        parameter->RequestDeviceValue(nullptr, 0);
        m_Event->SetText2("");
        m_Event->SetThirdTime(0);
        m_Event->SetComments("");
        // The comma operator runs the device first, so downloads from an earlier document are
        // received before the starting count is taken.
        const size_t downloads = (Run(100, &m_Device.Device()), m_Device.Received(0x54).size());
        Bytes message = {m_Device.Address(), 0xD1};
        message.insert(message.end(), document.begin(), document.end());
        Deliver(message);
        std::string text;
        for (const SRequest& r : m_Sink.requests)
            text += r.kind + " " + CMatrix_Component::Describe(r.requester) + " " + CMatrix_Component::Describe(r.target) +
                    " " + CMatrix_Component::Describe(r.source) + " " + std::to_string(r.a) + "," + std::to_string(r.b) + "; ";
        for (const std::string& label : m_Sink.labels)
            text += "label \"" + label + "\"; ";
        // The context may be null when the link is unbound, and the panel is then described as
        // "-".
        const CPanel_Context* context = m_Link->GetContext();
        text += "user " + m_Link->GetUser() + "; panel " + (context ? context->GetPanel()->GetName() : "-") +
                "; remainder " + std::to_string(m_Link->GetEncoderRemainder()) + "; parameter " +
                std::to_string(parameter->GetRequestedValue()) + "; acknowledged " + m_Event->GetText2() +
                (m_Event->GetThirdTime() ? " at a time" : "") + "; comments " + m_Event->GetComments();
        Run(100, &m_Device.Device());
        // The difference is used because the device keeps all the messages it has received.
        text += "; downloads " + std::to_string(m_Device.Received(0x54).size() - downloads);
        return text;
    };
    // The description after an empty document, for comparison with those of the real ones.
    const std::string rest = effects({});
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const std::string xml = Fill(cases[i].xml, values);
        const std::string byHand = effects(Bytes(xml.begin(), xml.end()));
        const std::vector<uint8_t> document = FromHex(written[i]);
        const std::string fromWriter = effects(document);
        EXPECT_NE(byHand, rest) << xml << ": the hand-written document has an effect";
        EXPECT_EQ(fromWriter, byHand) << std::string(document.begin(), document.end());
    }
}

}  // namespace panel_link_xml_test
