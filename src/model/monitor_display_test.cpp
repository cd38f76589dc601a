/*
 * Checks what a monitor display sends to its driver, how it splits its width into windows, and how
 * stored displays load. The tests build displays and signals through one fixture, give windows a
 * text, a signal or a fixed tally, and call SendLayout with a recording sink. The sink writes the
 * calls into one log, so a test compares their order as well as their content. The second byte of
 * a packet is the display's number, which is why expected strings for display 7 start with "cd
 * 07".
 */
#include "model/monitor_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "model/archive_round_trip_test_support.h"
#include "model/model_test_support.h"
#include "model/monitor_wall.h"

namespace monitor_display_test {

/// Records what a display hands its driver, in order: packets as hex, texts as "T<window>:<text>"
/// and signal updates as "S:<name>".
class CRecordingSink : public IMonitorDisplaySink
{
public:
    // One call makes one log entry, so tests can address a packet by its index. The bytes cd, 7
    // and 1 become "cd 07 01".
    void SendDisplayPacket(const uint8_t* bytes, size_t length) override
    {
        std::string line;
        for (size_t i = 0; i < length; ++i)
        {
            char hex[4];
            std::snprintf(hex, sizeof hex, i ? " %02x" : "%02x", bytes[i]);
            line += hex;
        }
        log.push_back(line);
    }
    void SendDisplayText(uint8_t address, uint8_t window, const std::string& text) override
    {
        // The bus address comes before the window, both in decimal: address 7, window 0 and the
        // text Hello give "T7.0:Hello".
        log.push_back("T" + std::to_string(address) + "." + std::to_string(window) + ":" + text);
    }
    void SendSignalUpdate(CmSignal* signal) override { log.push_back("S:" + signal->GetName()); }

