/*
 * Keeps the windows of a monitor display on its lines, turns them into command packets for a sink,
 * and stores and loads them. ApplyWallDisplay rebuilds the automatic windows from a position on
 * the wall and gives them the pictures of its frames. SendLayout then walks one line or both,
 * numbers the windows as it goes, and sends geometry, style, tally binding, text and masks for
 * each before a closing commit. Signals count how many windows show them, so a window's component
 * is changed through SetComponent, which keeps that count in step.
 */
#include "model/monitor_display.h"

#include <algorithm>
#include <cstdio>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "model/matrix.h"
#include "model/monitor_wall.h"
#include "model/signal.h"
#include "timing/count_timer.h"
#include "timing/gpi_item.h"

MV_IMPLEMENT_SERIAL(CMonitorDisplay_Item, CComponent, 1)
MV_IMPLEMENT_SERIAL(CMonitorDisplay, CMatrix_Component, 1)

namespace monitor_display_detail {

/// Version 9 stored the model number (8804, 8805) instead of the format.
constexpr int32_t kModelNumberBase = 8803;
/// The format a version 8 display with its flag set has.
constexpr int32_t kFlaggedFormat = CMonitorDisplay::eeFormat_HalfMarkers;

constexpr uint8_t kStyle[] = {0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
/// The marker windows of format 2: 4 units wide, style with the side byte at index 7.
constexpr int32_t kMarkerWidth = 4;
// One more than the marker width, so the right marker ends one unit before the window's right
// edge.
constexpr int32_t kMarkerRightInset = 5;
constexpr uint8_t kMarkerStyle[] = {0x00, 0x0F, 0x0F, 0x00, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00};
constexpr size_t kMarkerSideByte = 7;
constexpr uint8_t kMarkerLeft = 2;
constexpr uint8_t kMarkerRight = 3;
constexpr uint16_t kMarkerLeftBit = 0x8000;
// Contains the left marker's bit as well: a tally 0x0012 becomes 0x8012 on the left marker and
// 0xC012 on the right one.
constexpr uint16_t kMarkerRightBits = 0xC000;
/// Tally windows that get masks: six on format 0, three on format 1.
constexpr int32_t kSixLedWindows = 6;
constexpr int32_t kTriColourWindows = 3;
constexpr int32_t kTriColourLineShift = 9;

// Indexed by window count less one, then by window. Each row shares out the six bits of 0x3F
// without overlap: two windows get 0x07 and 0x38, four get 0x01, 0x06, 0x18 and 0x20. Entries past
// the row's count are zero.
constexpr uint32_t kMaskSix[kSixLedWindows][kSixLedWindows] = {
    {0x3F},
    {0x07, 0x38},
    {0x03, 0x0C, 0x30},
    {0x01, 0x06, 0x18, 0x20},
    {0x01, 0x02, 0x0C, 0x10, 0x20},
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20},
};
// Indexed by window count less one, window and colour. Nine bits form three groups of three, with
// one bit per colour in each group. A single window takes its colour from all three groups (0x049
// is bits 0, 3 and 6), while two windows use the outer groups and leave bits 3 to 5 unused.
constexpr uint32_t kMaskTri[kTriColourWindows][kTriColourWindows][3] = {
    {{0x049, 0x092, 0x124}},
    {{0x001, 0x002, 0x004}, {0x040, 0x080, 0x100}},
    {{0x001, 0x002, 0x004}, {0x008, 0x010, 0x020}, {0x040, 0x080, 0x100}},
};

/// The runtime class by name once its code registers it, else `fallback`.
const CRuntimeClass* ClassNamed(const char* name, const CRuntimeClass* fallback)
{
    const CRuntimeClass* cls = CRuntimeClass::FromName(name);
    return cls ? cls : fallback;
}

/// Builds the display commands of one layout and hands each to the sink.
class CLayoutWriter
{
public:
    // The sink and address stay the same for the whole layout. The sink is not owned and has to
    // outlive the writer.
    CLayoutWriter(IMonitorDisplaySink* sink, uint8_t address) : m_pSink(sink), m_Address(address) {}

