// CMonitorDisplay: one under-monitor display on the display bus, with up to two lines of text
// windows (CMonitorDisplay_Item). A window shows a fixed text, the source label and tally of a
// signal, the vBit values of a source, the running time of a count timer or the name of another
// component. On a monitor wall with automatic configuration the wall decides how many windows a
// line has and which signals they show.
//
// The display turns its configuration into display commands (the layout, SendLayout) and hands
// them to the driver that owns the bus through IMonitorDisplaySink. Every command starts with
// 0xCD and the display address (the number's low 8 bits); 16-bit values are little-endian:
//
//     CD a 01 x y w h            geometry of the next window (four 16-bit values)
//     CD a 08 00 02 00 00 00 01 01 00 00 00    style
//     CD a 03 text back          colour codes (format 6)
//     CD a 0E v                  GPI binding (vBit index, 0 for none); CD a 0F 00 01 with one
//     CD a 04 attr               attribute word
//     CD a 02 tally              tally binding (0xFFFF none)
//     CD a 07 ...                vBit values (eight bytes) or 00 00
//     CD a 0B [masks]            tally LED masks (formats 0 and 1)
//     CD a 01 count              the window count, then CD a 32 00 01: the layout is complete
//
// Colour codes: red level (0..7) in bits 5..7 and green level in bits 1..3. A level L shows as
// the 8-bit value L * 32 + 31.
//
// Stored forms (after the component base and the archive's legacy mapping):
//
//     CMonitorDisplay (12)  byte version, uint32 number, byte autoConfigure (>= 3),
//                           int32 format (>= 9; 9 stores the model number; 8 a flag byte),
//                           string name, string comment, object wall (>= 5), object wall
//                           display (>= 6), object GPI item (>= 12; 11: a GPI, dropped),
//                           line 0 and line 1 as object arrays (>= 2; older: one empty window each)
//     CMonitorDisplay_Item (7)  byte version, object display, rect (>= 7: four int32; older:
//                           width then left), object component (>= 2), byte automatic (>= 3),
//                           string text and uint32 attributes (>= 4), int32 fixed tally (>= 5,
//                           negative loads as 0), int32 line (>= 6)
//
// Threads: the editor and loading change displays on the user-interface thread under the engine
// lock; the drivers read them on the "Timer" thread under the shared engine lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "core/matrix_component.h"

class CMonitorDisplay;
class CMonitorWall;
class CMonitorWall_Display;
class CmSignal;

/// What a display needs of the driver that owns its bus (the S101 display proxy, the display
/// bus driver).
class IMonitorDisplaySink
{
public:
    virtual ~IMonitorDisplaySink() = default;
    /// One display command, as SendLayout built it (0xCD, address, command, data).
    virtual void SendDisplayPacket(const uint8_t* bytes, size_t length) = 0;
    /// The text of window `window` of display `address`.
    virtual void SendDisplayText(uint8_t address, uint8_t window, const std::string& text) = 0;
    /// The label and tally of one signal to the displays.
    virtual void SendSignalUpdate(CmSignal* signal) = 0;
};

class CMonitorDisplay_Item : public CComponent
{
    MV_DECLARE_SERIAL(CMonitorDisplay_Item)

public:
    static constexpr uint8_t kVersion = 7;
    static constexpr uint32_t kDefaultAttributes = 0x2C000000;
    /// Left, top, right, bottom.
    using Rect = std::array<int32_t, 4>;

    CMonitorDisplay_Item() = default;
    explicit CMonitorDisplay_Item(CMonitorDisplay* display) : m_pDisplay(display) {}
    ~CMonitorDisplay_Item() override;

    /// The shown signal (if any) loses one display use, the new one (if any) gains one.
    void SetComponent(CMatrix_Component* component);
    CMatrix_Component* GetComponent() const { return m_Component.Get(); }
    /// The component when it is a signal.
    CmSignal* GetSignal() const;
    /// The window shows `component` (compared without a cast: it may be going away).
    bool ShowsComponent(const CComponent* component) const { return component && m_Component == component; }

