/*
 * Drives a panel link against a simulated device and reads back the render messages it received as
 * flat lists of tagged elements, where an element's parent is an index into the same list. A test
 * typically changes the panel model, a signal or the context, waits for the next render and checks
 * the key or item nodes in it. Differences between passes matter: a normal pass carries what
 * changed, so a test that needs a whole key calls ForceFullRender first. Two tests look beyond
 * renders, one at the raw bytes of a download and one at the lock text formatter.
 */
#include "panels/link/panel_link.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <map>

#include "comm/express.h"
#include "core/shared_resource.h"
#include "core/test_support.h"
#include "model/layer.h"
#include "panels/button_bitmap.h"
#include "panels/lcd_picture_services.h"
#include "model/signal.h"
#include "panels/link/panel_link_tags.h"
#include "panels/link/panel_link_test_support.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/page_item.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_runtime_seam.h"
#include "panels/model/panel_test_support.h"
#include "panels/runtime/panel_runtime_services.h"
#include "panels/runtime/panel_runtime_test_support.h"
#include "model/node.h"
#include "model/signal_lock.h"
#include "model/signal_port_seam.h"
#include "model/view_information.h"
#include "modules/priority_stack.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"
#include "timing/count_timer.h"

namespace panel_link_render_test {

using panel_link_test::SimulatedPanel;
using panel_link_test::ScopedResourceFolder;
using panel_link_test::SRender;
using Link = CSerial_S101_Slave_tqzPanel;
using s101_test::Bytes;

/// A panel "Desk" (number 1) of target keys for "Out 1" and "Out 2" (slots 0, 1), a TAKE key
/// (2) and a general key (3), six slots, in a configuration with a layer of four sources and
/// targets.
class PanelRenderTest : public panel_link_test::PanelLinkFixture
{
protected:
    // Slots 4 and 5 are left without keys on purpose: the first test expects them blank, and other
    // tests put the key they examine there. The link is not started here, so a test can still
    // change the model before the first render.
    void SetUp() override
    {
        PanelLinkFixture::SetUp();
        // The layer has to exist before the keys are set, because the target keys attach to
        // entries of m_Targets.
        MakeLayer(4);
        m_Panel = MakePanel(1, "Desk", 6);
        SetKey(0, eeKey_Target, m_Targets[0]);
        SetKey(1, eeKey_Target, m_Targets[1]);
        SetKey(2, eeKey_Take);
        SetKey(3, eeKey_Generic);
    }
    // Hides the base class's SetKey and supplies m_Panel, so tests name just the slot. Calling it
    // for a slot that SetUp already filled gives that slot another function, as the scope data
    // test does with slot 3.
    CPanel_Button* SetKey(int32_t slot, int32_t function, CMatrix_Component* attachment = nullptr)
    {
        return PanelLinkFixture::SetKey(m_Panel, slot, function, attachment);
    }
    Link* Start() { return StartLink(); }
    /// Presses and releases the slot's key on the panel; true once the render it caused came.
    bool Tap(uint8_t slot)
    {
        // The count is taken before the press so that a render arriving at any moment after it is
        // seen as new.
        size_t seen = m_Device.RenderCount();
        m_Device.Press(slot);
        m_Device.Release(slot);
        const bool got = NextRender(seen);
        // Keeps running after the first render, so that what the release causes has also arrived
        // before the caller looks at the messages.
        Run(200, &m_Device.Device());
        return got;
    }
    /// A working pass (the context's change count moved); true once its render came.
    bool WorkingPass()
    {
        size_t seen = m_Device.RenderCount();
        // Moving the change count starts a pass without altering any signal or key, so whatever
        // the render contains comes from changes the test made before.
        m_Panel->GetContext()->BumpChangeCount();
        const bool got = NextRender(seen);
        Run(100, &m_Device.Device());
        return got;
    }
    /// The last render message that holds the panel node.
    SRender LastPanelRender() const
    {
        // Renders() is held in a local copy, and the result is returned by value, so a caller may
        // keep a render while later ones arrive.
        const std::vector<SRender> renders = m_Device.Renders();
        // Searches from the newest message backwards, because the newest may hold something other
        // than the panel node, such as the timer nodes that follow a pass.
        for (auto it = renders.rbegin(); it != renders.rend(); ++it)
            if (it->Find(0x1000))
                return *it;
        // ADD_FAILURE records the failure without leaving the function; the fatal ASSERT macros
        // cannot be used in a function that returns a value. The empty render then makes the
        // caller's own lookups fail.
        ADD_FAILURE() << "no panel render";
        return {};
    }

    // Variations of the key itself, as opposed to the scope's state. CheckClasses applies one per
    // case and undoes it with the next, since it sets picture, selector and rectangle every time.
    enum EKeySetUp
    {
        // No picture of its own, selector -1 and a slot 40 pixels high.
        eeKeyPlain,
        eeKeyPicture,      // the key has a picture of its own
        eeKeyOrigin,       // selector 1
        eeKeyTextDisplay,  // a slot 30 pixels high
    };
    /// A key function on slot 4 in a given state of scope 0 and the class it shows.
    struct SClassCase
    {
        // Appears in failure messages, which is how a failing row of the table is found.
        const char* name;
        int32_t function;
        CMatrix_Component* attached;
        CmSignal* target;             // selected in scope 0 (none: no target)
        // Runs after the target has been selected and the common state cleared, so it can build on
        // both.
        std::function<void()> setUp;  // the scope's and the signals' state
        // Compared as a whole. An empty string still requires the class element to be present,
        // with empty text.
        const char* cls;
        EKeySetUp keySetUp = eeKeyPlain;
        const char* label = nullptr;  // checked when given
        // Checked when given: the colours sent (normal text, normal background, active text,
        // active background) and the component of the key picture.
        const std::array<uint32_t, 4>* colours = nullptr;
        // Compared by its resource number, which is what element 0x210E carries, not by its
        // pixels.
        const CMatrix_Component* picture = nullptr;
    };
    /// Each case in full on slot 4 (the key set first: a change of the panel model refreshes the
    /// context; then the state); `reset` clears the state a case may leave.
    void CheckClasses(Link* link, const std::vector<SClassCase>& cases, const std::function<void()>& reset = {})
    {
        CPanel_Context* context = m_Panel->GetContext();
        CPanel_Scope* scope = context->GetScope(0);
        // One key object serves all the cases, so whatever a case leaves on it must be overwritten
        // by the next case or by `reset`.
        CPanel_Button* key = SetKey(4, eeKey_Generic);
        for (const SClassCase& c : cases)
        {
            // The function goes first because changing it resets the key's colours; colours a case
            // wants are therefore set later, in its setUp.
            key->SetFunction(c.function);
            key->SetAttachedComponent(c.attached);
            // Passing null in the other set-ups removes the picture a previous case may have given
            // the key.
            key->SetOwnPicture(1, c.keySetUp == eeKeyPicture ? CAsset_LcdButtonBitmap::Create(&Root().GetCommissioner(), 1)
                                                              : nullptr);
            key->SetSelector(c.keySetUp == eeKeyOrigin ? 1 : -1);
            // The rectangle is left, top, right, bottom: from 40 to 80 is the normal height of 40,
            // from 40 to 70 the 30 pixels of a text display.
            m_Panel->GetItem(4)->SetRect(SPanelRect{216, 40, 256, c.keySetUp == eeKeyTextDisplay ? 70 : 80});
            // Lets the link take in the model change before the scope's state is built. That
            // change refreshes the context, so state set earlier could be lost.
            ASSERT_TRUE(WorkingPass()) << c.name;

            // Common starting point of a case: not connecting, no targets collected, no
            // multi-selection, and the first target fed by nothing. A case states in setUp just
            // what differs from this.
            scope->m_bConnectTargets = false;
            scope->ClearTargets();
            scope->ClearMulti();
            Connect(m_Targets[0], nullptr);
            if (reset)
                reset();
            // The selection is made explicitly in both directions, since the previous case may
            // have left a target selected.
            if (c.target)
                context->AdoptPanelTarget(c.target);
            else
                context->ClearTarget(scope);
            if (c.setUp)
                c.setUp();
            link->ForceFullRender();  // the key in full, whatever the last pass sent
            ASSERT_TRUE(WorkingPass()) << c.name;
            // The asserts from here on return from this helper at the first missing element, so
            // later lookups can rely on the node. The EXPECT checks let the remaining cases run.
            const SRender render = LastPanelRender();
            const panel_link_test::SElement* node = render.KeyNode(4);
            ASSERT_NE(node, nullptr) << c.name;
            ASSERT_NE(render.Find(0x2115, node), nullptr) << c.name;
            EXPECT_EQ(render.Find(0x2115, node)->Text(), c.cls) << c.name;
            // A null label means the case makes no statement about the label, which is different
            // from expecting an empty one.
            if (c.label)
            {
                ASSERT_NE(render.Find(0x2103, node), nullptr) << c.name;
                EXPECT_EQ(render.Find(0x2103, node)->Text(), c.label) << c.name;
            }
            if (c.colours)
            {
                std::array<uint32_t, 4> sent{};
                for (size_t i = 0; i < sent.size(); ++i)
                {
                    // The four colours have consecutive tags in the order of the array: i = 0
                    // reads 0x2111, the normal text, and i = 3 reads 0x2114, the active
                    // background.
                    const panel_link_test::SElement* colour = render.Find(static_cast<uint16_t>(0x2111 + i), node);
                    ASSERT_NE(colour, nullptr) << c.name;
                    sent[i] = static_cast<uint32_t>(colour->Number());
                }
                EXPECT_EQ(sent, *c.colours) << c.name;
            }
            if (c.picture)
            {
                ASSERT_NE(render.Find(0x210E, node), nullptr) << c.name;
                // The number is widened to 64 bits unsigned so that both sides of the comparison
                // have the type of GetValue().
                EXPECT_EQ(static_cast<uint64_t>(render.Find(0x210E, node)->Number()), c.picture->GetRsn().GetValue())
                    << c.name;
            }
        }
        // Takes the state back once more after the last case. Detaching the component matters
        // because many cases attach locals of the calling test, which are destroyed when that test
        // returns, while the key lives on in the panel.
        scope->m_bConnectTargets = false;
        scope->ClearMulti();
        key->SetAttachedComponent(nullptr);
        if (reset)
            reset();
    }