    /// CD a command, then the data.
    void Command(uint8_t command, std::initializer_list<uint8_t> data = {})
    {
        Begin(command);
        m_Bytes.insert(m_Bytes.end(), data.begin(), data.end());
        Flush();
    }
    /// CD a command, then 16-bit values.
    void Words(uint8_t command, std::initializer_list<uint16_t> words)
    {
        Begin(command);
        for (uint16_t word : words)
            PutWord(word);
        Flush();
    }
    /// CD a command, then 32-bit values.
    void Longs(uint8_t command, std::initializer_list<uint32_t> values)
    {
        Begin(command);
        // Each value goes out low byte first, so a mask of 0x38 becomes 38 00 00 00.
        for (uint32_t value : values)
            for (int shift = 0; shift < 32; shift += 8)
                m_Bytes.push_back(static_cast<uint8_t>(value >> shift));
        Flush();
    }
    void Bytes(uint8_t command, const uint8_t* data, size_t length)
    {
        Begin(command);
        m_Bytes.insert(m_Bytes.end(), data, data + length);
        Flush();
    }
    void Geometry(int32_t x, int32_t y, int32_t width, int32_t height)
    {
        Words(CMonitorDisplay::eeCommand_Geometry, {Word(x), Word(y), Word(width), Word(height)});
    }
    void Tally(uint16_t binding) { Words(CMonitorDisplay::eeCommand_Tally, {binding}); }
    void NoValues() { Command(CMonitorDisplay::eeCommand_Values, {0x00, 0x00}); }
    void Text(uint8_t window, const std::string& text) { CMonitorDisplay::SendText(m_pSink, m_Address, window, text); }

    // Keeps the low 16 bits, so a negative coordinate goes out in two's complement: -1 becomes
    // 0xFFFF.
    static uint16_t Word(int32_t value) { return static_cast<uint16_t>(value); }

private:
    // Starts each packet afresh in the one reused buffer with lead byte, address and command. The
    // data must be appended after this and before Flush, or it would be lost with the next clear.
    void Begin(uint8_t command)
    {
        m_Bytes.clear();
        m_Bytes.push_back(CMonitorDisplay::kCommandLead);
        m_Bytes.push_back(m_Address);
        m_Bytes.push_back(command);
    }
    void PutWord(uint16_t word)
    {
        m_Bytes.push_back(static_cast<uint8_t>(word));
        m_Bytes.push_back(static_cast<uint8_t>(word >> 8));
    }
    void Flush() { CMonitorDisplay::SendPacket(m_pSink, m_Bytes.data(), m_Bytes.size()); }

    IMonitorDisplaySink* m_pSink;
    uint8_t m_Address;
    std::vector<uint8_t> m_Bytes;
};

/// The text of a window that shows another component: a count timer's running time, else the
/// component's sort name.
std::string ComponentText(CMatrix_Component* component)
{
    if (auto* timer = DynamicDowncast<CTimer>(component))
        return timer->FormatTime(true);
    return component->GetSortName();
}

/// Whether `signal` sits on a target header; on a source header only.
bool OnTargetHeader(const CmSignal* signal) { return signal->GetTargetHeader() != nullptr; }
bool OnSourceHeaderOnly(const CmSignal* signal) { return !OnTargetHeader(signal) && signal->GetSourceHeader(); }

/// The window shows a signal's tally: a signal on a target header without a fixed tally.
bool IsTallyWindow(const CMonitorDisplay_Item* item)
{
    const CmSignal* signal = item->GetSignal();
    return item->GetText().empty() && item->GetFixedTally() == 0 && signal && OnTargetHeader(signal);
}

}  // namespace monitor_display_detail

namespace mdd = monitor_display_detail;

// ---------------------------------------------------------------------------------------------
// CMonitorDisplay_Item

CMonitorDisplay_Item::~CMonitorDisplay_Item() = default;

// Null both for an empty window and for one that shows a component of another class, so callers
// must check GetComponent to tell the two apart.
CmSignal* CMonitorDisplay_Item::GetSignal() const { return DynamicDowncast<CmSignal>(m_Component.Get()); }

// Moves the display use from the old signal to the new one. The old signal must be released before
// the pointer is reset, because GetSignal reads it from there. Setting the same signal again
// removes one use and adds one, which leaves its count unchanged. Null empties the window.
void CMonitorDisplay_Item::SetComponent(CMatrix_Component* component)
{
    if (CmSignal* old = GetSignal())
        old->RemoveDisplayUse();
    m_Component.Reset();
    m_Component = component;
    if (CmSignal* signal = GetSignal())
        signal->AddDisplayUse();
}

