// A control key on a visual priority stack through the program's own start-up on the example
// studio: "Studio A" gets a stack of two entries on two GPIs, its last source key shows the stack,
// and a simulated panel reaches "Listener: Panels" on a free loopback port. The key goes out with
// the bottom entry's colours; the second GPI makes the top entry win (its pairs differ: the key
// blinks in its colours); clearing the GPI brings the bottom entry back. The key itself keeps its
// colours: the configuration saved afterwards holds them as they were.

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_test_support.h"
#include "app/example_studio.h"
#include "comm/system_listeners.h"
#include "document/matrix_document.h"
#include "engine/queued_gpis.h"
#include "modules/priority_stack.h"
#include "panels/link/panel_link_test_support.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "studio_test_support.h"
#include "timing/gpi.h"

namespace priority_stack_key_startup_test {

using panel_link_test::SimulatedPanel;
using studio_test::WaitFor;

constexpr int32_t kKeySlot = example_studio::kPanelSourceKeys + 7;
constexpr int32_t kBottomNumber = 121;
constexpr int32_t kTopNumber = 122;
constexpr ColorValue kOwnText = 0x00102030;
constexpr ColorValue kOwnBackground = 0x00405060;
/// The bottom entry: equal pairs. The top entry: its pairs differ.
const ColorPair kBottom{0x00112233, 0x00445566};
const ColorPair kTopFirst{0x00A00000, 0x0000A000};
const ColorPair kTopSecond{0x000000A0, 0x00A0A0A0};

/// The colours a key node carries (normal text, normal background, active text, active
/// background) in the order the four colour elements follow one another.
using SColours = std::array<uint32_t, 4>;

CGpi* AddInput(CMatrix& root, int32_t number, const std::string& name)
{
    auto* gpi = new CGpi(&root.GetCommissioner());
    gpi->SetNumberAndDirection(number, CGpi::kInput);
    gpi->SetName(name);
    root.GetGpis().AddTail(gpi);
    return gpi;
}

CModule_PriorityStackEntry* ColourEntry(CMatrix& root, CGpi* input, const ColorPair& first, const ColorPair& second)
{
    auto* entry = new CModule_PriorityStackEntry(&root.GetCommissioner());
    entry->SetInput(input);
    ColorSet colours;
    colours.Pair1() = first;
    colours.Pair2() = second;
    entry->SetColors(colours);
    return entry;
}

/// The key of the slot on Studio A, or null.
CPanel_Button* StudioKey(CMatrix& root)
{
    CPanel* panel = FindPanelOwningNumber(root, example_studio::kPanelNumber);
    return panel && panel->GetItem(kKeySlot) ? panel->GetItem(kKeySlot)->GetOrCreateKey(0) : nullptr;
}

/// The stack and its GPIs, and the key showing it, in the saved file.
bool AddStack(const std::filesystem::path& dataRoot, const std::filesystem::path& file)
{
    CMatrix_Document::SOptions options;
    options.dataRoot = dataRoot;
    CMatrix_Document document(options);
    if (!document.OnOpenDocument(file))
        return false;
    CMatrix& root = document.GetMatrix();
    auto* stack = new CModule_PriorityStack(&root.GetCommissioner());
    stack->SetName("Studio State");
    stack->AddColourEntry(ColourEntry(root, AddInput(root, kTopNumber, "Rehearsal"), kTopFirst, kTopSecond));
    stack->AddColourEntry(ColourEntry(root, AddInput(root, kBottomNumber, "Idle"), kBottom, kBottom));
    root.GetModules().AddTail(stack);
    CPanel_Button* key = StudioKey(root);
    if (!key)
        return false;
    key->SetFunction(eeKey_Control);
    key->SetAttachedComponent(stack);
    key->SetColours(kOwnText, kOwnBackground);
    const bool saved = document.SaveToFile(file);
    document.OnCloseDocument();
    return saved;
}

/// The key's node in a render: its class and colours, when the render carries them.
struct SKeyShown
{
    bool found = false;
    std::string cls;
    SColours colours{};
};

SKeyShown Shown(const panel_link_test::SRender& render)
{
    SKeyShown shown;
    const panel_link_test::SElement* node = render.KeyNode(kKeySlot);
    const panel_link_test::SElement* cls = node ? render.Find(0x2115, node) : nullptr;
    if (!cls)
        return shown;
    shown.cls = cls->Text();
    for (size_t i = 0; i < shown.colours.size(); ++i)
    {
        const panel_link_test::SElement* colour = render.Find(static_cast<uint16_t>(0x2111 + i), node);
        if (!colour)
            return shown;
        shown.colours[i] = static_cast<uint32_t>(colour->Number());
    }
    shown.found = true;
    return shown;
}

class PriorityStackKeyStartup : public ::testing::Test
{
protected:
    void TearDown() override { SetSystemListenerPorts(m_Previous); }

