// Page items a software panel shows from their settings alone: the clock and date display with
// two count timers (kind 32917), the audio peak meter fed by gadget parameters (kind 32906), the
// storage list through which the panel user loads and stores presets (kind 32916); and the alarm
// entry, a small stored record that refers to one component.
//
// Stored forms (after the page-item base; each a version byte, then the fields):
//
//     clock, version 4:   caption, time zone, colours hours, minutes, seconds, digits, ticks (>= 4),
//                         timer 1, timer 2 (>= 3), show date, show time, date format, time format,
//                         style, timer 1, its GPI, timer 2, its GPI (objects)
//                         (version 0: caption only; 1: time zone too; 2 and up the rest)
//     peak meter, v 5:    style, segments, effect, channels, caption, left, right, correlation,
//                         left alarm (>= 2), right alarm (>= 3), correlation alarm (>= 4)
//                         (objects), dB offset (>= 5)
//     storage list, v 1:  load, store, three reserved, create, delete, rename, ask before load or
//                         store (>= 1), then the folder (a component pointer)
//     alarm entry, v 0:   after the component part: the component (an object)
//
// A newer version than these is read in the newest layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "panels/model/page_items.h"

class CGadget_Parameter;
class CGpi;
class CMatrix_Storage;
class CTimer;

class CPanelPageItem_Clock : public CPanelPage_Item
{
    MV_DECLARE_SERIAL(CPanelPageItem_Clock)

public:
    static constexpr uint8_t kFormat = 4;

    /// "Analog Clock" ... "Digital Timer".
    enum EStyle : int32_t
    {
        eeAnalogClock = 0,
        eeAnalogClockWithDigital = 1,
        eeAnalogTimer = 2,
        eeDigitalClock = 3,
        eeDigitalClockWithDate = 4,
        eeDigitalTimer = 5,
    };

    CPanelPageItem_Clock();
    CPanelPageItem_Clock(CPanel_Page* page, const SPanelRect& rect, int32_t kind);

    void Serialize(CArchive& archive) override;
    bool GetPropertyPageClasses(std::vector<std::string>& classes) const override;
    /// Properties brings the property box with the item's pages; it stays enabled.
    bool OnItemCommand(uint32_t id, IPageItemCommandHost& host) override;
    void OnUpdateItemCommand(uint32_t id, bool& enabled) const override { (void)id, (void)enabled; }
    /// Node 0x1012: kind, rectangle, colours, caption, style, time zone, the colour, date and
    /// time nodes and one node per timer with its visibility; both timers referenced.
    void ExportExpress(CExpressNode* parent) override;
    /// A change of a timer's visibility GPI counts as a change of the item (and of its panel's
    /// display).
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    using CPanelPage_Item::CopyFrom;
    void CopyFrom(const CPanelPage_Item& other) override;

    /// The seven colours in stored order.
    struct SColors
    {
        uint32_t hours = 0;
        uint32_t minutes = 0;
        uint32_t seconds = 0x0000FF;
        uint32_t digits = 0xFFFFFF;
        uint32_t ticks = 0xFFFFFF;
        uint32_t timer1 = 0x0000FF;
        uint32_t timer2 = 0x00FF00;
        friend bool operator==(const SColors&, const SColors&) = default;
    };

    const std::string& GetCaption() const { return m_strCaption; }
    void SetCaption(std::string caption) { m_strCaption = std::move(caption); }
    /// Empty: the time zone of the panel's own computer.
    const std::string& GetTimeZone() const { return m_strTimeZone; }
    void SetTimeZone(std::string zone) { m_strTimeZone = std::move(zone); }
    const SColors& GetColors() const { return m_Colors; }
    void SetColors(const SColors& colors) { m_Colors = colors; }
    bool IsShowDate() const { return m_bShowDate; }
    bool IsShowTime() const { return m_bShowTime; }
    void SetShow(bool date, bool time);
    const std::string& GetDateFormat() const { return m_strDateFormat; }
    const std::string& GetTimeFormat() const { return m_strTimeFormat; }
    void SetFormats(std::string date, std::string time);
    int32_t GetStyle() const { return m_nStyle; }
    void SetStyle(int32_t style) { m_nStyle = style; }
    CTimer* GetTimer(int which) const;
    CGpi* GetTimerVisible(int which) const;
    /// Timer 1 or 2 with the GPI that shows it (null: always shown).
    void SetTimer(int which, CTimer* timer, CGpi* visible);
    /// 1 while the timer's GPI is set, and without a GPI; 0 otherwise.
    uint8_t IsTimerShown(int which) const;

private:
    std::string m_strCaption;
    std::string m_strTimeZone;
    SColors m_Colors;
    bool m_bShowDate = false;
    bool m_bShowTime = true;
    std::string m_strDateFormat;
    std::string m_strTimeFormat;
    int32_t m_nStyle = eeAnalogClock;
    CComponentPointer<CTimer> m_pTimer1{this, eeComponentPointer_Refer};
    CComponentPointer<CGpi> m_pTimer1Visible{this, eeComponentPointer_Refer};
    CComponentPointer<CTimer> m_pTimer2{this, eeComponentPointer_Refer};
    CComponentPointer<CGpi> m_pTimer2Visible{this, eeComponentPointer_Refer};
};