    std::vector<std::string> log;
};

// The lines every window starts with on formats other than 6, without a GPI item.
std::vector<std::string> WindowHead(const std::string& geometry)
{
    // The address 07 is part of the literals, so these lines fit a display numbered 7. Just the
    // geometry differs from window to window.
    return {"cd 07 01 " + geometry, "cd 07 08 00 02 00 00 00 01 01 00 00 00", "cd 07 0e 00 00", "cd 07 04 00 00"};
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class MonitorDisplayTest : public model_test::SignalFixture<>
{
protected:
    // Windows point at signals and a display at its wall, so the displays go first. The two
    // headers go last, because signals were pointed at them.
    ~MonitorDisplayTest() override
    {
        m_Root.GetMonitorDisplays().DeleteAll();
        m_Root.GetMonitorWalls().DeleteAll();
        DeleteAll();
        delete m_TargetHeader;
        delete m_SourceHeader;
    }
    // The root's list takes the display, and the fixture's destructor deletes it from there. The
    // format has to be set before CreateItems, because the width to split depends on it. This
    // helper does not compare numbers, so a loop can create several displays with the same one.
    CMonitorDisplay* NewDisplay(uint32_t number, int32_t format)
    {
        auto* display = new CMonitorDisplay(Commissioner());
        display->SetNumber(number);
        display->SetFormat(format);
        m_Root.GetMonitorDisplays().AddTail(display);
        return display;
    }
    /// A signal on a target header (a tally window's signal).
    CmSignal* TargetSignal(const std::string& name)
    {
        CmSignal* signal = MakeSignal(name);
        signal->SetTargetHeader(m_TargetHeader);
        return signal;
    }
    CmSignal* SourceSignal(const std::string& name)
    {
        CmSignal* signal = MakeSignal(name);
        signal->SetSourceHeader(m_SourceHeader);
        return signal;
    }
    // Gives left, top, width and height as 16-bit values, low byte first. The rectangle holds
    // edges, so the width is right minus left: {0, 0, 70, 0} becomes "00 00 00 00 46 00 00 00".
    static std::string Geometry(const CMonitorDisplay_Item* item)
    {
        const auto& r = item->GetRect();
        char text[64];
        std::snprintf(text, sizeof text, "%02x %02x %02x %02x %02x %02x %02x %02x", r[0] & 0xFF, (r[0] >> 8) & 0xFF,
                      r[1] & 0xFF, (r[1] >> 8) & 0xFF, (r[2] - r[0]) & 0xFF, ((r[2] - r[0]) >> 8) & 0xFF,
                      (r[3] - r[1]) & 0xFF, ((r[3] - r[1]) >> 8) & 0xFF);
        return text;
    }
    static std::string Tally(uint16_t number)
    {
        char text[32];
        std::snprintf(text, sizeof text, "cd 07 02 %02x %02x", number & 0xFF, number >> 8);
        return text;
    }

    CMatrix_Component* m_TargetHeader = new CMatrix_Component(Commissioner());
    CMatrix_Component* m_SourceHeader = new CMatrix_Component(Commissioner());
    CRecordingSink m_Sink;
};

// The constructor looks at the displays in the root's list. With 2 and 5 there it picks 6; the gap
// at 3 and 4 is not filled.
TEST_F(MonitorDisplayTest, ANewDisplayTakesOneMoreThanTheHighestNumber)
{
    // Not in the root's list, so the test has to delete it itself.
    auto* first = new CMonitorDisplay(Commissioner());
    EXPECT_EQ(first->GetNumber(), 1u) << "an empty configuration";
    delete first;
    NewDisplay(2, 4);
    NewDisplay(5, 4);
    auto* next = new CMonitorDisplay(Commissioner());
    EXPECT_EQ(next->GetNumber(), 6u);
    delete next;
}

TEST_F(MonitorDisplayTest, NamesShowTheNumberInHexAndTheComment)
{
    CMonitorDisplay* display = NewDisplay(10, 4);
    EXPECT_EQ(display->GetDisplayName(), "UMD 0a");
    display->SetComment("Studio 1");
    EXPECT_EQ(display->GetDisplayName(), "UMD 0a - Studio 1");
    EXPECT_EQ(CMonitorDisplay::DisplayNameOf(nullptr), "<NULL>");
    EXPECT_EQ(display->GetTypeName(), "UMD");
}

// Windows get equal whole widths. Three windows in the 170 units of format 4 get 170 / 3 = 56
// each, which leaves 2, so the first starts at 1 and the last ends at 169.
TEST_F(MonitorDisplayTest, CreateItemsSplitsTheFormatsWidth)
{
    struct SCase
    {
        int32_t format;
        int32_t count;
        std::vector<CMonitorDisplay_Item::Rect> rects;
    };
    const SCase cases[] = {
        {4, 3, {{1, 0, 57, 0}, {57, 0, 113, 0}, {113, 0, 169, 0}}},
        {4, 2, {{0, 0, 85, 0}, {85, 0, 170, 0}}},
        {2, 2, {{0, 0, 35, 0}, {35, 0, 70, 0}}},
        {5, 1, {{0, 0, 80, 0}}},
        {6, 2, {{0, 0, 80, 16}, {80, 0, 160, 16}}},
        {4, 0, {}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " count " << c.count);
        CMonitorDisplay* display = NewDisplay(1, c.format);
        display->CreateItems(1, c.count);
        std::vector<CMonitorDisplay_Item::Rect> rects;
        for (CMonitorDisplay_Item* item : *display->GetLine(1))
        {
            rects.push_back(item->GetRect());
            EXPECT_TRUE(item->IsAutomatic());
            EXPECT_EQ(item->GetLine(), 1);
        }
        EXPECT_EQ(rects, c.rects);
        EXPECT_EQ(display->CountAutomaticItems(1), c.count);
        EXPECT_TRUE(display->GetLine(0)->empty());
    }
    EXPECT_EQ(NewDisplay(1, 4)->GetLine(2), nullptr);
}

// Uses are counted per window, so one display showing the camera twice makes 2. Setting the
// component to null gives back one use, and ClearLine gives back those of the windows it removes.
TEST_F(MonitorDisplayTest, WindowsCountTheirSignalsDisplayUses)
{
    CMonitorDisplay* display = NewDisplay(1, 4);
    CmSignal* camera = TargetSignal("Cam 1");
    display->CreateItems(0, 2);
    (*display->GetLine(0))[0]->SetComponent(camera);
    (*display->GetLine(0))[1]->SetComponent(camera);
    EXPECT_EQ(camera->GetDisplayUseCount(), 2);
    EXPECT_TRUE(camera->IsShownOnDisplay());
    (*display->GetLine(0))[1]->SetComponent(nullptr);
    EXPECT_EQ(camera->GetDisplayUseCount(), 1);
    display->ClearLine(0);
    EXPECT_EQ(camera->GetDisplayUseCount(), 0);
}

TEST_F(MonitorDisplayTest, AWindowWhoseSignalGoesShowsNothing)
{
    CMonitorDisplay* display = NewDisplay(1, 4);
    display->CreateItems(0, 1);
    CmSignal* camera = TargetSignal("Cam 1");
    (*display->GetLine(0))[0]->SetComponent(camera);
    Destroy(camera);
    EXPECT_EQ((*display->GetLine(0))[0]->GetComponent(), nullptr);
    display->SendLayout(&m_Sink, true);
    EXPECT_EQ(m_Sink.log.back(), "cd 01 32 00 01") << "laid out as an empty window";
}

// A code keeps three bits per channel: red in bits 5 to 7, green in bits 1 to 3. The default 0x2C
// is (1 << 5) | (6 << 1). Reading a colour back fills the lower five bits of red and green with
// ones, so red level 1 gives 0x3F and green level 6 gives 0xDF.
TEST_F(MonitorDisplayTest, ColourCodesKeepTheTopBitsOfRedAndGreen)
{
    CMonitorDisplay_Item item;
    EXPECT_EQ(item.GetTextCode(), 0x2C);
    EXPECT_EQ(item.GetTextColour(), 0x00DF3Fu) << "red level 1, green level 6";
    EXPECT_EQ(item.GetBackgroundColour(), 0x001F1Fu);
    item.SetTextColour(0x00FFE0A0);  // blue ignored, red 0xA0 -> 5, green 0xE0 -> 7
    EXPECT_EQ(item.GetTextCode(), (5 << 5) | (7 << 1));
    EXPECT_EQ(item.GetAttributes() & 0x00FFFFFFu, 0u) << "the other bits stay";
    item.SetBackgroundColour(0x00002000);
    EXPECT_EQ(item.GetBackgroundCode(), 1 << 1);
}

// Three windows take three paths in one layout. The text window binds no tally (ff ff) although it
// has a signal; the fixed tally 5 goes out as 0xF005, low byte first; the empty window binds
// nothing. Then come the window count, 03, and the closing 32 command.
TEST_F(MonitorDisplayTest, LayoutOfATextWindowAFixedTallyAndAnEmptyWindow)
{
    CMonitorDisplay* display = NewDisplay(7, 4);
    display->CreateItems(0, 3);
    auto& line = *display->GetLine(0);
    line[0]->SetText("Hello");
    line[0]->SetComponent(TargetSignal("Cam 1"));  // the text wins
    line[1]->SetFixedTally(5);
    display->SendLayout(&m_Sink, true);
    EXPECT_EQ(m_Sink.log, Join({WindowHead(Geometry(line[0])),
                                {"cd 07 02 ff ff", "T7.0:Hello", "cd 07 07 00 00"},
                                WindowHead(Geometry(line[1])),
                                {"cd 07 07 00 00", "cd 07 02 05 f0"},
                                WindowHead(Geometry(line[2])),
                                {"cd 07 02 ff ff", "cd 07 01 03", "cd 07 32 00 01"}}));
}

// A window with a target signal binds to the signal's runtime id. With true as the last argument,
// SendLayout reports the signals it met after the final packet; with false the log ends at the 32
// command.
TEST_F(MonitorDisplayTest, LayoutOfTallyWindowsCollectsTheirSignals)
{
    CMonitorDisplay* display = NewDisplay(7, 4);
    display->CreateItems(0, 1);
    CmSignal* camera = TargetSignal("Cam 1");
    (*display->GetLine(0))[0]->SetComponent(camera);
    display->SendLayout(&m_Sink, true);
    EXPECT_EQ(m_Sink.log, Join({WindowHead(Geometry((*display->GetLine(0))[0])),
                                {Tally(camera->GetRuntimeId()), "cd 07 01 01", "cd 07 32 00 01", "S:Cam 1"}}));
    m_Sink.log.clear();
    display->SendLayout(&m_Sink, false);
    EXPECT_EQ(m_Sink.log.back(), "cd 07 32 00 01") << "no signal update asked for";
}

// The 07 command of a source window carries four 16-bit values, here 1 and 2 for the two bits set
// in 0b011, then zeros. The tally itself stays unbound at ff ff.
TEST_F(MonitorDisplayTest, LayoutOfASourceWindowSendsTheVBitValuesOfItsSource)
{
    CMonitorDisplay* display = NewDisplay(7, 4);
    display->CreateItems(0, 1);
    CmSignal* vtr = SourceSignal("VTR 1");
    vtr->SetTallyEnable(0b011);
    m_Root.GetSignals().Add(vtr);
    (*display->GetLine(0))[0]->SetComponent(vtr);
    display->SendLayout(&m_Sink, true);
    // An empty label sends no text, so the text line is expected only when there is one.
    const std::string label = vtr->GetSourceLabel(0, 1, true);
    std::vector<std::string> expected = Join({WindowHead(Geometry((*display->GetLine(0))[0])),
                                             {"cd 07 07 01 00 02 00 00 00 00 00"}});
    if (!label.empty())
        expected.push_back("T7.0:" + label);
    expected.insert(expected.end(), {"cd 07 02 ff ff", "cd 07 01 01", "cd 07 32 00 01"});
    EXPECT_EQ(m_Sink.log, expected);
    m_Root.ReleaseAllVBits();
    m_Root.GetSignals().RemoveAll();
}

// Here the third packet holds the colours: default text code 2c and background code 00. The one
// window spans the full width, 0xa0 = 160, with height 0x10 = 16.
TEST_F(MonitorDisplayTest, FormatSixSendsTheColoursOfEveryWindow)
{
    CMonitorDisplay* display = NewDisplay(7, 6);
    display->CreateItems(0, 1);
    display->SendLayout(&m_Sink, false);
    ASSERT_GE(m_Sink.log.size(), 3u);
    EXPECT_EQ(m_Sink.log[0], "cd 07 01 00 00 00 00 a0 00 10 00");
    EXPECT_EQ(m_Sink.log[2], "cd 07 03 2c 00");
}

TEST_F(MonitorDisplayTest, AGpiItemBindsEveryWindow)
{
    CMonitorDisplay* display = NewDisplay(7, 4);
    display->CreateItems(0, 1);
    CMatrix_Component marker(Commissioner());  // not a GPI item: no vBit index
    display->SetGpiItem(&marker);
    display->SendLayout(&m_Sink, false);
    ASSERT_GE(m_Sink.log.size(), 4u);
    EXPECT_EQ(m_Sink.log[2], "cd 07 0e 00 00");
    EXPECT_EQ(m_Sink.log[3], "cd 07 0f 00 01");
    // The marker is a local variable and is destroyed before the display, so the display must drop
    // its pointer here.
    display->SetGpiItem(nullptr);
}

// Format 0: six-LED masks by tally window count; format 1: three masks per window, shifted by 9
// on line 1, for the first three tally windows only.
TEST_F(MonitorDisplayTest, TallyMasksOfFormatsZeroAndOne)
{
    struct SCase
    {
        int32_t format;
        int32_t activeLine;
        int32_t windows;
        std::vector<std::string> masks;  // the 0B commands in order
    };
    const SCase cases[] = {
        {0, 0, 2, {"cd 07 0b 07 00 00 00", "cd 07 0b 38 00 00 00"}},
        {0, 0, 1, {"cd 07 0b 3f 00 00 00"}},
        {1, 0, 2,
         {"cd 07 0b 01 00 00 00 02 00 00 00 04 00 00 00", "cd 07 0b 40 00 00 00 80 00 00 00 00 01 00 00"}},
        {1, 1, 4,
         {"cd 07 0b 00 02 00 00 00 04 00 00 00 08 00 00", "cd 07 0b 00 10 00 00 00 20 00 00 00 40 00 00",
          "cd 07 0b 00 80 00 00 00 00 01 00 00 00 02 00"}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " windows " << c.windows);
        auto* wall = new CMonitorWall(Commissioner());
        m_Root.GetMonitorWalls().AddTail(wall);
        wall->SetActiveLine(c.activeLine);
        CMonitorDisplay* display = NewDisplay(7, c.format);
        display->SetWall(wall);
        display->CreateItems(c.activeLine, c.windows);
        for (CMonitorDisplay_Item* item : *display->GetLine(c.activeLine))
            item->SetComponent(TargetSignal("Cam"));
        // The cases share one sink, so packets of the case before must go first.
        m_Sink.log.clear();
        display->SendLayout(&m_Sink, false);
        std::vector<std::string> masks;
        for (const std::string& line : m_Sink.log)
            if (line.rfind("cd 07 0b", 0) == 0)
                masks.push_back(line);
        EXPECT_EQ(masks, c.masks);
    }
    EXPECT_EQ(CMonitorDisplay::MaskSix(5, 2), 0x0Cu);
    EXPECT_EQ(CMonitorDisplay::MaskSix(7, 0), 0u) << "beyond the table";
    EXPECT_EQ(CMonitorDisplay::MaskTri(1, 1, 0, 2), 0x124u << 9);
}

// The search compares whole entries, so it finds a 0b command with no mask bytes behind it and
// passes over one that has them.
TEST_F(MonitorDisplayTest, NonTallyWindowsOfFormatZeroGetAnEmptyMaskCommand)
{
    CMonitorDisplay* display = NewDisplay(7, 0);
    display->CreateItems(0, 1);
    display->SendLayout(&m_Sink, false);
    EXPECT_NE(std::find(m_Sink.log.begin(), m_Sink.log.end(), "cd 07 0b"), m_Sink.log.end());
}

// The markers lie inside the window's range 0..70, each 4 units wide, at 0 and at 0x41 = 65. They
// take window numbers 1 and 2, show a blank, and bind to the camera's id with 0x8000 or 0xC000
// added. The closing count is therefore 03 although the line has one window.
TEST_F(MonitorDisplayTest, FormatTwoAddsTwoMarkerWindowsPerTallyWindow)
{
    CMonitorDisplay* display = NewDisplay(7, 2);
    display->CreateItems(0, 1);  // 0..70
    CmSignal* camera = TargetSignal("Cam 1");
    (*display->GetLine(0))[0]->SetComponent(camera);
    display->SendLayout(&m_Sink, false);
    const uint16_t id = camera->GetRuntimeId();
    EXPECT_EQ(m_Sink.log, Join({WindowHead("00 00 00 00 46 00 00 00"),
                                {Tally(id), "cd 07 01 00 00 00 00 04 00 00 00", "T7.1: ",
                                 "cd 07 08 00 0f 0f 00 00 01 04 02 00 00", Tally(static_cast<uint16_t>(id | 0x8000)),
                                 "cd 07 01 41 00 00 00 04 00 00 00", "T7.2: ",
                                 "cd 07 08 00 0f 0f 00 00 01 04 03 00 00", Tally(static_cast<uint16_t>(id | 0xC000)),
                                 "cd 07 01 03", "cd 07 32 00 01"}}));
}

TEST_F(MonitorDisplayTest, FormatThreeSendsBothLinesInOneLayout)
{
    CMonitorDisplay* display = NewDisplay(7, 3);
    display->CreateItems(0, 1);
    display->CreateItems(1, 2);
    (*display->GetLine(1))[1]->SetText("B");
    display->SendLayout(&m_Sink, false);
    EXPECT_EQ(std::count(m_Sink.log.begin(), m_Sink.log.end(), "cd 07 08 00 02 00 00 00 01 01 00 00 00"), 3);
    EXPECT_NE(std::find(m_Sink.log.begin(), m_Sink.log.end(), "T7.2:B"), m_Sink.log.end()) << "the counter goes on";
    EXPECT_EQ(m_Sink.log[m_Sink.log.size() - 2], "cd 07 01 03");
}

// Values out of range stay unchanged in the model. A number that does not fit the address byte
// stops the whole layout, while an oversized fixed tally just leaves its window unbound.
TEST_F(MonitorDisplayTest, BoundsAreKeptButNotSent)
{
    CMonitorDisplay* display = NewDisplay(0x100, 4);
    display->CreateItems(0, 1);
    display->SendLayout(&m_Sink, true);
    EXPECT_TRUE(m_Sink.log.empty()) << "a number above 255 is no bus address";
    EXPECT_EQ(display->GetNumber(), 0x100u);

    display->SetNumber(7);
    (*display->GetLine(0))[0]->SetFixedTally(0x1000);
    display->SendLayout(&m_Sink, false);
    EXPECT_EQ(m_Sink.log[5], "cd 07 02 ff ff") << "a fixed tally past 0x0FFE binds nothing";
    EXPECT_EQ((*display->GetLine(0))[0]->GetFixedTally(), 0x1000);
    display->SendLayout(nullptr, true);  // no driver: nothing, no crash
}

// --- stored forms ------------------------------------------------------------------------------

class MonitorDisplayStoreTest : public MonitorDisplayTest
{
protected:
    /// A display stored in `version` with a format field as that version has it, and no lines.
    CMonitorDisplay* LoadOld(uint8_t version, int32_t storedFormat)
    {
        // Fields must be written in the order Serialize reads them, each for the versions that
        // have it; one too many or too few would shift the rest. The format takes four bytes from
        // version 9, one byte in version 8, and is absent before that.
        const std::string bytes = archive_test::Build([&](CxArchive& ar) {
            archive_test::WriteEmptyBase(ar);
            ar << version << uint32_t{0x21};
            if (version >= 3)
                ar << uint8_t{0};
            if (version >= 9)
                ar << storedFormat;
            else if (version == 8)
                ar << static_cast<uint8_t>(storedFormat);
            ar << std::string("name") << std::string("comment");
            if (version >= 5)
                ar.WriteObject(nullptr);
            if (version >= 6)
                ar.WriteObject(nullptr);
            if (version >= 11)
                ar.WriteObject(nullptr);
            if (version >= 2)
                ar.WriteCount(0), ar.WriteCount(0);
        });
        auto* display = new CMonitorDisplay;
        m_Root.GetMonitorDisplays().AddTail(display);
        archive_test::Load(bytes, [&](CxArchive& ar) { display->Serialize(ar); });
        return display;
    }
};

TEST_F(MonitorDisplayStoreTest, OlderVersionsMapTheirFormat)
{
    struct SCase
    {
        uint8_t version;
        int32_t stored;
        int32_t format;
        bool autoConfigure;
        size_t windowsPerLine;
    };
    // Stored 8805 becomes 2 and 8804 becomes 1, while 3 and 6 are kept. In version 8 the byte 1
    // gives format 2 and 0 gives 4. Older versions store no format and get 4. Version 1 stores no
    // lines either, and ends up with automatic configuration and one window on each line.
    const SCase cases[] = {
        {12, 6, 6, false, 0}, {9, 8805, 2, false, 0}, {9, 8804, 1, false, 0}, {9, 3, 3, false, 0},
        {8, 1, 2, false, 0},  {8, 0, 4, false, 0},    {7, 0, 4, false, 0},    {1, 0, 4, true, 1},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "version " << int{c.version});
        CMonitorDisplay* display = LoadOld(c.version, c.stored);
        EXPECT_EQ(display->GetFormat(), c.format);
        EXPECT_EQ(display->IsAutoConfigure(), c.autoConfigure);
        EXPECT_EQ(display->GetNumber(), 0x21u);
        EXPECT_EQ(display->GetComment(), "comment");
        EXPECT_EQ(display->GetLine(0)->size(), c.windowsPerLine);
        EXPECT_EQ(display->GetLine(1)->size(), c.windowsPerLine);
    }
}

TEST_F(MonitorDisplayStoreTest, DisplaysAndWindowsRoundTrip)
{
    CMonitorDisplay* display = NewDisplay(0x42, 6);
    display->SetComment("Gallery");
    display->SetAutoConfigure(false);
    display->CreateItems(0, 2);
    display->CreateItems(1, 1);
    CmSignal* camera = TargetSignal("Cam 1");
    auto* first = (*display->GetLine(0))[0];
    first->SetComponent(camera);
    first->SetTextColour(0x0000FF00);
    first->SetFixedTally(3);
    (*display->GetLine(1))[0]->SetText("Clock");
    camera->SetTargetHeader(nullptr);  // a header of the test's own is no CMatrix_Header
    // The camera is written ahead of the display and read back in the same order, so the loaded
    // window can be checked against the loaded camera and not against the original.
    const std::string bytes = archive_test::Build([&](CxArchive& ar) {
        ar.WriteObject(camera);
        ar.WriteObject(display);
    });
    CObject* loadedCamera = nullptr;
    CObject* loaded = nullptr;
    archive_test::Load(bytes, [&](CxArchive& ar) {
        loadedCamera = ar.ReadObject(CmSignal::GetThisClass());
        loaded = ar.ReadObject(CMonitorDisplay::GetThisClass());
    });
    auto* copy = dynamic_cast<CMonitorDisplay*>(loaded);
    ASSERT_NE(copy, nullptr);
    auto* copiedCamera = dynamic_cast<CmSignal*>(loadedCamera);
    ASSERT_NE(copiedCamera, nullptr);
    // The loaded copies join the same lists as objects made by the test, so the fixture's cleanup
    // covers them.
    m_Signals.push_back(copiedCamera);
    m_Root.GetMonitorDisplays().AddTail(copy);
    EXPECT_EQ(copy->GetNumber(), 0x42u);
    EXPECT_EQ(copy->GetFormat(), 6);
    EXPECT_FALSE(copy->IsAutoConfigure());
    EXPECT_EQ(copy->GetComment(), "Gallery");
    ASSERT_EQ(copy->GetLine(0)->size(), 2u);
    ASSERT_EQ(copy->GetLine(1)->size(), 1u);
    const CMonitorDisplay_Item* window = (*copy->GetLine(0))[0];
    EXPECT_EQ(window->GetDisplay(), copy);
    EXPECT_EQ(window->GetLine(), 0);
    EXPECT_EQ(window->GetRect(), first->GetRect());
    EXPECT_EQ(window->GetAttributes(), first->GetAttributes());
    EXPECT_EQ(window->GetFixedTally(), 3);
    EXPECT_TRUE(window->IsAutomatic());
    EXPECT_EQ(window->GetSignal(), copiedCamera);
    EXPECT_EQ(copiedCamera->GetDisplayUseCount(), 1) << "a loaded window counts its signal";
    EXPECT_EQ((*copy->GetLine(1))[0]->GetText(), "Clock");
    EXPECT_EQ((*copy->GetLine(1))[0]->GetLine(), 1);
}

}  // namespace monitor_display_test