    // Set in SetUp and used by the helpers above, so none of them may be called before it.
    CPanel* m_Panel = nullptr;
};

// The first render is the reference for all later ones: a key with a function arrives with its
// complete set of elements, and from then on silence is the correct answer to no change.
TEST_F(PanelRenderTest, TheFirstPassSendsEveryKeyInFullAndAnUnchangedPassSendsNothing)
{
    Link* link = Start();
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(link->GetLinkState(), Link::eeLinkRunning);
    ASSERT_GE(m_Device.RenderCount(), 2u);
    const SRender full = LastPanelRender();
    for (int32_t slot = 0; slot < 4; ++slot)
    {
        const panel_link_test::SElement* key = full.KeyNode(slot);
        ASSERT_NE(key, nullptr) << slot;
        const std::vector<uint16_t> tags = full.ChildTags(*key);
        // Checks that the sixteen tags are present for the four keys, without fixing their order
        // or forbidding others. The exact list is left to the test of a changed key, where it is
        // the point.
        for (uint16_t tag : {0x2102, 0x1034, 0x2101, 0x2012, 0x210D, 0x210E, 0x210F, 0x2103, 0x2115, 0x219D, 0x2111,
                             0x2112, 0x2113, 0x2114, 0x2110, 0x2156})
            EXPECT_NE(std::find(tags.begin(), tags.end(), tag), tags.end()) << slot << " lacks " << std::hex << tag;
    }
    // TAKE is used for the class check because its expected value does not depend on any
    // connection: nothing has been selected yet, so there is no target to act on.
    const panel_link_test::SElement* take = full.KeyNode(2);
    const panel_link_test::SElement* cls = full.Find(0x2115, take);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->Text(), "dim") << "TAKE without a target";
    ASSERT_NE(full.Find(0x1002), nullptr) << "the keys stand in their scope's node";
    // An element's parent is the index of another element in the same render, so this shows direct
    // nesting and not just that both nodes occur.
    EXPECT_EQ(full.KeyNode(2)->parent, static_cast<int>(full.Find(0x1002)->index));
    ASSERT_NE(full.KeyNode(4), nullptr) << "a slot without key is sent blank";
    // A blank slot carries a single child, 0x2102, where a real key has at least sixteen.
    EXPECT_EQ(full.ChildTags(*full.KeyNode(4)), std::vector<uint16_t>{0x2102});

    // Counted just before the idle run, so messages of the start are not held against it.
    const size_t count = m_Device.RenderCount();
    Run(500, &m_Device.Device());
    EXPECT_EQ(m_Device.RenderCount(), count) << "an unchanged pass sends nothing";
}

// Slot 0 is a target key, so tapping it selects "Out 1" and its class changes while label, colours
// and picture stay the same.
TEST_F(PanelRenderTest, APressSendsOnlyTheKeysItChangedAndAClassChangeOnlyTheClass)
{
    Link* link = Start();
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(Tap(0));
    const std::vector<SRender> renders = m_Device.Renders();
    const SRender* changed = nullptr;
    // The loop keeps the last render that holds slot 0. The full first render holds it too, so
    // without a new message the tag list below would be the long one and the check would fail.
    for (const SRender& render : renders)
        if (render.KeyNode(0))
            changed = &render;
    ASSERT_NE(changed, nullptr);
    const panel_link_test::SElement* key = changed->KeyNode(0);
    // An exact comparison, order included: of the sixteen elements of a full key, five remain for
    // a class change. Colours, label and picture references are absent.
    EXPECT_EQ(changed->ChildTags(*key), (std::vector<uint16_t>{0x2102, 0x1034, 0x2101, 0x2115, 0x219D}));
    EXPECT_EQ(changed->Find(0x2115, key)->Text(), "selected");
    EXPECT_EQ(changed->KeyNode(1), nullptr) << "an unchanged key is not sent";
    EXPECT_EQ(changed->KeyNode(3), nullptr);
    EXPECT_EQ(changed->KeyNode(4), nullptr) << "a blank slot is sent once";
}

// A text layout is defined once per panel and then referred to by number. Three keys need two
// layouts here, which covers a first definition, a second one and a reuse within the same render.
TEST_F(PanelRenderTest, TextLayoutsAreAnnouncedOnceAndAgainAfterThePanelLostItsState)
{
    m_Panel->SetSoftPanelRendersLabels(true);
    m_Panel->GetItem(0)->GetOrCreateKey(0)->SetSelector(1);  // the lock display
    m_Panel->GetItem(1)->GetOrCreateKey(0)->SetSelector(1);
    // Slot 4 gets an unlocked target with the same selector as slot 1, so it needs the same layout
    // and is the key that should refer back to it.
    SetKey(4, eeKey_Target, m_Targets[2])->SetSelector(1);
    // Locked before the link starts, so the first render already needs the layout for a locked
    // target. The panel itself is the holder, which is where "Desk" in the text below comes from.
    ASSERT_TRUE(m_Targets[0]->Lock(1, m_Panel, false, false, false));
    ASSERT_TRUE(m_Targets[0]->IsLocked());
    Link* link = Start();
    ASSERT_NE(link, nullptr);
    const SRender full = LastPanelRender();
    // Returns the layout a slot's node defines as its number and markup, or -1 and an empty string
    // where the node carries no definition.
    const auto layoutOf = [&](int32_t slot) -> std::pair<int64_t, std::string> {
        const panel_link_test::SElement* definition = full.Find(0x21A5, full.KeyNode(slot));
        if (!definition)
            return {-1, ""};
        const panel_link_test::SElement* markup = full.Find(0x21A7, definition);
        // The number is in the low 32 bits of the node value; the mask drops whatever the upper
        // half holds.
        return {static_cast<int64_t>(definition->NodeValue() & 0xFFFFFFFF), markup ? markup->Text() : ""};
    };
    // Numbers follow the order of first use over the slots: slot 0 defines 1, slot 1 defines 2,
    // and slot 4 defines nothing and refers to 2 through 0x21A6.
    EXPECT_EQ(layoutOf(0).first, 1) << "\"ST-L\" first, for the locked target";
    EXPECT_NE(layoutOf(0).second.find("invert=\"true\""), std::string::npos);
    EXPECT_EQ(layoutOf(1).first, 2) << "then \"ST\"";
    EXPECT_NE(layoutOf(1).second.find("\u25BC"), std::string::npos);
    EXPECT_EQ(layoutOf(4).first, -1) << "a layout already announced is only referred to";
    ASSERT_NE(full.Find(0x21A6, full.KeyNode(4)), nullptr);
    EXPECT_EQ(full.Find(0x21A6, full.KeyNode(4))->Number(), 2);
    const panel_link_test::SElement* text = full.Find(0x21A8, full.KeyNode(0));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Text(), "\nOut 1\nL: Desk") << "no origin source; the target; the lock holder";

    // The panel restarts (online again): it has no layouts, so they are announced again.
    link->OnOnline();
    // Counted after the restart is reported, so the render awaited next is one the link sent in
    // answer to it.
    size_t seen = m_Device.RenderCount();
    ASSERT_TRUE(NextRender(seen));
    const SRender again = LastPanelRender();
    // Slot 0 did not change in between, so a definition in its node can come just from the link
    // having forgotten what it announced.
    EXPECT_NE(again.Find(0x21A5, again.KeyNode(0)), nullptr);
}

