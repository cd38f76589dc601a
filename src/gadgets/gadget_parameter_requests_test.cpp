/*
 * Checks requests to gadget parameters from the call to what reaches the connector. The fixture
 * puts one online gadget, "Desk", into a loaded document with a recording connector that notes
 * each message as text. Tests make a request and compare the messages taken since the last look,
 * so both their order and their number count. Time moves only when a test advances the fake clock,
 * and that is how holds run out and their log lines appear. Links, commands, subscriptions and the
 * search along the signal path use the same setup.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/run_time_test_support.h"
#include "engine/ticket_connect.h"
#include "gadgets/gadget.h"
#include "ember/ember_container.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/gadget_services.h"
#include "gadgets/gadget_test_support.h"
#include "model/meta_object.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "core/utility.h"
#include "timing/timeline_timer.h"

namespace gadget_parameter_requests_test {

using gadget_test::CRecordingConnector;
using Entry = CGadget_Parameter::EnumTable;

/// A gadget tree in a loaded document with its request queues and daily log; the deferred-action
/// list is ticked by hand on the fake clock.
class GadgetRequestTest : public run_time_test::CRunTimeFixture
{
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the gadget is created in its document.
        CRunTimeFixture::SetUp();
        ResetEventTimerForTesting();
        EventTimerTick();
        m_Device = FindOrCreateGadget(Root(), nullptr, "Desk");
        m_Device->AddConnector(&m_Connector);
        m_Device->SetConnectorOnline(&m_Connector, true);
    }
    void TearDown() override
    {
        // The tree goes first, while the connector registered with its gadgets and the base
        // fixture's document still exist.
        Root().SetGadgetTree(nullptr);
        ResetEventTimerForTesting();
        CRunTimeFixture::TearDown();
    }

    // Returns a writable parameter that has already reported a value. That first report gives it
    // its type, and messages caused by the setup are taken off, so a test starts with an empty
    // record.
    CGadget_Parameter* Make(uint32_t number, const std::string& name, int32_t type = eeGadgetValue_Integer)
    {
        CGadget_Parameter* p = m_Device->FindOrCreateParameter(static_cast<int32_t>(number), name);
        switch (type)
        {
        case eeGadgetValue_Real: p->ReportRealValue(0); break;
        case eeGadgetValue_String: p->ReportStringValue(""); break;
        case eeGadgetValue_Boolean: p->ReportBooleanValue(false); break;
        default: p->ReportIntegerValue(0); break;
        }
        p->SetWritable(true);
        m_Connector.Take();
        return p;
    }
    /// `ms` milliseconds of the "EventTimer" thread and the queues.
    void Advance(uint32_t ms)
    {
        // Time passes in steps of 10, each followed by a tick, so a timer is due at most one step
        // late; other amounts are rounded up. The queues run once at the end, so the log should be
        // read after this call.
        for (uint32_t t = 0; t < ms; t += 10)
        {
            m_Clock.Advance(10);
            EventTimerTick();
        }
        RunQueues();
    }

    // Take returns the messages recorded since the last call and empties the record, so leftovers
    // must be taken off before a new check.
    CRecordingConnector m_Connector;
    CGadget* m_Device = nullptr;
};

TEST_F(GadgetRequestTest, FactorsClampAndTheSendFollowTheValueType)
{
    CGadget_Parameter* plain = Make(1, "Plain");
    plain->SetIntegerValue(nullptr, 1000);
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Integer Desk/Plain 1000"}));

    // 7 times the factor 10 is 70, within the range; 20 gives 200 and is cut to 100. Reading back
    // converts to user units again, so the hold shows 7.
    CGadget_Parameter* level = Make(2, "Level");
    level->SetIntegerFactor(10);
    level->SetRange(0, 100);
    level->SetIntegerValue(nullptr, 7);
    int32_t shown = 0;
    level->GetEffectiveIntegerValue(shown);
    EXPECT_EQ(shown, 7) << "the hold shows the request";
    level->SetIntegerValue(nullptr, 20);
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Integer Desk/Level 70", "Integer Desk/Level 100"}));

    CGadget_Parameter* gain = Make(3, "Gain", eeGadgetValue_Real);
    CGadget_Parameter* flag = Make(4, "Flag", eeGadgetValue_Boolean);
    CGadget_Parameter* count = Make(5, "Count");
    gain->SetRealFactor(2.0);
    // The factor 2.0 turns 5.0 into 10.0 for the device.
    gain->SetRealValue(nullptr, 5.0);
    flag->SetRealValue(nullptr, 0.7);  // truncated: false
    // Any value other than zero is sent as true.
    flag->SetIntegerValue(nullptr, 3);
    // The fraction is cut off towards zero, so -2.9 gives -2 and not -3.
    count->SetRealValue(nullptr, -2.9);
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Real Desk/Gain 10.000000", "Boolean Desk/Flag false",
                                                            "Boolean Desk/Flag true", "Integer Desk/Count -2"}));
}

TEST_F(GadgetRequestTest, TheHoldEndsWithItsLogLine)
{
    CGadget_Parameter* gain = Make(1, "Gain");
    gain->SetFormat("%d \xC2\xB0\ndB");
    m_Clock.Advance(5);
    // The fake clock stands still between here and the request, so the two times must be equal.
    const uint64_t requested = m_Clock.Now();
    gain->SetIntegerValue(nullptr, 40);
    EXPECT_EQ(gain->GetRequesterText(), "User: Parameter View");
    EXPECT_EQ(gain->GetRequestTime(), requested);
    // The two steps enclose the end of the hold: nothing is logged after 2900 ms, and the line is
    // there after 3100 ms.
    Advance(2900);
    EXPECT_EQ(Log().find("Parameter:"), std::string::npos) << "still holding";
    Advance(200);
    const std::string log = Log();
    // The line shows "0 dB" although 40 was requested, because no report of 40 ever came. The
    // literal is split before "Desk" because "D" is a hex digit and would be read as part of the
    // escape.
    const std::string line = FormatTimeOfDay(requested) + " - Parameter: \"\xE2\x80\xA2" "Desk\xE2\x80\xA2" "Gain\" = \"0 dB\" by \"User: Parameter View\"";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    int32_t shown = -1;
    gain->GetEffectiveIntegerValue(shown);
    EXPECT_EQ(shown, 0) << "the display falls back to the reported value";

    // The same value again: no new hold, no line; the device is still told.
    gain->SetIntegerValue(nullptr, 40);
    // One message from the first request and one from the repeated one.
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Integer Desk/Gain 40", "Integer Desk/Gain 40"}));
    EXPECT_FALSE(gain->IsHolding());
    Advance(3100);
    const std::string after = Log();
    // Counts the lines in the whole log: one belongs to the first hold, so a second would mean
    // that the repeated value had started another.
    size_t lines = 0;
    for (size_t at = after.find("- Parameter:"); at != std::string::npos; at = after.find("- Parameter:", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u);

    // A component requester is named by its log text.
    run_time_test::CTestKey key(Commissioner(), 0);
    // The value has to differ from 40: an equal one would start no hold and leave the old
    // requester's text in place.
    gain->SetIntegerValue(&key, 41);
    EXPECT_EQ(gain->GetRequesterText(), CMatrix_Component::Describe(&key));
}

TEST_F(GadgetRequestTest, RequestsWithTheGadgetOfflineAreSentButNotHeld)
{
    CGadget_Parameter* gain = Make(1, "Gain");
    m_Device->SetConnectorOnline(&m_Connector, false);
    // Being offline ends the request before the hold starts, so its time stays 0, yet the message
    // still goes out.
    gain->SetIntegerValue(nullptr, 9);
    EXPECT_FALSE(gain->IsHolding());
    EXPECT_EQ(gain->GetRequestTime(), 0u);
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Integer Desk/Gain 9"})) << "the gadget decides";
}

TEST_F(GadgetRequestTest, TextsAndCommands)
{
    CGadget_Parameter* name = Make(1, "Name", eeGadgetValue_String);
    // For a string the upper limit of the range is its greatest length in characters.
    name->SetRange(0, 8);
    CGadget_Parameter* copy = Make(2, "Copy", eeGadgetValue_String);
    // Linking pulls the source's text at once, so the messages this causes are taken off before
    // the check.
    copy->SetLinkSource(name);
    m_Connector.Take();
    name->SetValueText(nullptr, "Camera \xC3\xA4\xC3\xB6\xC3\xBC");  // 10 characters, 13 bytes
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"String Desk/Name Camera \xC3\xA4",
                                                            "String Desk/Copy Camera \xC3\xA4\xC3\xB6\xC3\xBC"}))
        << "cut to 8 characters; the link target gets all";

    CGadget_Parameter* level = Make(3, "Level", eeGadgetValue_Real);
    level->ReportRealValue(10.0);
    std::string names;
    ASSERT_TRUE(level->GetCommandNames(nullptr, names));
    EXPECT_EQ(names, "Set Absolute\xC2\xB0" "0\nSet Relative\xC2\xB0" "0\nFind & Set Absolute\xC2\xB0"
                     "0\nFind & Set Relative\xC2\xB0" "0");
    // Relative to the reported 10.0: 10 - 3 gives 7.
    level->ExecuteCommand(nullptr, "Set Relative\xC2\xB0-3", 0);
    // Commands are compared without regard to case.
    level->ExecuteCommand(nullptr, "set absolute\xC2\xB0" "2.5", 0);
    level->ExecuteCommand(nullptr, "Set\xC2\xB0" "abc", 0);  // no number: 0.0
    // A command that is not known sends nothing, so the list below has only three entries.
    level->ExecuteCommand(nullptr, "Toggle\xC2\xB0" "1", 0);
    level->ExecuteCommand(nullptr, "Find & Set Absolute\xC2\xB0" "1", 0);  // no panel key: nothing
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Real Desk/Level 7.000000", "Real Desk/Level 2.500000",
                                                            "Real Desk/Level 0.000000"}));
    level->SetWritable(false);
    EXPECT_FALSE(level->GetCommandNames(nullptr, names));
    EXPECT_TRUE(names.empty());

    CGadget_Parameter* mode = Make(4, "Mode");
    // The entries get the values 0, 1 and 2, and the "~" hides B from stepping: "Next" leads from
    // 0 straight to 2.
    mode->GetEnumTable().SetFromText("A\n~B\nC");
    ASSERT_TRUE(mode->GetCommandNames(nullptr, names));
    EXPECT_EQ(names, "Set\xC2\xB0" "0\nFind & Set\xC2\xB0" "0\nNext");
    mode->ReportIntegerValue(0);
    mode->ExecuteCommand(nullptr, "Next", 0);
    // Plays the device's answer, so the next step starts from 2.
    mode->ReportIntegerValue(2);
    mode->ExecuteCommand(nullptr, "NEXT", 0);  // past the last: the first
    mode->ExecuteCommand(nullptr, "Set\xC2\xB0" "C", 0);
    mode->ExecuteCommand(nullptr, "Set\xC2\xB0" "B", 0);  // hidden names are found without their "~"
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Integer Desk/Mode 2", "Integer Desk/Mode 0",
                                                            "Integer Desk/Mode 2", "Integer Desk/Mode 1"}));

    CGadget_Parameter* toggle = Make(5, "Toggle");
    toggle->ExecuteCommand(nullptr, "Next", 0);
    EXPECT_TRUE(m_Connector.Take().empty()) << "the command needs an enumeration";
    // The method itself has no such condition: without an enumeration it switches between 0 and 1.
    toggle->SelectNextEnumValue(nullptr);
    toggle->ReportIntegerValue(1);
    toggle->SelectNextEnumValue(nullptr);
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Integer Desk/Toggle 1", "Integer Desk/Toggle 0"}));
}

TEST_F(GadgetRequestTest, LinksBothWaysPropagateOnce)
{
    CGadget_Parameter* a = Make(1, "A");
    CGadget_Parameter* b = Make(2, "B");
    b->SetLinkSource(a);  // B follows A
    m_Connector.Take();
    a->SetLinkSource(b);  // and A follows B: pulls B's value (0) into A
    EXPECT_EQ(b->GetLinkTarget(), a);
    EXPECT_EQ(a->GetLinkTarget(), b);
    m_Connector.Take();

    // A sends and passes the value to B. B sends too, but its own target is A, which is now in its
    // hold, so the chain ends there.
    a->SetIntegerValue(nullptr, 5);
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Integer Desk/A 5", "Integer Desk/B 5"}))
        << "B does not pass it back while A holds";

    // A without a hold (its gadget offline): B passes it back, A sends again and stops there.
    m_Clock.Advance(3100);
    a->ReportIntegerValue(5);
    b->ReportIntegerValue(5);
    m_Connector.Take();
    CGadget* offline = FindOrCreateGadget(Root(), m_Device, "off");
    // Requests to a parameter of an offline gadget start no hold, so only the propagation guard
    // can stop the ring now.
    a->SetGadget(offline);
    offline->SetConnectorOnline(&m_Connector, false);
    // A sends and passes 6 to B; B sends and passes it back, as A is not holding; A sends again,
    // but its guard is still set from the first call, so it goes no further.
    a->SetIntegerValue(nullptr, 6);
    EXPECT_EQ(m_Connector.Take(),
              (std::vector<std::string>{"Integer off/A 6", "Integer Desk/B 6", "Integer off/A 6"}));

    // A third parameter taking A as source takes A's target away from B.
    CGadget_Parameter* c = Make(3, "C");
    // A source has one target, so B loses its link from A without being asked.
    c->SetLinkSource(a);
    EXPECT_EQ(a->GetLinkTarget(), c);
    EXPECT_EQ(b->GetLinkSource(), nullptr);
    delete c;
    EXPECT_EQ(a->GetLinkTarget(), nullptr) << "a deleted parameter leaves no link behind";
}

TEST_F(GadgetRequestTest, SubscriptionsFollowWatchersReferencesAndTheGadget)
{
    CGadget_Parameter* p = Make(1, "Meter");
    CMatrix_Component watcher(Commissioner());
    // A watcher alone is not enough: the subscription waits until the parameter is marked
    // subscribable.
    p->AddWatcher(&watcher);
    EXPECT_TRUE(m_Connector.Take().empty()) << "not defined by a provider yet";
    p->MarkSubscribable();
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Subscribe Desk/Meter"}));
    // Adding the same watcher again changes nothing, and the subscriber only gives a second reason
    // for a subscription that already exists.
    p->AddWatcher(&watcher);
    p->AddSubscriber();
    EXPECT_TRUE(m_Connector.Take().empty()) << "subscribed once";
    p->RemoveSubscriber();
    // The last reason goes here, so only now is the gadget told. One removal is enough although
    // the watcher was added twice.
    p->RemoveWatcher(&watcher);
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"UnsubscribeParameter Desk/Meter"}));

    // Held by a panel: offline, the subscription is gone without telling; online again, a
    // provider's definition subscribes it anew.
    p->AddRef();
    p->AddWatcher(&watcher);
    m_Device->SetConnectorOnline(&m_Connector, false);
    EXPECT_FALSE(p->IsSubscribed());
    m_Device->SetConnectorOnline(&m_Connector, true);
    EXPECT_FALSE(p->IsSubscribed()) << "not subscribable until defined again";
    m_Connector.Take();
    CGlow_Parameter definition(1);
    definition.AddDescription("Meter L");
    // Applying the definition makes the parameter subscribable again, and as it is still wanted,
    // the subscription follows at once.
    p->ApplyOwnTreeParameter(definition);
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Subscribe Desk/Meter"}));

    // A refresh of the provider subscribes everything again.
    m_Device->ResubscribeAll();
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Subscribe Desk/Meter"}));
    p->RemoveWatcher(&watcher);
    p->Release();
    m_Connector.Take();
}

// --- Find & Set ------------------------------------------------------------------------------------

CMatrix_Component* g_SelectedTarget = nullptr;
// Takes the place of the panel's lookup: whatever key asks, the answer is the target the test has
// set.
CMatrix_Component* SelectedTarget(CMatrix_Component*) { return g_SelectedTarget; }

TEST_F(GadgetRequestTest, FindAndSetActsOnTheSameCaptionUpstreamOfTheKeysTarget)
{
    // The services are global, so the earlier ones are kept and put back at the end of the test.
    const CGadgetPanelServices previous = SetGadgetPanelServices({&SelectedTarget, nullptr, nullptr});
    auto* monitor = new CmSignal(Commissioner());
    auto* camera = new CmSignal(Commissioner());
    monitor->SetName("Monitor");
    camera->SetName("Camera");
    Root().GetSignals().Add(monitor);
    Root().GetSignals().Add(camera);
    {
        // The ticket exists only inside this block, so the check below sees the state after the
        // connection is finished.
        CxTicket_Connect ticket(m_Clock.Now());
        monitor->GetState()->SetSource(&ticket, camera);
    }
    ASSERT_EQ(monitor->GetUpstreamSource(), camera);

    CGadget_Parameter* iris = Make(1, "Iris", eeGadgetValue_Real);
    CGadget_Parameter* other = Make(2, "Iris 2", eeGadgetValue_Real);
    auto* meta = new CmAssociated(Commissioner(), camera);
    meta->AttachToOwner();
    // A first entry that does not match, so the test would notice if the first one were simply
    // taken.
    meta->AddEntry(other)->SetAlias("Focus");
    meta->AddEntry(iris)->SetAlias("Iris");

    // The key's own parameter, at another device.
    CGadget_Parameter* panelIris = FindOrCreateGadget(Root(), nullptr, "Panel")->FindOrCreateParameter(1, "Iris");
    run_time_test::CTestKey key(Commissioner(), 0);
    g_SelectedTarget = monitor;
    // The search starts at the monitor, which gets no meta data here, and goes on to its source,
    // the camera. There "Iris" matches by alias and caption, so that parameter receives "Set
    // Absolute" with 4, while the key's own parameter stays untouched.
    panelIris->ExecuteCommand(&key, "Find & Set Absolute\xC2\xB0" "4", 0);
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Real Desk/Iris 4.000000"}));
    EXPECT_TRUE(iris->IsHolding());
    EXPECT_FALSE(panelIris->IsHolding());

    // Without a panel key as requester the command is dropped before any search.
    panelIris->ExecuteCommand(nullptr, "Find & Set Absolute\xC2\xB0" "5", 0);  // no key
    g_SelectedTarget = nullptr;
    // The key is there, but with no target selected the search has nowhere to start.
    panelIris->ExecuteCommand(&key, "Find & Set Absolute\xC2\xB0" "5", 0);  // no target
    EXPECT_TRUE(m_Connector.Take().empty());
    SetGadgetPanelServices(previous);
}

}  // namespace gadget_parameter_requests_test