// The code holds red in bits 5 to 7 and green in bits 1 to 3; there is no blue. Each step of 0 to
// 7 maps to the top of its 32-wide range, so 0 gives 31 and 7 gives 255. Code 0xE2 has red 7 and
// green 1, which gives 255 and 63, or 0x3FFF with red in the low byte.
uint32_t CMonitorDisplay_Item::ColourOfCode(uint8_t code)
{
    const uint32_t red = ((code >> 5) & 7u) * 32 + 31;
    const uint32_t green = ((code >> 1) & 7u) * 32 + 31;
    return red | (green << 8);
}

// Keeps the top three bits of red and green and drops blue. It reverses ColourOfCode for codes
// with bits 0 and 4 clear: 0x3FFF gives red 7 and green 1, thus 0xE2 again. Colours in between are
// rounded down to their step.
uint8_t CMonitorDisplay_Item::CodeOfColour(uint32_t rgb)
{
    const uint32_t red = (rgb & 0xFFu) >> 5;
    const uint32_t green = ((rgb >> 8) & 0xFFu) >> 5;
    return static_cast<uint8_t>((red << 5) | (green << 1));
}

void CMonitorDisplay_Item::SetTextColour(uint32_t rgb)
{
    // The text code takes the top byte of the attributes and the background code the byte below
    // it. The low 16 bits are left alone, as SendLayout sends them separately as the window's
    // attributes.
    m_Attributes = (m_Attributes & 0x00FFFFFFu) | (static_cast<uint32_t>(CodeOfColour(rgb)) << 24);
}

void CMonitorDisplay_Item::SetBackgroundColour(uint32_t rgb)
{
    m_Attributes = (m_Attributes & 0xFF00FFFFu) | (static_cast<uint32_t>(CodeOfColour(rgb)) << 16);
}

// A non-zero kind gives the display a new change stamp from the root. Without a display or a root
// there is nothing to stamp, and the notice still returns true.
bool CMonitorDisplay_Item::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    (void)source;
    if (kind != 0 && m_pDisplay)
        if (CMatrix* root = m_pDisplay->GetMatrix())
            m_pDisplay->SetChangeStamp(root->NextChangeStamp());
    return true;
}

void CMonitorDisplay_Item::OnComponentRemoved(CComponent* component)
{
    CComponent::OnComponentRemoved(component);
    // The component is being destroyed: compared as it is, never cast.
    if (m_Component.ResetIfTarget(component) && m_pDisplay)
        m_pDisplay->UpdateAllViews(nullptr, CMonitorDisplay::kHintDisplays, m_pDisplay);
}

void CMonitorDisplay_Item::Serialize(CArchive& archive)
{
    CxArchive& ar = RequireConfigurationArchive(archive, "UMD item");
    // Comes before the owner is written or read, so that the item is known to the archive by the
    // time other records refer to it.
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kVersion;
        ar.WriteObject(m_pDisplay);
        for (int32_t value : m_Rect)
            ar << value;
        ar.WriteObject(m_Component.Get());
        ar << static_cast<uint8_t>(m_bAutomatic) << m_Text << m_Attributes << m_FixedTally << m_Line;
        return;
    }
    uint8_t version = 0;
    ar >> version;
    if (version > kVersion)
    {
        TraceAlert("\v*** UMD item: stored version %u is newer than %u\v", version, kVersion);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    // Has to be read even though the result is unused, since the fields after it would otherwise
    // be read from the wrong place.
    ar.ReadObject(nullptr);  // the owner; the display sets it after loading its lines
    if (version >= 7)
        for (int32_t& value : m_Rect)
            ar >> value;
    else
    {
        // Before version 7 a window was stored as width and left edge, in that order. A width of
        // 70 at 1 becomes the rectangle {1, 0, 71, 0}, with no height.
        int32_t width = 0;
        int32_t left = 0;
        ar >> width >> left;
        m_Rect = {left, 0, left + width, 0};
    }
    if (version >= 2)
        m_Component = static_cast<CMatrix_Component*>(ar.ReadObject(CMatrix_Component::GetThisClass()));
    if (version >= 3)
    {
        uint8_t automatic = 0;
        ar >> automatic;
        m_bAutomatic = automatic != 0;
    }
    if (version >= 4)
        ar >> m_Text >> m_Attributes;
    if (version >= 5)
    {
        int32_t tally = 0;
        ar >> tally;
        SetFixedTally(tally);
    }
    if (version >= 6)
        ar >> m_Line;
    // Loading assigned the pointer directly instead of through SetComponent, so the signal's
    // display use is counted here. Without it, a later SetComponent would take away a use that was
    // never added.
    if (CmSignal* signal = GetSignal())
        signal->AddDisplayUse();
}