// Timer data travels in nodes of its own, apart from the key: the key node has the class, the
// timer node the display format and the times. The key's parameter chooses the format.
TEST_F(PanelRenderTest, TimerKeysGoOutAfterEveryWorkingPassWithTheirFormat)
{
    auto* timer = new CTimer(&Root().GetCommissioner());
    timer->AddToTimerList();  // the root deletes it (and with it its registration with the hub)
    timer->SetName("Show");
    CPanel_Button* key = SetKey(5, eeKey_Timer, timer);
    // 0x210 combines two parts: 0x200 selects the format "SSS", and the bit 0x10 adds element
    // 0x2153, expected below with the value -10.
    key->SetParameter(0x210);
    ASSERT_NE(Start(), nullptr);
    const std::vector<SRender> renders = m_Device.Renders();
    const SRender* message = nullptr;
    // Looks for the message that holds both timer nodes and keeps the last one, since the panel
    // render and the timers may come in different messages.
    for (const SRender& render : renders)
        if (render.Find(0x201B) && render.Find(0x201C))
            message = &render;
    ASSERT_NE(message, nullptr);
    const panel_link_test::SElement* node = message->Find(0x201C);
    // The node is identified by the timer's number and not by the slot of the key that shows it.
    EXPECT_EQ(node->NodeValue(), timer->GetRsn().GetValue());
    ASSERT_NE(message->Find(0x2118, node), nullptr);
    EXPECT_EQ(message->Find(0x2118, node)->Text(), "SSS");
    ASSERT_NE(message->Find(0x2153, node), nullptr);
    EXPECT_EQ(message->Find(0x2153, node)->Number(), -10);
    // The element is sent even for a stopped timer, with an empty payload.
    EXPECT_TRUE(message->Find(0x2150, node)->payload.empty()) << "not running";
    const SRender panelRender = LastPanelRender();
    const panel_link_test::SElement* cls = panelRender.Find(0x2115, panelRender.KeyNode(5));
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->Text(), "") << "a stopped timer";

    // 0x100 and 0x200 each select a short format, while neither or both give the full "HHMMSS".
    // None of the four values has the bit 0x10, so element 0x2153 must be missing from each
    // message, unlike in the first part of the test.
    const struct
    {
        uint64_t parameter;
        const char* format;
    } formats[] = {{0x100, "MMSS"}, {0x200, "SSS"}, {0x000, "HHMMSS"}, {0x300, "HHMMSS"}};
    for (const auto& c : formats)
    {
        key->SetParameter(c.parameter);
        ASSERT_TRUE(WorkingPass());
        const std::vector<SRender> now = m_Device.Renders();
        // The timers follow the working pass, so the newest message is the one to read;
        // LastPanelRender would look for a panel node instead.
        const SRender& last = now.back();
        ASSERT_NE(last.Find(0x2118), nullptr);
        EXPECT_EQ(last.Find(0x2118)->Text(), c.format) << std::hex << c.parameter;
        EXPECT_EQ(last.Find(0x2153) != nullptr, (c.parameter & 0x10) != 0);
    }
}

// Walks the keys that depend on the scope: which target is selected, whether targets are being
// connected, and what feeds them. The expected class comes from that combination and not from the
// key alone.
TEST_F(PanelRenderTest, TheSelectionKeysShowTheScopesStateByTheirClass)
{
    Link* link = Start();
    ASSERT_NE(link, nullptr);
    CPanel_Context* context = m_Panel->GetContext();
    CPanel_Scope* scope = context->GetScope(0);
    ASSERT_NE(scope, nullptr);
    // Just the first target gets a disconnect source. The blind source cases rely on the contrast:
    // with m_Targets[0] selected the key is usable, with m_Targets[2] it is dimmed even though it
    // has a picture.
    m_Targets[0]->SetDisconnectSource(m_Sources[3]);
    // Each row starts from the cleared state made by CheckClasses, so the first target is unfed
    // unless the row connects it. The lambdas capture locals of this test by reference, which
    // holds because the table is used before the test returns.
    const std::vector<SClassCase> cases = {
        {"blind source without a target", eeKey_BlindSource, nullptr, nullptr, {}, "dim"},
        {"blind source with the target's disconnect source and a picture", eeKey_BlindSource, nullptr, m_Targets[0],
         {}, "", eeKeyPicture},
        {"blind source, the target has none", eeKey_BlindSource, nullptr, m_Targets[2], {}, "dim", eeKeyPicture},
        {"preview without a target", eeKey_Preview, m_Sources[0], nullptr, {}, "dim"},
        {"preview of the source the target shows", eeKey_Preview, m_Sources[0], m_Targets[0],
         [&] { Connect(m_Targets[0], m_Sources[0]); }, "active"},
        {"preview of another source", eeKey_Preview, m_Sources[1], m_Targets[0],
         [&] { Connect(m_Targets[0], m_Sources[0]); }, ""},
        {"connect targets while not connecting", eeKey_ConnectTargets, nullptr, m_Targets[0], {}, "dim"},
        {"connect targets while connecting", eeKey_ConnectTargets, nullptr, m_Targets[0],
         [&] { scope->m_bConnectTargets = true; }, "blink"},
        {"connect targets of another target", eeKey_ConnectTargets, m_Targets[1], m_Targets[0],
         [&] { scope->m_bConnectTargets = true; }, "dim"},
        {"lock target without a target", eeKey_LockTarget, nullptr, nullptr, {}, "dim"},
        {"lock target of a switchable target", eeKey_LockTarget, nullptr, m_Targets[0], {}, ""},
        {"a target among several selected", eeKey_Target, m_Targets[1], m_Targets[0],
         [&] {
             // Multi-selection is switched on before the targets are added. The key examined is
             // that of the second target, while the first remains the selected one, so the class
             // shows membership and not selection.
             scope->SetMulti(true);
             scope->AddTarget(m_Targets[0]);
             scope->AddTarget(m_Targets[1]);
         },
         "+multi"},
        {"a target that cannot be connected while connecting", eeKey_Target, m_Targets[1], m_Targets[0],
         [&] { scope->m_bConnectTargets = true; }, "+dim"},
        {"source of a target fed by nothing", eeKey_SourceOfTarget, m_Targets[0], nullptr, {}, ""},
        {"source of the selected target fed by nothing", eeKey_SourceOfTarget, m_Targets[0], m_Targets[0], {},
         "+selected"},
        {"source of a fed target: as its source's key", eeKey_SourceOfTarget, m_Targets[0], nullptr,
         [&] { Connect(m_Targets[0], m_Sources[0]); }, "dim"},
        {"source of target without signal", eeKey_SourceOfTarget, nullptr, m_Targets[0], {}, "dim"},
        {"origin of the selected target, fed by nothing", eeKey_SourceOfTarget, nullptr, m_Targets[0], {}, "hide",
         eeKeyOrigin},
        {"target display without signal or target", eeKey_DisplayTarget, nullptr, nullptr, {}, "dim"},
        {"a text target display of a target fed by nothing", eeKey_DisplayTarget, m_Targets[0], nullptr, {}, "dim",
         eeKeyTextDisplay},
        {"a text target display shows the source's label", eeKey_DisplayTarget, m_Targets[0], nullptr,
         [&] { Connect(m_Targets[0], m_Sources[0]); }, "", eeKeyTextDisplay, "In 1"},
    };
    CheckClasses(link, cases);
}