    CMonitorDisplay* GetDisplay() const { return m_pDisplay; }
    void SetDisplay(CMonitorDisplay* display) { m_pDisplay = display; }
    const Rect& GetRect() const { return m_Rect; }
    void SetRect(const Rect& rect) { m_Rect = rect; }
    const Rect& GetEditRect() const { return m_EditRect; }
    void SetEditRect(const Rect& rect) { m_EditRect = rect; }
    int32_t GetLine() const { return m_Line; }
    void SetLine(int32_t line) { m_Line = line; }
    int32_t GetFixedTally() const { return m_FixedTally; }
    /// Negative values are stored as 0.
    void SetFixedTally(int32_t tally) { m_FixedTally = tally < 0 ? 0 : tally; }
    uint32_t GetAttributes() const { return m_Attributes; }
    void SetAttributes(uint32_t attributes) { m_Attributes = attributes; }
    uint8_t GetTextCode() const { return static_cast<uint8_t>(m_Attributes >> 24); }
    uint8_t GetBackgroundCode() const { return static_cast<uint8_t>(m_Attributes >> 16); }
    const std::string& GetText() const { return m_Text; }
    void SetText(std::string text) { m_Text = std::move(text); }
    bool IsAutomatic() const { return m_bAutomatic; }
    void SetAutomatic(bool automatic) { m_bAutomatic = automatic; }

    /// The colours as RGB values (0x00BBGGRR, blue 0): a level L is L * 32 + 31.
    uint32_t GetTextColour() const { return ColourOfCode(GetTextCode()); }
    uint32_t GetBackgroundColour() const { return ColourOfCode(GetBackgroundCode()); }
    /// Keeps the top three bits of the red and of the green byte.
    void SetTextColour(uint32_t rgb);
    void SetBackgroundColour(uint32_t rgb);
    static uint32_t ColourOfCode(uint8_t code);
    static uint8_t CodeOfColour(uint32_t rgb);

    void Serialize(CArchive& ar) override;
    /// A change of a shown component (kind not 0) gives the display a new change stamp.
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    /// The shown component went away: the window shows nothing, and the views are told (hint
    /// 20).
    void OnComponentRemoved(CComponent* component) override;

private:
    CComponentPointer<CMatrix_Component> m_Component{this, eeComponentPointer_Watch};
    CMonitorDisplay* m_pDisplay = nullptr;
    Rect m_Rect{};
    Rect m_EditRect{};
    int32_t m_Line = -1;
    int32_t m_FixedTally = 0;
    uint32_t m_Attributes = kDefaultAttributes;
    std::string m_Text;
    bool m_bAutomatic = false;
};

class CMonitorDisplay : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CMonitorDisplay)