// ---------------------------------------------------------------------------------------------
// CMonitorDisplay: construction and access

CMonitorDisplay::CMonitorDisplay() = default;

CMonitorDisplay::CMonitorDisplay(CCommissioner* commissioner) : CMatrix_Component(commissioner)
{
    // The new display gets one more than the highest number in use, and gaps are not filled: with
    // 1 and 4 taken it becomes 5. The first display gets 1, as does one without a root.
    uint32_t highest = 0;
    if (CMatrix* root = GetMatrix())
        for (CMonitorDisplay* display : root->GetMonitorDisplays())
            if (display)
                highest = std::max(highest, display->GetNumber());
    m_Number = highest + 1;
}

CMonitorDisplay::~CMonitorDisplay() { DeleteLines(); }

void CMonitorDisplay::DeleteLines()
{
    // Windows deleted with their display keep their signals' display uses: at a teardown the
    // signals may be gone already.
    for (auto& line : m_Lines)
    {
        for (CMonitorDisplay_Item* item : line)
            delete item;
        line.clear();
    }
}

CMonitorWall* CMonitorDisplay::GetWall() const { return m_Wall.Get(); }

CMonitorWall_Display* CMonitorDisplay::GetWallDisplay() const { return m_WallDisplay.Get(); }

void CMonitorDisplay::SetWall(CMonitorWall* wall) { m_Wall = wall; }

void CMonitorDisplay::SetWallDisplay(CMonitorWall_Display* position) { m_WallDisplay = position; }

// An index outside the lines gives null, which ClearLine, CreateItems and CountAutomaticItems use
// as their range check.
std::vector<CMonitorDisplay_Item*>* CMonitorDisplay::GetLine(int32_t line)
{
    return line >= 0 && line < kLines ? &m_Lines[static_cast<size_t>(line)] : nullptr;
}

const std::vector<CMonitorDisplay_Item*>* CMonitorDisplay::GetLine(int32_t line) const
{
    return line >= 0 && line < kLines ? &m_Lines[static_cast<size_t>(line)] : nullptr;
}

int32_t CMonitorDisplay::CountAutomaticItems(int32_t line) const
{
    const auto* items = GetLine(line);
    if (!items)
        return 0;
    return static_cast<int32_t>(std::count_if(items->begin(), items->end(),
                                              [](const CMonitorDisplay_Item* item) { return item && item->IsAutomatic(); }));
}

// Runs through the lines in order and keeps duplicates: a signal shown in two windows is in the
// result twice.
std::vector<CmSignal*> CMonitorDisplay::GetShownSignals() const
{
    std::vector<CmSignal*> signals;
    for (const auto& line : m_Lines)
        for (const CMonitorDisplay_Item* item : line)
            if (CmSignal* signal = item ? item->GetSignal() : nullptr)
                signals.push_back(signal);
    return signals;
}

std::string CMonitorDisplay::GetTypeName() const { return "UMD"; }

std::string CMonitorDisplay::DisplayNameOf(const CMonitorDisplay* display)
{
    if (!display)
        return "<NULL>";
    // The number is shown in hexadecimal with at least two digits, so 26 reads "UMD 1a". Eight hex
    // digits, the most a 32-bit number needs, still fit the buffer with the prefix and the ending
    // zero.
    char number[16];
    std::snprintf(number, sizeof number, "UMD %02x", display->m_Number);
    std::string name = number;
    if (!display->m_Comment.empty())
        name += " - " + display->m_Comment;
    return name;
}

std::string CMonitorDisplay::GetDisplayName() const { return DisplayNameOf(this); }

void CMonitorDisplay::OnComponentRemoved(CComponent* component)
{
    CMatrix_Component::OnComponentRemoved(component);
    bool changed = m_Wall.ResetIfTarget(component);
    // These use |= rather than ||, which would stop at the first hit and leave the remaining
    // pointers on the removed component.
    changed |= m_WallDisplay.ResetIfTarget(component);
    changed |= m_GpiItem.ResetIfTarget(component);
    for (const auto& line : m_Lines)
        for (const CMonitorDisplay_Item* item : line)
            changed |= item && item->ShowsComponent(component);
    if (changed)
        UpdateAllViews(nullptr, kHintDisplays, this);
}

// ---------------------------------------------------------------------------------------------
// Lines