/// A talk port that shows a talking key in red on white and a quiet one in green on black.
class CTalkColourPort : public CMatrix_Component, public ITalkPort
{
public:
    explicit CTalkColourPort(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}
    // Both talk calls do nothing: what is tested is the colours the link asks for, not any audio
    // switching.
    void BeginTalk(CMatrix_Component*, CMatrix_Component*) override {}
    void EndTalk(CMatrix_Component*, CMatrix_Component*) override {}
    CmSignal* GetPortSignal() const override { return nullptr; }
    // The low byte is red: 0x000000FF is the red text and 0x0000FF00 the green. All four values
    // differ from the key's own colours in the test, so the source of a colour seen there is
    // unmistakable.
    void ChooseTalkColours(CMatrix_Component*, bool talking, uint32_t& text, uint32_t& background) const override
    {
        text = talking ? 0x000000FFu : 0x0000FF00u;
        background = talking ? 0x00FFFFFFu : 0u;
    }
};

// Here the class follows the attached component: a GPI's level, a crosspoint, a stored connect, a
// storage, a request queue or a priority stack. The last group also checks the colours and the
// picture that are sent.
TEST_F(PanelRenderTest, TheControlKeysShowTheStateOfWhatTheyAreAttachedTo)
{
    Link* link = Start();
    ASSERT_NE(link, nullptr);
    CPanel_Context* context = m_Panel->GetContext();
    CPanel_Scope* scope = context->GetScope(0);
    CCommissioner* commissioner = &Root().GetCommissioner();
    // These and the other components declared below are locals attached to a key of a longer-lived
    // panel, so CheckClasses detaches the last of them before this test returns.
    panel_runtime_test::CFakeGpi gpi(commissioner, "Tally"), gpo(commissioner, "Red light");
    // The crosspoint of the second target and second source. It counts as on when that source
    // feeds that target, which the matching row arranges with Connect.
    CmNode* node = Root().FindOrCreateNode(m_Targets[1], m_Sources[1]);
    // Two stored connects that share a source and a target. The second also wants m_Targets[3], so
    // connecting just m_Targets[2] makes the first one complete and the second one partial, which
    // is shown as not active.
    CmSignal_Connect complete(commissioner, CmSignal_Connect::kKindConnect);
    complete.AddSource(m_Sources[2]);
    complete.AddTarget(m_Targets[2]);
    CmSignal_Connect incomplete(commissioner, CmSignal_Connect::kKindConnect);
    incomplete.AddSource(m_Sources[2]);
    incomplete.AddTarget(m_Targets[2]);
    incomplete.AddTarget(m_Targets[3]);
    CTimer other(commissioner);
    CMatrix_StorageBin bin(commissioner);
    // A crosspoint on the first target, whose request queue the queue rows fill; whether
    // m_Sources[1] is on air or waiting there decides the class.
    CmNode* queued = Root().FindOrCreateNode(m_Targets[0], m_Sources[1]);
    CPanel_Button* key = m_Panel->GetItem(4)->GetOrCreateKey(0);
    // Four different values, so a swapped text and background or normal and active colour would
    // show in the comparison.
    const auto ownColours = [&] {
        key->SetColours(0x00101010, 0x00202020);
        key->SetActiveColours(0x00303030, 0x00404040);
    };
    ownColours();
    // Read back from the key after setting, so both later comparisons are made with what the key
    // actually holds.
    const std::array<uint32_t, 4> own{key->GetNormalText(), key->GetNormalBackground(), key->GetActiveText(),
                                      key->GetActiveBackground()};
    // Visual priority stacks: none with an entry, one whose entry's pairs are equal, one whose
    // pairs differ, one whose current picture entry has a picture. Each has only its default
    // (bottom) entry, which is current once the stack has evaluated.
    CModule_PriorityStack empty(commissioner), steady(commissioner), blinking(commissioner), pictured(commissioner);
    // Builds an entry with two colour pairs and hands it to the stack as a colour entry; each pair
    // is given as {text, background} for the first and is used the other way round for the second,
    // see the expected arrays below.
    const auto colourEntry = [&](CModule_PriorityStack& stack, ColorPair first, ColorPair second) {
        auto* entry = new CModule_PriorityStackEntry(commissioner);
        ColorSet set;
        set.Pair1() = first;
        set.Pair2() = second;
        entry->SetColors(set);
        stack.AddColourEntry(entry);
    };
    // With equal pairs there is nothing to alternate between, so the class stays empty; with
    // different pairs the key is expected to blink.
    colourEntry(steady, {0x00112233, 0x00445566}, {0x00112233, 0x00445566});
    colourEntry(blinking, {0x00A00000, 0x0000A000}, {0x000000A0, 0x00A0A0A0});
    CAsset_ButtonBitmap* stackPicture = CAsset_LcdButtonBitmap::Create(commissioner, 1);
    {
        auto* entry = new CModule_PriorityStackEntry(commissioner);
        entry->SetPicture(stackPicture);
        pictured.AddPictureEntry(entry);
    }
    // Evaluating makes the default entry current, without which the stack would have nothing to
    // show. The colours are set again because CheckClasses has just changed the key's function.
    const auto stackCase = [&](CModule_PriorityStack& stack) {
        ownColours();
        stack.Evaluate();
    };
    // Normal text and background are the first pair as it stands; active text and background are
    // the second pair exchanged. For the blinking stack the second pair {0x000000A0, 0x00A0A0A0}
    // thus gives active text 0x00A0A0A0 and active background 0x000000A0.
    const std::array<uint32_t, 4> steadyColours{0x00112233, 0x00445566, 0x00445566, 0x00112233};
    const std::array<uint32_t, 4> blinkingColours{0x00A00000, 0x0000A000, 0x00A0A0A0, 0x000000A0};
    // Puts the scope into the state where a GPO waits for its inputs to be chosen. The function
    // and parameter tell which key started it, and a key of the same kind compares itself with
    // them.
    const auto pendingGpo = [&](int32_t function, int32_t parameter) {
        scope->m_pPendingGpi = &gpo;
        scope->m_nPendingFunction = function;
        scope->m_nPendingParameter = parameter;
    };
    // Undoes what the rows below may leave. CheckClasses itself disconnects the first target, so
    // here that target needs just its queue emptied, while the other three are disconnected.
    const auto reset = [&] {
        gpi.level = false;
        gpo.level = false;
        scope->m_pPendingGpi = nullptr;
        scope->m_nPendingFunction = 0;
        scope->m_bTargetsOfSource = false;
        Connect(m_Targets[1], nullptr);
        Connect(m_Targets[2], nullptr);
        Connect(m_Targets[3], nullptr);
        m_Targets[0]->FlushRequestQueue();
        // This runs after CheckClasses has applied the row's key set-up, so it overwrites the
        // selector too. A row in this table that needs a selector or parameter therefore sets it
        // in its own setUp.
        key->SetParameter(0);
        key->SetSelector(-1);
    };
    // The order matters at the end only: the priority stack rows come last, as the check after
    // CheckClasses depends on the colours they set. The other rows stand by themselves.
    const std::vector<SClassCase> cases = {
        {"control without attachment", eeKey_Control, nullptr, nullptr, {}, "dim"},
        {"control of a GPI that is off", eeKey_Control, &gpi, nullptr, {}, ""},
        {"control of a GPI that is on", eeKey_Control, &gpi, nullptr, [&] { gpi.level = true; }, "active"},
        {"control of a GPI while a GPO takes its inputs", eeKey_Control, &gpi, nullptr,
         [&] { pendingGpo(eeKey_AssignGpisToGpo, 0); }, "dim"},
        {"control of a GPI the pending GPO follows", eeKey_Control, &gpi, nullptr,
         [&] {
             // The same pending state as in the row above, but the GPO now has this GPI as an
             // input, which turns "dim" into "active".
             pendingGpo(eeKey_AssignGpisToGpo, 0);
             gpo.AddBinding(&gpi, 0, true);
         },
         "active"},
        {"control of a crosspoint that is off, whose target cannot take its source", eeKey_Control, node, nullptr, {},
         "dim"},
        {"control of a crosspoint that is on", eeKey_Control, node, nullptr,
         [&] { Connect(m_Targets[1], m_Sources[1]); }, "active"},
        {"control of a stored connect that is made", eeKey_Control, &complete, nullptr,
         [&] { Connect(m_Targets[2], m_Sources[2]); }, "active"},
        {"control of a stored connect made in part", eeKey_Control, &incomplete, nullptr,
         [&] { Connect(m_Targets[2], m_Sources[2]); }, ""},
        {"control of another component", eeKey_Control, &other, nullptr, {}, ""},
        {"control of the component the panel controls", eeKey_Control, &other, nullptr,
         [&] { context->SetControlComponent(key, &other, false); }, "active"},
        {"a GPO taking its inputs", eeKey_AssignGpisToGpo, &gpo, nullptr,
         [&] { pendingGpo(eeKey_AssignGpisToGpo, 0); }, "blink"},
        {"a GPO that is on", eeKey_AssignGpisToGpo, &gpo, nullptr, [&] { gpo.level = true; }, "active"},
        {"a GPI assigned to crosspoints, of the pending parameter", eeKey_AssignGpiToNode, &gpo, nullptr,
         [&] {
             // The pending parameter and the key's selector are both 2, so this key is the one
             // that waits and blinks. In the next row the parameter is 3 and the selector -1, so
             // the key stays plain.
             pendingGpo(eeKey_AssignGpiToNode, 2);
             key->SetSelector(2);
         },
         "blink"},
        {"a GPI assigned to crosspoints, of another parameter", eeKey_AssignGpiToNode, &gpo, nullptr,
         [&] { pendingGpo(eeKey_AssignGpiToNode, 3); }, ""},
        {"targets of a source while choosing them", eeKey_MultiTargetFromSource, nullptr, nullptr,
         [&] { scope->m_bTargetsOfSource = true; }, "active"},
        {"a storage key without storage", eeKey_StorageGroups, nullptr, nullptr, {}, "hide"},
        {"a storage key of an empty storage", eeKey_StorageGroups, &bin, nullptr, {}, "dim"},
        {"queue mode 0x800: neither on air nor queued", eeKey_QueueControl, queued, nullptr,
         [&] {
             // The first source is on air and the key's source is neither on air nor queued, which
             // is the state this mode marks as active.
             key->SetParameter(0x800);
             Connect(m_Targets[0], m_Sources[0]);
         },
         "active"},
        {"queue mode 0x800: queued", eeKey_QueueControl, queued, nullptr,
         [&] {
             // In the same mode a waiting request takes the mark away; mode 0x400 below gives the
             // opposite answer for the same queue.
             key->SetParameter(0x800);
             m_Targets[0]->EnqueueRequest(m_Sources[1]);
         },
         ""},
        {"queue mode 0x400: queued", eeKey_QueueControl, queued, nullptr,
         [&] {
             key->SetParameter(0x400);
             m_Targets[0]->EnqueueRequest(m_Sources[1]);
         },
         "active"},
        {"queue: the source on air", eeKey_QueueControl, queued, nullptr,
         [&] { Connect(m_Targets[0], m_Sources[1]); }, "active"},
        {"queue: the source on air while requests wait", eeKey_QueueControl, queued, nullptr,
         [&] {
             // The key's own source is on air and a different one waits: "active" comes from the
             // first fact, "blink" from the second.
             Connect(m_Targets[0], m_Sources[1]);
             m_Targets[0]->EnqueueRequest(m_Sources[2]);
         },
         "active+blink"},
        {"queue: a queued source", eeKey_QueueControl, queued, nullptr,
         [&] {
             // The roles are exchanged: another source is on air and the key's source waits, so
             // "blink" appears without "active".
             Connect(m_Targets[0], m_Sources[0]);
             m_Targets[0]->EnqueueRequest(m_Sources[1]);
         },
         "+blink"},
        // Last, so that the key still has its own colours afterwards (a function change resets
        // them): the pass must not write an entry's colours into the key.
        {"control of a priority stack without a current entry", eeKey_Control, &empty, nullptr,
         [&] { stackCase(empty); }, "", eeKeyPlain, nullptr, &own},
        {"control of a priority stack whose picture entry has a picture", eeKey_Control, &pictured, nullptr,
         [&] { stackCase(pictured); }, "", eeKeyPlain, nullptr, &own, stackPicture},
        {"control of a priority stack whose entry's pairs are equal", eeKey_Control, &steady, nullptr,
         [&] { stackCase(steady); }, "", eeKeyPlain, nullptr, &steadyColours},
        {"control of a priority stack whose entry's pairs differ", eeKey_Control, &blinking, nullptr,
         [&] { stackCase(blinking); }, "+blink", eeKeyPlain, nullptr, &blinkingColours},
    };
    CheckClasses(link, cases, reset);
    // The stack rows sent other colours than these. Finding the key unchanged shows that they were
    // put into the message and not stored in the key.
    EXPECT_EQ((std::array<uint32_t, 4>{key->GetNormalText(), key->GetNormalBackground(), key->GetActiveText(),
                                       key->GetActiveBackground()}),
              own)
        << "the key keeps its own colours";
}