public:
    static constexpr uint8_t kVersion = 12;
    static constexpr int32_t kLines = 2;
    /// Formats (the editor offers 1, 2, 4, 5, 6; 0 and 3 come from stored files only).
    enum EFormat : int32_t
    {
        eeFormat_SixLed = 0,
        eeFormat_TriColour = 1,
        eeFormat_HalfMarkers = 2,
        eeFormat_BothLines = 3,
        eeFormat_Sd = 4,
        eeFormat_HalfSd = 5,
        eeFormat_Hd = 6,
    };
    /// Display commands (the byte after the address).
    enum ECommand : uint8_t
    {
        eeCommand_Geometry = 0x01,
        eeCommand_Tally = 0x02,
        eeCommand_Colours = 0x03,
        eeCommand_Attributes = 0x04,
        eeCommand_Text = 0x05,
        eeCommand_Values = 0x07,
        eeCommand_Style = 0x08,
        eeCommand_Masks = 0x0B,
        eeCommand_GpiIndex = 0x0E,
        eeCommand_GpiEnable = 0x0F,
        eeCommand_Commit = 0x32,
    };
    static constexpr uint8_t kCommandLead = 0xCD;
    static constexpr uint16_t kNoTally = 0xFFFF;
    static constexpr uint16_t kFixedTallyBase = 0xF000;
    /// Highest fixed tally that still fits the 16-bit binding below 0xFFFF.
    static constexpr int32_t kMaxFixedTally = 0x0FFE;
    /// Highest number that is a bus address.
    static constexpr uint32_t kMaxAddress = 0xFF;
    /// Hints of the editor views.
    static constexpr int32_t kHintDisplays = 20;

    /// As loading creates it (number 0).
    CMonitorDisplay();
    /// Takes the next free number of the configuration.
    explicit CMonitorDisplay(CCommissioner* commissioner);
    /// Deletes every window of both lines.
    ~CMonitorDisplay() override;

    uint32_t GetNumber() const { return m_Number; }
    void SetNumber(uint32_t number) { m_Number = number; }
    const std::string& GetName() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }
    const std::string& GetComment() const { return m_Comment; }
    void SetComment(std::string comment) { m_Comment = std::move(comment); }
    int32_t GetFormat() const { return m_Format; }
    void SetFormat(int32_t format) { m_Format = format; }
    bool IsAutoConfigure() const { return m_bAutoConfigure; }
    void SetAutoConfigure(bool on) { m_bAutoConfigure = on; }
    CMonitorWall* GetWall() const;
    void SetWall(CMonitorWall* wall);
    CMonitorWall_Display* GetWallDisplay() const;
    void SetWallDisplay(CMonitorWall_Display* position);
    CMatrix_Component* GetGpiItem() const { return m_GpiItem.Get(); }
    void SetGpiItem(CMatrix_Component* item) { m_GpiItem = item; }

    /// The windows of line 0 or 1; null for any other line.
    std::vector<CMonitorDisplay_Item*>* GetLine(int32_t line);
    const std::vector<CMonitorDisplay_Item*>* GetLine(int32_t line) const;
    int32_t CountAutomaticItems(int32_t line) const;
    /// Every window of the line gives up its component and is deleted; then SetModified.
    void ClearLine(int32_t line);
    /// Clears the line, then `count` automatic windows side by side over the format's width.
    void CreateItems(int32_t line, int32_t count);
    /// Lays the lines out from the position's frames (see the source for the steps).
    void ApplyWallDisplay(CMonitorWall_Display* position);
    /// Line width and window height of the format.
    static int32_t LineWidthOf(int32_t format);
    static int32_t WindowHeightOf(int32_t format);
    /// The line SendLayout sends: 0 for format 3, else the wall's active line (0 without).
    int32_t GetSentLine() const;
    /// The display's layout to the sink (null: nothing); with `sendSignals` the tally windows'
    /// signals get the sink's signal update. A number above 255 is not sent (traced).
    void SendLayout(IMonitorDisplaySink* sink, bool sendSignals);
    /// The running times of the count-timer windows of the sent line, as window texts.
    void RefreshTimerTexts(IMonitorDisplaySink* sink);
    /// The sink's packet and text operations; a null sink receives nothing.
    static void SendPacket(IMonitorDisplaySink* sink, const uint8_t* bytes, size_t length);
    static void SendText(IMonitorDisplaySink* sink, uint8_t address, uint8_t window, const std::string& text);

    /// The signals the display's windows show (both lines).
    std::vector<CmSignal*> GetShownSignals() const;

    void Serialize(CArchive& ar) override;
    void OnComponentRemoved(CComponent* component) override;
    /// "UMD".
    std::string GetTypeName() const override;
    /// "UMD %02x", with " - " and the comment when there is one; "<NULL>" for null.
    std::string GetDisplayName() const override;
    static std::string DisplayNameOf(const CMonitorDisplay* display);

    /// The tally masks of formats 0 and 1.
    static uint32_t MaskSix(int32_t count, int32_t index);
    static uint32_t MaskTri(int32_t line, int32_t count, int32_t index, int32_t colour);

private:
    void LoadLine(CxArchive& ar, int32_t line);
    void StoreLine(CxArchive& ar, int32_t line);
    void DeleteLines();

    uint32_t m_Number = 0;
    std::string m_Name;
    std::string m_Comment;
    std::array<std::vector<CMonitorDisplay_Item*>, kLines> m_Lines;
    CComponentPointer<CMonitorWall> m_Wall{this, eeComponentPointer_Watch};
    CComponentPointer<CMonitorWall_Display> m_WallDisplay{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_GpiItem{this, eeComponentPointer_Watch};  // CGpi_Item
    bool m_bAutoConfigure = true;
    int32_t m_Format = eeFormat_Sd;
};