class CPanelPageItem_PeakMeter : public CPanelPageItem_Attaching
{
    MV_DECLARE_SERIAL(CPanelPageItem_PeakMeter)

public:
    static constexpr uint8_t kFormat = 5;
    /// The drop effect answered while views are dragged over the meter.
    static constexpr int32_t kDropLink = 4;

    /// The six sources in stored order.
    enum ESource
    {
        eeLeft,
        eeRight,
        eeCorrelation,
        eeLeftAlarm,
        eeRightAlarm,
        eeCorrelationAlarm,
        eeSourceCount,
    };
    /// The script variable that replaces a source: "Left" ... "CorrelationAlarm".
    static const char* SourceName(ESource source);

    CPanelPageItem_PeakMeter();
    CPanelPageItem_PeakMeter(CPanel_Page* page, const SPanelRect& rect, int32_t kind);

    void Serialize(CArchive& archive) override;
    bool GetPropertyPageClasses(std::vector<std::string>& classes) const override;
    /// Properties brings the property box with the item's pages; it stays enabled.
    bool OnItemCommand(uint32_t id, IPageItemCommandHost& host) override;
    void OnUpdateItemCommand(uint32_t id, bool& enabled) const override { (void)id, (void)enabled; }
    /// The meter exports only for a context (BuildExpressForContext).
    void ExportExpress(CExpressNode* parent) override { (void)parent; }
    /// Node 0x100C: rectangle, the four scale texts, caption, colours, the six effective sources
    /// and the dB offset; the configured and effective alarm sources referenced.
    void BuildExpressForContext(CExpressNode* parent, CPanel_Context* context) override;
    /// The context's script variables of the six names, else the configured sources, into the
    /// record; a change counts as a change of the item and of its panel's display.
    bool ResolveAttachments(CPanel_Context* context, CPanel_DynamicAttachments& record) override;
    /// With the caption "trace" (any case): a trace line for an alarm source's change.
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    using CPanelPage_Item::CopyFrom;
    void CopyFrom(const CPanelPage_Item& other) override;
    /// The editor's drag test: the link effect when a view is among the dragged, else 0.
    int32_t QueryDrop(const std::vector<CMatrix_Component*>& dragged) const;

    const std::string& GetCaption() const { return m_strCaption; }
    void SetCaption(std::string caption) { m_strCaption = std::move(caption); }
    const std::string& GetStyle() const { return m_strStyle; }
    const std::string& GetSegments() const { return m_strSegments; }
    const std::string& GetEffect() const { return m_strEffect; }
    const std::string& GetChannels() const { return m_strChannels; }
    void SetScale(std::string style, std::string segments, std::string effect, std::string channels);
    int32_t GetDbOffset() const { return m_nDbOffset; }
    void SetDbOffset(int32_t offset) { m_nDbOffset = offset; }
    /// The configured source (left, right and the correlation alarm are gadget parameters; the
    /// channel alarms any component).
    CMatrix_Component* GetSource(ESource source) const;
    /// Refused (false, nothing changed) for a component of the wrong class.
    bool SetSource(ESource source, CMatrix_Component* component);
    /// The effective source of the last export.
    CMatrix_Component* GetEffectiveSource(ESource source) const;

private:
    /// The script variable of the source's name for this item in the context, else the
    /// configured source.
    CMatrix_Component* EffectiveSource(CPanel_Context* context, ESource source);