// The colours of a talk key come from the port of the target in its crosspoint, and they have to
// follow the key in both directions, pressed and released.
TEST_F(PanelRenderTest, APushToTalkKeyShowsThePortsTalkColoursWhileHeld)
{
    CTalkColourPort port(&Root().GetCommissioner());
    // The port hangs on the second target, the same one the crosspoint names; that is the path by
    // which the key finds it.
    m_Targets[1]->SetFirstPort(&port);
    CmNode* node = Root().FindOrCreateNode(m_Targets[1], m_Sources[1]);
    CPanel_Button* key = SetKey(4, eeKey_PushToTalk, node);
    // Colours the port does not use, so a render that showed the key's own colours would be
    // noticed.
    key->SetColours(0x00123456, 0x00654321);
    const uint32_t own = key->GetNormalText();
    Link* link = Start();
    ASSERT_NE(link, nullptr);
    // Gives the text and background colour of slot 4, or -1 for both if either element is missing,
    // a value no colour can have.
    const auto colours = [&](const SRender& render) -> std::pair<int64_t, int64_t> {
        const panel_link_test::SElement* text = render.Find(0x2111, render.KeyNode(4));
        const panel_link_test::SElement* background = render.Find(0x2112, render.KeyNode(4));
        if (!text || !background)
            return {-1, -1};
        return {text->Number(), background->Number()};
    };
    EXPECT_EQ(colours(LastPanelRender()), std::make_pair(int64_t{0x0000FF00}, int64_t{0})) << "quiet";
    size_t seen = m_Device.RenderCount();
    // Press and release are sent separately, unlike in Tap, so the render while the key is held
    // can be examined.
    m_Device.Press(4);
    ASSERT_TRUE(NextRender(seen));
    EXPECT_EQ(colours(LastPanelRender()), std::make_pair(int64_t{0x000000FF}, int64_t{0x00FFFFFF})) << "talking";
    m_Device.Release(4);
    ASSERT_TRUE(NextRender(seen));
    EXPECT_EQ(colours(LastPanelRender()), std::make_pair(int64_t{0x0000FF00}, int64_t{0})) << "quiet again";
    EXPECT_EQ(key->GetNormalText(), own) << "the key keeps its own colours";
    // The port is a local of this test. The key and the target are released from it before it is
    // destroyed, as both outlive it.
    key->SetAttachedComponent(nullptr);
    m_Targets[1]->SetFirstPort(nullptr);
}