int32_t CMonitorDisplay::LineWidthOf(int32_t format)
{
    switch (format)
    {
    case eeFormat_HalfMarkers:
        return 70;
    case eeFormat_HalfSd:
        return 80;
    case eeFormat_Hd:
        return 160;
    default:
        return 170;
    }
}

// A height of 0 is stored in the rectangle for the formats other than eeFormat_Hd and goes out as
// 0 in the geometry command.
int32_t CMonitorDisplay::WindowHeightOf(int32_t format) { return format == eeFormat_Hd ? 16 : 0; }

void CMonitorDisplay::ClearLine(int32_t line)
{
    auto* items = GetLine(line);
    if (!items)
        return;
    for (CMonitorDisplay_Item* item : *items)
        if (item)
        {
            // Gives up the signal's display use before the window goes. DeleteLines leaves this
            // step out, so a line cleared while its signals live on has to go through here.
            item->SetComponent(nullptr);
            delete item;
        }
    items->clear();
    SetModified(this);
}

// Replaces the line with `count` automatic windows of equal width, still without components. A
// count of 0 or less just empties the line.
void CMonitorDisplay::CreateItems(int32_t line, int32_t count)
{
    auto* items = GetLine(line);
    if (!items)
        return;
    ClearLine(line);
    if (count > 0)
    {
        const int32_t width = LineWidthOf(m_Format);
        const int32_t height = WindowHeightOf(m_Format);
        const int32_t step = width / count;
        // When the width does not divide evenly, the row starts at 1 instead of 0. Three windows
        // on a width of 170 get a step of 56 and lie at 1-57, 57-113 and 113-169; the rounded-down
        // step keeps the last one within the line.
        int32_t x = width % count == 0 ? 0 : 1;
        for (int32_t i = 0; i < count; ++i)
        {
            auto* item = new CMonitorDisplay_Item(this);
            item->SetRect({x, 0, x + step, height});
            item->SetLine(line);
            item->SetAutomatic(true);
            items->push_back(item);
            x += step;
        }
    }
    UpdateAllViews(nullptr, kHintDisplays, this);
}

void CMonitorDisplay::ApplyWallDisplay(CMonitorWall_Display* position)
{
    if (m_Wall.IsNull() && position)
        m_Wall = position->GetWall();
    const int32_t countAbove = position ? position->GetCountAbove() : 0;
    const int32_t countBelow = position ? position->GetCountBelow() : 0;
    if (m_WallDisplay.Get() != position)
    {
        m_WallDisplay = position;
        m_Wall = position ? position->GetWall() : nullptr;
        ClearLine(0);
        ClearLine(1);
    }
    else
    {
        // Windows that are not automatic are left out of the count. A line holding none but those
        // counts as 0 and is therefore cleared as soon as the frame has pictures to place.
        if (CountAutomaticItems(1) != countBelow)
            ClearLine(1);
        if (CountAutomaticItems(0) != countAbove)
            ClearLine(0);
    }
    if (m_Lines[1].empty())
        CreateItems(1, countBelow);
    if (m_Lines[0].empty())
        CreateItems(0, countAbove);
    for (int32_t line = 0; line < kLines && position; ++line)
    {
        CMonitorWall_Frame* frame = line == 0 ? position->GetFrameAbove() : position->GetFrameBelow();
        if (!frame)
            continue;
        auto& pictures = frame->GetPictures();
        int picture = 0;
        for (CMonitorDisplay_Item* item : m_Lines[static_cast<size_t>(line)])
        {
            if (!item || !item->IsAutomatic())
                continue;
            // With fewer pictures than automatic windows, the remaining windows keep the component
            // they had.
            if (picture >= pictures.GetSize())
                break;
            item->SetComponent(pictures.GetAt(picture++));
        }
    }
    SetModified(this);
    UpdateAllViews(nullptr, kHintDisplays, this);
}

// ---------------------------------------------------------------------------------------------
// Layout

uint32_t CMonitorDisplay::MaskSix(int32_t count, int32_t index)
{
    // Out-of-range input gives an empty mask and also guards the table access below.
    if (count < 1 || count > mdd::kSixLedWindows || index < 0 || index >= count)
        return 0;
    return mdd::kMaskSix[count - 1][index];
}

uint32_t CMonitorDisplay::MaskTri(int32_t line, int32_t count, int32_t index, int32_t colour)
{
    if (count < 1 || count > mdd::kTriColourWindows || index < 0 || index >= count || colour < 0 || colour > 2)
        return 0;
    const uint32_t mask = mdd::kMaskTri[count - 1][index][colour];
    return line == 1 ? mask << mdd::kTriColourLineShift : mask;
}