    std::string m_strCaption;
    std::string m_strStyle = "DIN";
    std::string m_strSegments = "53";
    std::string m_strEffect = "Smooth";
    std::string m_strChannels = "Both";
    int32_t m_nDbOffset = 0;
    CComponentPointer<CGadget_Parameter> m_pLeft{this, eeComponentPointer_Refer};
    CComponentPointer<CGadget_Parameter> m_pRight{this, eeComponentPointer_Refer};
    CComponentPointer<CGadget_Parameter> m_pCorrelation{this, eeComponentPointer_Refer};
    CComponentPointer<CMatrix_Component> m_pLeftAlarm{this, eeComponentPointer_Refer};
    CComponentPointer<CMatrix_Component> m_pRightAlarm{this, eeComponentPointer_Refer};
    CComponentPointer<CGadget_Parameter> m_pCorrelationAlarm{this, eeComponentPointer_Refer};
    // Run time, not stored: the sources of the last export.
    CComponentPointer<CGadget_Parameter> m_pLeftNow{this, eeComponentPointer_Refer};
    CComponentPointer<CGadget_Parameter> m_pRightNow{this, eeComponentPointer_Refer};
    CComponentPointer<CGadget_Parameter> m_pCorrelationNow{this, eeComponentPointer_Refer};
    CComponentPointer<CMatrix_Component> m_pLeftAlarmNow{this, eeComponentPointer_Refer};
    CComponentPointer<CMatrix_Component> m_pRightAlarmNow{this, eeComponentPointer_Refer};
    CComponentPointer<CGadget_Parameter> m_pCorrelationAlarmNow{this, eeComponentPointer_Refer};
};

class CPanelPageItem_Storage : public CPanelPage_Item
{
    MV_DECLARE_SERIAL(CPanelPageItem_Storage)

public:
    static constexpr uint8_t kFormat = 1;

    /// What the panel user may do in the list.
    struct SOptions
    {
        bool load = true;
        bool store = false;
        bool createDiscs = false;
        bool deleteDiscs = false;
        bool renameDiscs = false;
        bool askBeforeLoadOrStore = true;
        friend bool operator==(const SOptions&, const SOptions&) = default;
    };

    CPanelPageItem_Storage();
    CPanelPageItem_Storage(CPanel_Page* page, const SPanelRect& rect, int32_t kind);

    void Serialize(CArchive& archive) override;
    bool GetPropertyPageClasses(std::vector<std::string>& classes) const override;
    /// Properties brings the property box with the item's pages; it stays enabled.
    bool OnItemCommand(uint32_t id, IPageItemCommandHost& host) override;
    void OnUpdateItemCommand(uint32_t id, bool& enabled) const override { (void)id, (void)enabled; }
    /// Node 0x1011: kind, rectangle, colours, the option bytes, then the folder describing
    /// itself below 0x2181 (empty without one) and referenced.
    void ExportExpress(CExpressNode* parent) override;
    using CPanelPage_Item::CopyFrom;
    void CopyFrom(const CPanelPage_Item& other) override;

    const SOptions& GetOptions() const { return m_Options; }
    void SetOptions(const SOptions& options) { m_Options = options; }
    /// The folder the list shows.
    CMatrix_Storage* GetStorage() const;
    void SetStorage(CMatrix_Storage* storage);
    /// True when `node` lies strictly below the list's folder (false without a folder).
    bool IsBelowFolder(const CMatrix_Storage* node) const;
    /// The folder itself or a node below it.
    bool IsInFolder(const CMatrix_Storage* node) const;

private:
    SOptions m_Options;
    // Stored and read back, never offered nor sent.
    uint8_t m_bReserved[3] = {0, 0, 0};
    CComponentPointer<CMatrix_Storage> m_pStorage{this, eeComponentPointer_Refer};
};

/// A stored reference to one component (configurations hold such entries; nothing else uses
/// them).
class CPanelPageItem_AlarmsEntry : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CPanelPageItem_AlarmsEntry)

public:
    static constexpr uint8_t kFormat = 0;

    CPanelPageItem_AlarmsEntry() = default;
    explicit CPanelPageItem_AlarmsEntry(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

    void Serialize(CArchive& archive) override;
    CMatrix_Component* GetComponent() const { return m_pComponent.Get(); }
    void SetComponent(CMatrix_Component* component) { m_pComponent = component; }

private:
    CComponentPointer<CMatrix_Component> m_pComponent{this, eeComponentPointer_Refer};
};