    /// Waits for a render after the first `seen` renders whose key carries `colours` (and any
    /// class); gives its class.
    bool WaitForKey(SimulatedPanel& panel, size_t& seen, const SColours& colours, std::string& cls)
    {
        const auto pump = [&] { m_Run.Shell().Dispatcher().RunPending(); };
        return WaitFor(
            [&] {
                const std::vector<panel_link_test::SRender> renders = panel.Renders();
                for (; seen < renders.size(); ++seen)
                    if (const SKeyShown shown = Shown(renders[seen]); shown.found && shown.colours == colours)
                    {
                        cls = shown.cls;
                        ++seen;
                        return true;
                    }
                return false;
            },
            std::chrono::seconds(20), pump);
    }

    studio_test::StudioRun m_Run;
    SSystemListenerPorts m_Previous;
};

TEST_F(PriorityStackKeyStartup, AControlKeyShowsTheColoursOfTheStacksCurrentEntry)
{
    example_studio::SOptions options = app_test::FreePortExampleOptions();
    options.tslPort = studio_test::FreeLoopbackPort();
    example_studio::SResult generated;
    ASSERT_TRUE(m_Run.WriteExample(options, generated));
    ASSERT_TRUE(AddStack(m_Run.DataRoot(), generated.configuration));
    const uint16_t port = studio_test::FreeLoopbackPort();
    SSystemListenerPorts ports;
    ports.panels = port;
    ports.interconnect = 0;
    ports.gadgets = 0;
    ports.bindAddress = INADDR_LOOPBACK;
    m_Previous = SetSystemListenerPorts(ports);
    ASSERT_TRUE(m_Run.Start());
    CPanel_Button* key = StudioKey(m_Run.Root());
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->GetFunction(), eeKey_Control);
    const SColours own{key->GetNormalText(), key->GetNormalBackground(), key->GetActiveText(),
                       key->GetActiveBackground()};

    SimulatedPanel panel;
    int fd = -1;
    ASSERT_TRUE(WaitFor([&] { return (fd = studio_test::ConnectLoopback(port)) >= 0; })) << "no listener on " << port;
    s101_test::DeviceOnDescriptor served(panel.Device(), fd);

    // Colours by entry: first -> normal text, second -> normal background, third -> active
    // background, fourth -> active text.
    const SColours bottom{kBottom.first, kBottom.second, kBottom.second, kBottom.first};
    const SColours top{kTopFirst.first, kTopFirst.second, kTopSecond.second, kTopSecond.first};
    size_t seen = 0;
    std::string cls;
    ASSERT_TRUE(WaitForKey(panel, seen, bottom, cls)) << "the key never showed the bottom entry; renders "
                                                        << panel.RenderCount();
    EXPECT_EQ(cls, "");

    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, kTopNumber, 1, "Test", 0));
    ASSERT_TRUE(WaitForKey(panel, seen, top, cls)) << "the top entry's colours did not reach the panel";
    EXPECT_EQ(cls, "+blink") << "the top entry's pairs differ";

    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, kTopNumber, 0, "Test", 0));
    ASSERT_TRUE(WaitForKey(panel, seen, bottom, cls)) << "the bottom entry did not come back";
    EXPECT_EQ(cls, "");

    // The key keeps its own colours, in the running configuration and in the saved one.
    EXPECT_EQ((SColours{key->GetNormalText(), key->GetNormalBackground(), key->GetActiveText(),
                        key->GetActiveBackground()}),
              own);
    const std::filesystem::path copy = m_Run.DataRoot() / "Configurations" / "Saved copy.zez";
    ASSERT_TRUE(m_Run.Shell().Document()->SaveToFile(copy));
    CMatrix_Document::SOptions reading;
    reading.dataRoot = m_Run.DataRoot();
    CMatrix_Document saved(reading);
    ASSERT_TRUE(saved.OnOpenDocument(copy));
    CPanel_Button* stored = StudioKey(saved.GetMatrix());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetFunction(), eeKey_Control);
    EXPECT_NE(DynamicDowncast<CModule_PriorityStack>(stored->GetAttachedComponent()), nullptr);
    EXPECT_EQ((SColours{stored->GetNormalText(), stored->GetNormalBackground(), stored->GetActiveText(),
                        stored->GetActiveBackground()}),
              own);
    EXPECT_EQ(stored->GetNormalText() & 0xFFFFFFu, kOwnText);
    EXPECT_EQ(stored->GetNormalBackground() & 0xFFFFFFu, kOwnBackground);
    saved.OnCloseDocument();
}

}  // namespace priority_stack_key_startup_test