void CMonitorDisplay::SendPacket(IMonitorDisplaySink* sink, const uint8_t* bytes, size_t length)
{
    if (sink)
        sink->SendDisplayPacket(bytes, length);
}

void CMonitorDisplay::SendText(IMonitorDisplaySink* sink, uint8_t address, uint8_t window, const std::string& text)
{
    if (sink)
        sink->SendDisplayText(address, window, text);
}

int32_t CMonitorDisplay::GetSentLine() const
{
    if (m_Format == eeFormat_BothLines)
        return 0;
    const CMonitorWall* wall = m_Wall.Get();
    return wall ? std::clamp(wall->GetActiveLine(), 0, kLines - 1) : 0;
}

void CMonitorDisplay::SendLayout(IMonitorDisplaySink* sink, bool sendSignals)
{
    if (!sink)
        return;
    // The address is a single byte on the wire, so a number above the limit is reported and
    // nothing is sent, rather than being cut down to some other display's address.
    if (m_Number > kMaxAddress)
    {
        TracePlain("\v*** %s: number above %u, not sent\v", GetDisplayName().c_str(), kMaxAddress);
        return;
    }
    const auto address = static_cast<uint8_t>(m_Number);
    mdd::CLayoutWriter out(sink, address);
    const int32_t vbitIndex = [&] {
        auto* item = DynamicDowncast<CGpi_Item>(m_GpiItem.Get());
        return item ? item->FindVBitIndex() : 0;
    }();
    std::vector<CmSignal*> collected;
    // Captured by reference and not reset between lines, so with both lines sent the second one
    // goes on numbering where the first stopped.
    int32_t window = 0;

    const auto sendLine = [&](int32_t lineNumber) {
        const auto& items = m_Lines[static_cast<size_t>(lineNumber)];
        const auto tallyWindows = static_cast<int32_t>(std::count_if(items.begin(), items.end(), [](const CMonitorDisplay_Item* item) {
            return item && item->GetSignal() && item->GetFixedTally() == 0;
        }));
        int32_t sent = 0;
        for (CMonitorDisplay_Item* item : items)
        {
            if (!item)
                continue;
            const auto& rect = item->GetRect();
            const int32_t width = rect[2] - rect[0];
            const auto windowByte = static_cast<uint8_t>(window);
            // Geometry comes first for each window. The style, attribute, tally and mask packets
            // after it carry no window number, so just their order ties them to this window; text
            // packets name theirs.
            out.Geometry(rect[0], rect[1], width, rect[3] - rect[1]);
            out.Bytes(eeCommand_Style, mdd::kStyle, sizeof mdd::kStyle);
            if (m_Format == eeFormat_Hd)
                out.Command(eeCommand_Colours, {item->GetTextCode(), item->GetBackgroundCode()});
            if (m_GpiItem)
            {
                out.Words(eeCommand_GpiIndex, {static_cast<uint16_t>(vbitIndex)});
                out.Command(eeCommand_GpiEnable, {0x00, 0x01});
            }
            else
                out.Words(eeCommand_GpiIndex, {0});
            out.Words(eeCommand_Attributes, {static_cast<uint16_t>(item->GetAttributes())});

            CmSignal* signal = item->GetSignal();
            uint16_t tally = kNoTally;
            bool tallyWindow = false;
            std::string text = item->GetText();
            // The first source that applies decides the content: own text, then fixed tally, then
            // signal, then another component. Just a signal on a target header makes this a tally
            // window, which matters for the masks and markers below.
            if (!text.empty())
            {
                out.Tally(kNoTally);
                out.Text(windowByte, text);
                out.NoValues();
            }
            else if (item->GetFixedTally() != 0)
            {
                out.NoValues();
                // A fixed tally past 0x0FFE would run into 0xFFFF and beyond: it binds nothing.
                const int32_t fixed = item->GetFixedTally();
                tally = fixed <= kMaxFixedTally ? static_cast<uint16_t>(kFixedTallyBase + fixed) : kNoTally;
                out.Tally(tally);
            }
            else if (signal)
            {
                text = signal->GetSourceLabel(0, 1, true);
                if (mdd::OnTargetHeader(signal))
                {
                    // Binds the window to the signal by its runtime id and sends no text here. The
                    // signal is remembered so that the sink can be asked for its update once the
                    // layout is committed.
                    collected.push_back(signal);
                    tally = signal->GetRuntimeId();
                    tallyWindow = true;
                    out.Tally(tally);
                }
                else if (mdd::OnSourceHeaderOnly(signal))
                {
                    // A signal on a source header alone has its values sent directly instead of a
                    // tally binding. They stay zero when it has no effective source.
                    uint16_t values[4] = {};
                    if (CmSignal* source = signal->GetEffectiveSource())
                        source->FillVBitValues(values, sizeof values);
                    uint8_t bytes[sizeof values];
                    for (size_t k = 0; k < 4; ++k)
                    {
                        // Split by hand to fix the order as low byte first whatever the machine:
                        // 0x1234 goes out as 34 12.
                        bytes[2 * k] = static_cast<uint8_t>(values[k]);
                        bytes[2 * k + 1] = static_cast<uint8_t>(values[k] >> 8);
                    }
                    out.Bytes(eeCommand_Values, bytes, sizeof bytes);
                    if (!text.empty())
                        out.Text(windowByte, text);
                    out.Tally(kNoTally);
                }
                else
                    out.Tally(kNoTally);
            }
            else if (CMatrix_Component* component = item->GetComponent())
            {
                text = mdd::ComponentText(component);
                out.Tally(kNoTally);
                if (!text.empty())
                {
                    out.Text(windowByte, text);
                    out.NoValues();
                }
            }
            else
                out.Tally(kNoTally);

            switch (m_Format)
            {
            case eeFormat_SixLed:
                // A window without a tally gets a mask command with no data, whereas a tally
                // window past the sixth gets no mask command. The counter advances just for masks
                // sent, so other windows in between do not use up a position.
                if (!tallyWindow)
                    out.Command(eeCommand_Masks);
                else if (sent < std::min(tallyWindows, mdd::kSixLedWindows))
                    out.Longs(eeCommand_Masks, {MaskSix(std::min(tallyWindows, mdd::kSixLedWindows), sent++)});
                break;
            case eeFormat_TriColour:
                if (!tallyWindow)
                    out.Command(eeCommand_Masks);
                else if (sent < std::min(tallyWindows, mdd::kTriColourWindows))
                {
                    // The mask row is chosen by the number of windows, capped at three, and all
                    // three colours of one window go out in a single command.
                    const int32_t count = std::min(tallyWindows, mdd::kTriColourWindows);
                    out.Longs(eeCommand_Masks, {MaskTri(lineNumber, count, sent, 0), MaskTri(lineNumber, count, sent, 1),
                                                MaskTri(lineNumber, count, sent, 2)});
                    ++sent;
                }
                break;
            case eeFormat_HalfMarkers:
                if (tallyWindow)
                    for (const bool right : {false, true})
                    {
                        // Each marker is a window of its own and takes the next number. If the
                        // signal's window is 0, the markers are 1 and 2 and the next item starts
                        // at 3.
                        ++window;
                        // For a window from 0 to 35 the left marker starts at 0 and the right one
                        // at 30, each 4 wide.
                        out.Geometry(right ? rect[0] + width - mdd::kMarkerRightInset : rect[0], 0, mdd::kMarkerWidth, 0);
                        out.Text(static_cast<uint8_t>(window), " ");
                        uint8_t style[sizeof mdd::kMarkerStyle];
                        std::copy(std::begin(mdd::kMarkerStyle), std::end(mdd::kMarkerStyle), style);
                        style[mdd::kMarkerSideByte] = right ? mdd::kMarkerRight : mdd::kMarkerLeft;
                        out.Bytes(eeCommand_Style, style, sizeof style);
                        // The marker bits are added just to a real binding; on kNoTally they could
                        // turn "nothing bound" into some other value.
                        if (tally != kNoTally)
                            out.Tally(static_cast<uint16_t>(tally | (right ? mdd::kMarkerRightBits : mdd::kMarkerLeftBit)));
                    }
                break;
            default:
                break;
            }
            ++window;
        }
    };

    sendLine(GetSentLine());
    if (m_Format == eeFormat_BothLines)
        sendLine(1);
    // Here the geometry command carries one byte instead of four words: the number of windows
    // sent, markers included. It follows the windows because the count is known just then, and the
    // commit comes after it.
    out.Command(eeCommand_Geometry, {static_cast<uint8_t>(window)});
    out.Command(eeCommand_Commit, {0x00, 0x01});
    if (sendSignals)
        for (CmSignal* signal : collected)
            sink->SendSignalUpdate(signal);
}