// This kind of key sends two texts of its signal in 0x215D and 0x215E in place of the usual label
// 0x2103. The first is the signal's name, the second the label that the key's parameter numbers.
TEST_F(PanelRenderTest, AnInducedLabelKeySendsItsSignalsTextsAndRedrawsWhenTheLabelChanges)
{
    m_Sources[0]->SetLabel(2, "Camera 1");
    CPanel_Button* key = SetKey(4, eeKey_InduceLabelText, m_Sources[0]);
    key->SetParameter(2);                          // the second text: label 2
    // The low ten bits of the flags hold the label number used for the comparison; the rest of the
    // flags is kept.
    key->SetFlags((key->GetFlags() & ~0x3Full) | 2);  // compared by label 2 too
    Link* link = Start();
    ASSERT_NE(link, nullptr);
    // Collects the three texts in a fixed order and writes "-" for a missing element, so that an
    // absent label and an empty one can be told apart.
    const auto texts = [&](const SRender& render) {
        const panel_link_test::SElement* node = render.KeyNode(4);
        std::vector<std::string> found;
        for (uint16_t tag : {0x215D, 0x215E, 0x2103})
            if (const panel_link_test::SElement* e = node ? render.Find(tag, node) : nullptr)
                found.push_back(e->Text());
            else
                found.push_back("-");
        return found;
    };
    EXPECT_EQ(texts(LastPanelRender()), (std::vector<std::string>{"In 1", "Camera 1", "-"}))
        << "the two texts instead of a label";

    // The label changes: the texts again.
    m_Clock.Advance(1000);  // a newer label
    // The label alone changes, not the key. The render that follows shows that the link notices a
    // new text of the attached signal.
    ASSERT_TRUE(m_Sources[0]->SetLabel(2, "Camera 9"));
    ASSERT_TRUE(WorkingPass());
    const SRender changed = LastPanelRender();
    EXPECT_EQ(texts(changed), (std::vector<std::string>{"In 1", "Camera 9", "-"}));

    // An empty label goes as a blank.
    key->SetParameter(3);
    ASSERT_TRUE(WorkingPass());
    // Label 3 was not given to this source, so its text is empty and 0x215E carries one space.
    EXPECT_EQ(texts(LastPanelRender()), (std::vector<std::string>{"In 1", " ", "-"}));
    key->SetAttachedComponent(nullptr);
}

/// The signal services as they were before the test.
struct SRestoreSignalServices
{
    // Copied when the object is created, so it must be declared before the test installs anything
    // else. The destructor restores the copy even when a failed ASSERT leaves the test early.
    CmSignalServices saved = GetSignalServices();
    ~SRestoreSignalServices() { SetSignalServices(saved); }
};

// Several keys of the same function share a list and show one entry each; if there are more
// entries than keys, the last key turns pages. The same three keys are tried with three kinds of
// list, each of four targets.
TEST_F(PanelRenderTest, ScopeDataKeysShowTheirEntriesAndPageWithTheNamedPictures)
{
    // The signals draw their key pictures.
    const SRestoreSignalServices restore;
    // Comes after the guard above has saved the previous services, which would otherwise be lost.
    InstallLcdPictureServices();
    // The configuration's paging pictures.
    std::map<std::string, CMatrix_Component*> named;
    for (const char* name : {".left", ".right", ".empty"})
    {
        // Each name gets an entry with a picture in place 1, filed under the key the entry
        // computes itself. The map `named` keeps the pictures so that their numbers can be
        // compared with what is sent.
        auto* pair = new CAsset_NamedPicture(&Root().GetCommissioner(), name);
        *pair->GetPicturePointer(1) = CAsset_LcdButtonBitmap::Create(&Root().GetCommissioner(), 1);
        Root().GetNamedPictures()[pair->GetKey()] = pair;
        named[name] = pair->GetPicture(1);
    }
    // Slots 3..5 list the targets "In 1" feeds: four targets, three keys.
    m_Panel->SetSoftPanelRendersLabels(true);
    for (int32_t slot = 3; slot < 6; ++slot)
        SetKey(slot, eeKey_TargetOfSource, m_Sources[0]);
    for (CmSignal* target : m_Targets)
        Connect(target, m_Sources[0]);
    CmSignal_State* fed = m_Sources[0]->GetState();
    // Brings the list of fed targets up to date before it is read. Its order is not assumed: the
    // test asks for the first two entries and uses their own names below.
    ASSERT_EQ(fed->UpdateFedTargets(), 4);
    CmSignal* first = fed->GetFedTargetAt(0);
    CmSignal* second = fed->GetFedTargetAt(1);
    // Locked before the start, so the first render must already show the second entry as locked.
    ASSERT_TRUE(second->Lock(1, m_Panel, false, false, false));
    Link* link = Start();
    ASSERT_NE(link, nullptr);
    // Class and label of a slot, with "-" where the element or the whole node is absent.
    const auto shown = [&](const SRender& render, int32_t slot) {
        const panel_link_test::SElement* node = render.KeyNode(slot);
        const panel_link_test::SElement* cls = node ? render.Find(0x2115, node) : nullptr;
        const panel_link_test::SElement* label = node ? render.Find(0x2103, node) : nullptr;
        return std::make_pair(cls ? cls->Text() : "-", label ? label->Text() : "-");
    };
    // The number of the picture a slot refers to, or 0 when no reference was sent.
    const auto picture = [&](const SRender& render, int32_t slot) {
        const panel_link_test::SElement* node = render.KeyNode(slot);
        const panel_link_test::SElement* reference = node ? render.Find(0x210E, node) : nullptr;
        return reference ? static_cast<uint64_t>(reference->Number()) : 0;
    };
    SRender full = LastPanelRender();
    // Four entries on three keys: slots 3 and 4 show the first two, and slot 5 gives up its entry
    // to become the paging key with the ".right" picture and an empty label.
    EXPECT_EQ(shown(full, 3), std::make_pair(std::string(""), first->GetName()));
    EXPECT_EQ(shown(full, 4), std::make_pair(std::string("locked"), second->GetName())) << "a locked target";
    EXPECT_EQ(shown(full, 5), std::make_pair(std::string("#60FFFF00"), std::string(""))) << "the next-page key";
    EXPECT_EQ(picture(full, 5), named[".right"]->GetRsn().GetValue());

    // The target selected shows so.
    m_Panel->GetContext()->AdoptPanelTarget(first);
    ASSERT_TRUE(WorkingPass());
    EXPECT_EQ(shown(LastPanelRender(), 3).first, "selected");

    // Selected targets on multi-target keys: entries first, then the paging key.
    CPanel_Context* context = m_Panel->GetContext();
    CPanel_Scope* scope = context->GetScope(0);
    for (int32_t slot = 3; slot < 6; ++slot)
        m_Panel->GetItem(slot)->GetOrCreateKey(0)->SetFunction(eeKey_MultiTarget);
    // A pass between the change of function and the change of scope, for the same reason as in
    // CheckClasses: the model change refreshes the context.
    ASSERT_TRUE(WorkingPass());
    scope->SetMulti(true);
    for (CmSignal* target : m_Targets)
        scope->AddTarget(target);
    // Slot 5 may keep the same paging picture as before, and an unchanged picture would not be
    // sent again. The full render makes its reference available to the check.
    link->ForceFullRender();
    ASSERT_TRUE(WorkingPass());
    full = LastPanelRender();
    EXPECT_EQ(shown(full, 3), std::make_pair(std::string("active"), std::string("Out 1")));
    EXPECT_EQ(shown(full, 4), std::make_pair(std::string("active"), std::string("Out 2")));
    EXPECT_EQ(picture(full, 5), named[".right"]->GetRsn().GetValue()) << "more targets than keys";
    scope->ClearTargets();
    scope->ClearMulti();

    // Target rotation keys over a view of the four targets "Out 1".."Out 4" in order.
    CMatrix_ViewInformation view(m_Layer, 0, 4);
    for (int i = 0; i < 4; ++i)
        view.SetTarget(i, m_Targets[static_cast<size_t>(i)]);
    for (int32_t slot = 3; slot < 6; ++slot)
    {
        CPanel_Button* key = m_Panel->GetItem(slot)->GetOrCreateKey(0);
        key->SetFunction(eeKey_RotateTargets);
        key->SetAttachedComponent(&view);
    }
    ASSERT_TRUE(WorkingPass());
    // Selected after the pass that followed the change of the keys, so the refresh of the context
    // cannot undo it.
    context->AdoptPanelTarget(m_Targets[1]);
    link->ForceFullRender();
    ASSERT_TRUE(WorkingPass());
    full = LastPanelRender();
    EXPECT_EQ(shown(full, 3).second, "Out 1");
    // Which target was locked depends on the order of the fed list. If it was "Out 2", its class
    // carries both facts, otherwise just the selection.
    EXPECT_EQ(shown(full, 4), std::make_pair(std::string(second == m_Targets[1] ? "selected+locked" : "selected"),
                                             std::string("Out 2")))
        << "the selected target of the view";
    EXPECT_EQ(picture(full, 5), named[".right"]->GetRsn().GetValue());
    // The view is destroyed at the end of this test, while the keys remain in the panel.
    for (int32_t slot = 3; slot < 6; ++slot)
        m_Panel->GetItem(slot)->GetOrCreateKey(0)->SetAttachedComponent(nullptr);
    second->Lock(1, m_Panel, true, false, false);
}