void CMonitorDisplay::RefreshTimerTexts(IMonitorDisplaySink* sink)
{
    if (!sink || m_Number > kMaxAddress)
        return;
    int32_t window = 0;
    for (CMonitorDisplay_Item* item : m_Lines[static_cast<size_t>(GetSentLine())])
    {
        if (!item)
            continue;
        // The same order of precedence as in SendLayout: own text, a fixed tally or a signal hides
        // the timer, so its time must not be written over them.
        if (item->GetText().empty() && item->GetFixedTally() == 0 && !item->GetSignal())
            if (auto* timer = DynamicDowncast<CTimer>(item->GetComponent()))
                if (std::string text = timer->FormatTime(true); !text.empty())
                    SendText(sink, static_cast<uint8_t>(m_Number), static_cast<uint8_t>(window), text);
        ++window;
    }
}

// ---------------------------------------------------------------------------------------------
// Storing

void CMonitorDisplay::StoreLine(CxArchive& ar, int32_t line)
{
    const auto& items = m_Lines[static_cast<size_t>(line)];
    ar.WriteCount(items.size());
    for (CMonitorDisplay_Item* item : items)
        ar.WriteObject(item);
}

void CMonitorDisplay::LoadLine(CxArchive& ar, int32_t line)
{
    auto& items = m_Lines[static_cast<size_t>(line)];
    const uint64_t count = ar.ReadCount(2);
    for (uint64_t i = 0; i < count; ++i)
    {
        auto* item = static_cast<CMonitorDisplay_Item*>(ar.ReadOwnedObject(CMonitorDisplay_Item::GetThisClass()));
        // A null record is skipped, so the loaded line can be shorter than its stored count.
        if (!item)
            continue;
        // The item's own loading reads its owner and discards it, so display and line are set
        // here. Without the display, its notices would reach no one.
        item->SetDisplay(this);
        item->SetLine(line);
        items.push_back(item);
    }
}

void CMonitorDisplay::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "UMD");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kVersion << m_Number << static_cast<uint8_t>(m_bAutoConfigure) << m_Format << m_Name << m_Comment;
        ar.WriteObject(m_Wall.Get());
        ar.WriteObject(m_WallDisplay.Get());
        ar.WriteObject(m_GpiItem.Get());
        StoreLine(ar, 0);
        StoreLine(ar, 1);
        return;
    }
    uint8_t version = 0;
    ar >> version;
    if (version > kVersion)
    {
        TraceAlert("\v*** UMD: stored version %u is newer than %u\v", version, kVersion);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    ar >> m_Number;
    if (version >= 3)
    {
        uint8_t automatic = 1;
        ar >> automatic;
        m_bAutoConfigure = automatic != 0;
    }
    if (version >= 9)
    {
        ar >> m_Format;
        // Turns the stored model number back into a format: 8804 becomes 1 and 8805 becomes 2.
        // Smaller values are taken as formats already, and later versions store the format itself.
        if (version == 9 && m_Format >= mdd::kModelNumberBase)
            m_Format -= mdd::kModelNumberBase;
    }
    else if (version == 8)
    {
        uint8_t flag = 0;
        ar >> flag;
        if (flag != 0)
            m_Format = mdd::kFlaggedFormat;
    }
    ar >> m_Name >> m_Comment;
    if (version >= 5)
        m_Wall = static_cast<CMonitorWall*>(ar.ReadObject(CMonitorWall::GetThisClass()));
    if (version >= 6)
        m_WallDisplay = static_cast<CMonitorWall_Display*>(ar.ReadObject(CMonitorWall_Display::GetThisClass()));
    if (version >= 12)
        m_GpiItem = static_cast<CMatrix_Component*>(ar.ReadObject(mdd::ClassNamed("CGpi_Item", CMatrix_Component::GetThisClass())));
    else if (version == 11)
        ar.ReadObject(mdd::ClassNamed("CGpi", CMatrix_Component::GetThisClass()));  // read and dropped
    // Removes windows the display already has, since LoadLine appends and would otherwise mix old
    // windows with loaded ones.
    DeleteLines();
    if (version >= 2)
    {
        LoadLine(ar, 0);
        LoadLine(ar, 1);
        return;
    }
    // Before version 2 no lines were stored, so each line starts with a single empty window.
    for (int32_t line = 0; line < kLines; ++line)
    {
        auto* item = new CMonitorDisplay_Item(this);
        item->SetLine(line);
        m_Lines[static_cast<size_t>(line)].push_back(item);
    }
}