// A display key with no signal attached follows the selected target and draws a picture of its own
// from target and source. Drawing is repeated in each pass, sending should not be.
TEST_F(PanelRenderTest, ASourceDisplayWithoutSignalDrawsTheTargetOverItsSourceOnce)
{
    const SRestoreSignalServices restore;
    InstallLcdPictureServices();
    CPanel_Button* key = SetKey(4, eeKey_DisplaySource);
    Connect(m_Targets[0], m_Sources[0]);
    Link* link = Start();
    ASSERT_NE(link, nullptr);
    // The key has nothing to draw from until a target is selected; the tap selects the one
    // connected above.
    ASSERT_TRUE(Tap(0));  // "Out 1" selected
    // The picture number slot 4 refers to, or -1 when the message does not mention a picture for
    // it.
    const auto sentPicture = [&](const SRender& render) -> int64_t {
        const panel_link_test::SElement* node = render.KeyNode(4);
        const panel_link_test::SElement* reference = node ? render.Find(0x210E, node) : nullptr;
        return reference ? reference->Number() : -1;
    };
    CMatrix_Component* drawn = key->GetGeneratedPicture(1);
    ASSERT_NE(drawn, nullptr) << "the composite picture is the key's generated one";
    // The number is saved now, so that the later comparison does not need the first picture, which
    // the next drawing may replace.
    const auto first = static_cast<int64_t>(drawn->GetRsn().GetValue());
    EXPECT_EQ(sentPicture(LastPanelRender()), first);
    const auto* pixels = dynamic_cast<CAsset_ButtonBitmap*>(drawn);
    ASSERT_NE(pixels, nullptr);
    EXPECT_FALSE(pixels->IsBlank());

    // The same drawing again: the picture stays and is not sent again.
    const size_t before = m_Device.RenderCount();
    // The pass runs, yet the picture object must stay the same and no message from index `before`
    // onwards may refer to a picture for slot 4.
    ASSERT_TRUE(WorkingPass());
    EXPECT_EQ(key->GetGeneratedPicture(1), drawn);
    const std::vector<SRender> since = m_Device.Renders();
    for (size_t i = before; i < since.size(); ++i)
        EXPECT_EQ(sentPicture(since[i]), -1) << "message " << i;

    // Another source: a new drawing, sent.
    Connect(m_Targets[0], m_Sources[1]);
    // Feeding the target from another source changes what is drawn, so a picture with a new number
    // is expected, and this time it is sent.
    ASSERT_TRUE(WorkingPass());
    ASSERT_NE(key->GetGeneratedPicture(1), nullptr);
    const auto redrawn = static_cast<int64_t>(key->GetGeneratedPicture(1)->GetRsn().GetValue());
    EXPECT_NE(redrawn, first);
    EXPECT_EQ(sentPicture(LastPanelRender()), redrawn);
}

/// A page item that describes itself by its name.
class CNamedPageItem : public CPanelPage_Item
{
public:
    CNamedPageItem(CCommissioner* commissioner, std::string name, bool visibleInGroup)
        : CPanelPage_Item(commissioner), m_Name(std::move(name))
    {
        // A default rectangle; the test with sections replaces it, as position decides there which
        // scope an item belongs to.
        SetRect(SPanelRect{40, 300, 200, 360});
        SetVisibleInGroup(visibleInGroup);
    }
    void BuildExpressForContext(CExpressNode* parent, CPanel_Context* context) override
    {
        // Writes the name as a single text element when there is a context, which lets the tests
        // recognise an item in the render by its text.
        if (context)
            parent->AddText(0x211D, m_Name);
    }

private:
    std::string m_Name;
};

/// zlib's CRC-32 of the little-endian words, complemented: the driver's signature.
uint32_t SignatureOf(std::initializer_list<uint32_t> words)
{
    // Spelled out byte by byte so the result does not depend on the machine's byte order:
    // 0x01020304 becomes 04 03 02 01.
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    // zlib inverts the checksum at its end, so the complement gives the value before that last
    // inversion.
    return ~static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// The link decides by a signature over identities and serials whether to send the page items
// again. The test recomputes that signature from the model and compares both it and the effect on
// the messages.
TEST_F(PanelRenderTest, PageItemsAreSentWhenTheShownSetChangesAndSignedByTheirSerials)
{
    CPanel_Page* page = m_Panel->GetPage(0);
    ASSERT_NE(page, nullptr);
    // The two items differ in whether they are visible in the group. Both are sent, but just the
    // grouped one adds its own words to the signature.
    auto* plain = new CNamedPageItem(&Root().GetCommissioner(), "clock", false);
    auto* grouped = new CNamedPageItem(&Root().GetCommissioner(), "meter", true);
    page->AddItem(plain);
    page->AddItem(grouped);
    Link* link = Start();
    ASSERT_NE(link, nullptr);
    const SRender full = LastPanelRender();
    const panel_link_test::SElement* items = full.Find(0x1004);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->parent, static_cast<int>(full.Find(0x1000)->index)) << "under the panel node";
    EXPECT_EQ(items->NodeValue(), page->GetRsn().GetValue()) << "the page scope 0 shows";
    std::vector<std::string> names;
    // Collects the direct children of the items node in the order sent, so the comparison also
    // fixes the order in which the items were added.
    for (const panel_link_test::SElement& e : full.elements)
        if (e.parent == static_cast<int>(items->index))
            names.push_back(e.Text());
    EXPECT_EQ(names, (std::vector<std::string>{"clock", "meter"}));
    // The page's identity and serial, then the grouped item's identity, state serial, serial.
    const auto expected = [&] {
        // Five words in this order; a different order would give a different signature. It is a
        // lambda so that the serials are read afresh each time, as the link may move them while it
        // runs.
        return SignatureOf({page->GetRsn().GetLow(), page->GetChangeCount(), grouped->GetRsn().GetLow(),
                            static_cast<uint32_t>(grouped->GetStateSerial()), grouped->GetChangeCount()});
    };
    EXPECT_EQ(link->GetPageItemsCrc(), expected());
    // The sum takes the three serials and leaves out the two identities that are part of the
    // signature.
    EXPECT_EQ(link->GetPageItemsStampSum(), page->GetChangeCount() + static_cast<uint32_t>(grouped->GetStateSerial()) +
                                                grouped->GetChangeCount());

    // A working pass with the same items sends no page-item node.
    const size_t seen = m_Device.RenderCount() + 1;
    // A tap gives a pass that has something to send, so the missing items node means the items
    // were skipped and not that nothing happened.
    ASSERT_TRUE(Tap(0));
    const std::vector<SRender> renders = m_Device.Renders();
    ASSERT_GT(renders.size(), seen - 1);
    // seen - 1 is the number of messages before the tap and so the index of the first new one.
    for (size_t i = seen - 1; i < renders.size(); ++i)
        EXPECT_EQ(renders[i].Find(0x1004), nullptr) << "message " << i;
    EXPECT_NE(LastPanelRender().KeyNode(0), nullptr) << "the pass did send the pressed key";

    // The grouped item changes: the next working pass sends the items again.
    grouped->IncrementChangeCount();
    // The item's change count is one of the signed words, so raising it changes the signature and
    // the items go out again.
    ASSERT_TRUE(WorkingPass());
    EXPECT_NE(LastPanelRender().Find(0x1004), nullptr);
    EXPECT_EQ(link->GetPageItemsCrc(), expected());
}

// A section is an area of the panel with a scope and page of its own. Whether an item is sent
// depends on the area it lies in and on the page that area shows.
TEST_F(PanelRenderTest, AnItemInsideASectionShowsOnlyWithThePageThatSectionShows)
{
    m_Panel->SetPageCount(2);
    // The section covers the heights 200 to 400. The items placed at 240 to 300 lie inside it, the
    // one at 100 to 160 lies above it.
    m_Panel->GetPage(-1)->AddItem(
        new CPanelTestItem(&Root().GetCommissioner(), eePageItem_VirtualPages, {0, 200, 400, 400}, true));
    const auto grouped = [&](int32_t page, const char* name, const SPanelRect& rect) {
        auto* item = new CNamedPageItem(&Root().GetCommissioner(), name, true);
        item->SetRect(rect);
        m_Panel->GetPage(page)->AddItem(item);
    };
    grouped(0, "main, inside the section", {40, 240, 200, 300});
    grouped(1, "page 2, inside the section", {40, 240, 200, 300});
    grouped(0, "main, outside", {40, 100, 200, 160});
    // The layout is worked out before the link starts; the second scope, checked next, belongs to
    // the section.
    m_Panel->UpdateLayout(false);
    ASSERT_EQ(m_Panel->GetScopeCount(), 2);
    Link* link = Start();
    ASSERT_NE(link, nullptr);
    CPanel_Context* context = m_Panel->GetContext();
    // Gives an empty list when the render has no items node, so a pass that skipped the items
    // would fail the comparison.
    const auto sentNames = [&] {
        const SRender render = LastPanelRender();
        std::vector<std::string> names;
        const panel_link_test::SElement* items = render.Find(0x1004);
        if (items)
            for (const panel_link_test::SElement& e : render.elements)
                if (e.parent == static_cast<int>(items->index))
                    names.push_back(e.Text());
        return names;
    };
    // Both scopes start with the main page, so its two items are sent and the item of the second
    // page is not, although it has the same rectangle as the first.
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"main, inside the section", "main, outside"}))
        << "the section shows the main page";

    // Just the section's scope moves to the second page. The outer scope stays, so "main, outside"
    // must still be sent.
    context->SetScopePage(1, 1);
    ASSERT_TRUE(WorkingPass());
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"page 2, inside the section", "main, outside"}))
        << "an item of the main page inside a section showing another page is not sent";
}

// Follows one number through two channels: the key's node names the resource by it, and the
// download carries it so that the panel can match the data to the key.
TEST_F(PanelRenderTest, AKeysPictureFileNamesItsResourceByTheNumberADownloadCarries)
{
    ScopedResourceFolder folder;
    // Seven bytes with a zero among them, so data treated as a terminated string would be cut
    // short.
    const std::vector<uint8_t> data = {0x89, 'P', 'N', 'G', 0x00, 0x11, 0x22};
    folder.Write("face-a.png", data);
    // The two lines name two files, and the second is the one that becomes a resource. The next
    // key has an empty second line and so tests the case without one.
    m_Panel->GetItem(0)->GetOrCreateKey(0)->SetPictureFiles("normal.bmp\nface-a.png");
    m_Panel->GetItem(1)->GetOrCreateKey(0)->SetPictureFiles("normal.bmp\n");
    const std::shared_ptr<CxSharedResource> resource = CxSharedResource::Get("face-a.png");
    ASSERT_NE(resource, nullptr);
    Link* link = Start();
    ASSERT_NE(link, nullptr);
    const SRender full = LastPanelRender();
    // Looks among the direct children of the slot's node and asks for a node, as the tag alone
    // does not say that the element can have children.
    const auto resourceNode = [&](int32_t slot) -> const panel_link_test::SElement* {
        for (const panel_link_test::SElement& e : full.elements)
            if (e.tag == 0x215C && e.IsNode() && e.parent == static_cast<int>(full.KeyNode(slot)->index))
                return &e;
        return nullptr;
    };
    const panel_link_test::SElement* node = resourceNode(0);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(full.Find(0x2197, node), nullptr);
    EXPECT_EQ(full.Find(0x2197, node)->Number(), resource->GetNumber());
    ASSERT_NE(full.Find(0x2193, node), nullptr);
    EXPECT_EQ(static_cast<uint64_t>(full.Find(0x2193, node)->Number()), resource->GetTime());
    const panel_link_test::SElement* none = resourceNode(1);
    ASSERT_NE(none, nullptr);
    // The number element is sent even with no resource, with an empty payload, while the time
    // element is left out.
    ASSERT_NE(full.Find(0x2197, none), nullptr);
    EXPECT_TRUE(full.Find(0x2197, none)->payload.empty()) << "no picture file, no resource";
    EXPECT_EQ(full.Find(0x2193, none), nullptr);

    // The download: a 54, the same number and the length (32-bit little-endian), then the data
    // written after the frame.
    TakeWritten();
    // The result equals the length of the message before framing: address, 0x54, four bytes of
    // number and four of length make 10. The seven data bytes are not included.
    EXPECT_EQ(link->SendResource(resource), 10u);
    Run(200, &m_Device.Device());
    const Bytes written = TakeWritten();
    Bytes header = {m_Device.Address(), 0x54};
    s101::PutU32(header, static_cast<uint32_t>(resource->GetNumber()));
    s101::PutU32(header, static_cast<uint32_t>(data.size()));
    // The frame encloses just the header; the data follow it as they are, without framing.
    Bytes expected = s101_test::Frame(header);
    expected.insert(expected.end(), data.begin(), data.end());
    // A search and not a comparison, since other messages may stand before or after. Header and
    // data must still be adjacent.
    EXPECT_NE(std::search(written.begin(), written.end(), expected.begin(), expected.end()), written.end());

    // Nothing for a resource that does not load, is empty or is over the memory limit.
    folder.Write("empty.png", {});
    // One byte more than the limit, the smallest size that must be refused.
    folder.Write("huge.png", std::vector<uint8_t>(Link::MemoryLimitBytes() + 1, 0x5A));
    // Catches the trace of the calls below. The refusal of the oversized file is expected to leave
    // a line naming it.
    test_support::TraceCapture trace;
    EXPECT_EQ(link->SendResource(CxSharedResource::Get("missing.png")), 0u);
    EXPECT_EQ(link->SendResource(CxSharedResource::Get("empty.png")), 0u);
    EXPECT_EQ(link->SendResource(CxSharedResource::Get("huge.png")), 0u);
    EXPECT_EQ(link->SendResource(nullptr), 0u);
    const std::string traced = trace.Text();
    EXPECT_NE(traced.find("Download of \"huge.png\""), std::string::npos) << traced;
    Run(200, &m_Device.Device());
    const Bytes after = TakeWritten();
    // The second byte of a message is its command, so this finds any download among whatever else
    // was sent meanwhile. The length check keeps short messages from being read past their end.
    for (const Bytes& message : s101_test::MessagesIn(after))
        EXPECT_FALSE(message.size() >= 2 && message[1] == 0x54) << "no download went out";
}

// The letters are joined by commas, and the holder's name follows "L" and no other letter: 7 with
// "Desk" gives "L:Desk,P,U". Bits outside the lowest three add nothing, so 8 gives an empty text
// even with a holder.
TEST(PanelLinkLockText, TheLockBitsBecomeLettersAndTheHolder)
{
    const struct
    {
        int32_t bits;
        const char* holder;
        const char* text;
    } cases[] = {
        {0, "", ""}, {1, "", "L"}, {1, "Desk", "L:Desk"}, {6, "", "P,U"}, {7, "Desk", "L:Desk,P,U"}, {8, "x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Link::FormatLockBits(c.bits, c.holder), c.text) << c.bits;
}

}  // namespace panel_link_render_test
