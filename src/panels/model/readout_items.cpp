/*
 * Implements the panel items that show a clock, a peak meter and a storage folder, and the alarm
 * entry that holds one component. Each is saved as its base record, a version byte and its own
 * fields, and the loading branch must read them in the order in which the storing branch writes
 * them. The three items also build a tree of express nodes from their current state and copy their
 * settings from another item of the same class. The meter first resolves its sources for a panel
 * context and keeps the results, which its nodes and its trace output then use.
 */
#include "panels/model/readout_items.h"

#include "comm/express.h"
#include "core/cx_archive.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "gadgets/gadget_parameter.h"
#include "model/view_information.h"
#include "panels/model/panel.h"
#include "storage/storage_bin.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"

// The old name "CPanelPageItem_PeekMeter" creates the meter (core/cx_archive.cpp).
MV_IMPLEMENT_SERIAL(CPanelPageItem_Clock, CPanelPage_Item, 1)
MV_IMPLEMENT_SERIAL(CPanelPageItem_PeakMeter, CPanelPageItem_Attaching, 1)
MV_IMPLEMENT_SERIAL(CPanelPageItem_Storage, CPanelPage_Item, 1)
MV_IMPLEMENT_SERIAL(CPanelPageItem_AlarmsEntry, CMatrix_Component, 1)

namespace readout_items_detail
{

using page_item_record::Byte;
using page_item_record::ReadBool;

/// The version byte; a newer one is read in the newest layout.
uint8_t ReadoutVersion(CxArchive& ar)
{
    uint8_t version = 0;
    ar >> version;
    return version;
}

/// A component written as an object of the archive (null stays null).
void WriteReadoutObject(CxArchive& ar, const CMatrix_Component* component) { ar.WriteObject(component); }

/// A component read as an object of the archive, kept when it is of class `T`.
template <class T>
T* ReadReadoutObject(CxArchive& ar)
{
    // The object leaves the stream before its class is tested, so a reference of another class
    // becomes null without shifting the fields behind it.
    return DynamicDowncast<T>(ar.ReadObjectAs<CMatrix_Component>());
}

/// The item and its panel's display count a change.
void CountReadoutChange(CPanelPage_Item& item)
{
    // An item without a panel counts the change for itself alone.
    item.IncrementChangeCount();
    if (CPanel* panel = item.GetPanel())
        panel->BumpDisplayRevision();
}

/// A value node `tag` (0) under `parent`.
CExpressNode* ReadoutValueNode(CExpressNode* parent, uint16_t tag) { return new CExpressNode(parent, tag, uint32_t{0}); }

/// Longest walk up a storage tree (a corrupt file could hold a cycle).
constexpr int kMaxStorageDepth = 4096;

}  // namespace readout_items_detail

namespace rid = readout_items_detail;

// ---------------------------------------------------------------------------------------------
// Clock

CPanelPageItem_Clock::CPanelPageItem_Clock() { SetBackgroundColor(page_item_color::MakeOpaque(0xFFFFFF)); }

// The colour is set in the body, after the base constructor has run, so it replaces whatever
// background the base chose.
CPanelPageItem_Clock::CPanelPageItem_Clock(CPanel_Page* page, const SPanelRect& rect, int32_t kind)
    : CPanelPage_Item(page, rect, kind)
{
    SetBackgroundColor(page_item_color::MakeOpaque(0xFFFFFF));
}

// This and SetFormats only store their values; SetTimer is the one that also marks the item as
// modified.
void CPanelPageItem_Clock::SetShow(bool date, bool time)
{
    m_bShowDate = date;
    m_bShowTime = time;
}

void CPanelPageItem_Clock::SetFormats(std::string date, std::string time)
{
    m_strDateFormat = std::move(date);
    m_strTimeFormat = std::move(time);
}

// Only 1 selects the first timer; every other number selects the second. GetTimerVisible and
// SetTimer follow the same rule.
CTimer* CPanelPageItem_Clock::GetTimer(int which) const { return which == 1 ? m_pTimer1.Get() : m_pTimer2.Get(); }

CGpi* CPanelPageItem_Clock::GetTimerVisible(int which) const
{
    return which == 1 ? m_pTimer1Visible.Get() : m_pTimer2Visible.Get();
}

// Replaces the timer and its visibility GPI together, so passing null for either clears that
// reference instead of keeping the old one.
void CPanelPageItem_Clock::SetTimer(int which, CTimer* timer, CGpi* visible)
{
    (which == 1 ? m_pTimer1 : m_pTimer2) = timer;
    (which == 1 ? m_pTimer1Visible : m_pTimer2Visible) = visible;
    SetModified(this);
}

// The GPI's state decides; a timer without a GPI counts as shown and gives 1, even when no timer
// is set.
uint8_t CPanelPageItem_Clock::IsTimerShown(int which) const
{
    const CGpi* gpi = GetTimerVisible(which);
    return gpi ? rid::Byte(gpi->GetState()) : 1;
}

void CPanelPageItem_Clock::Serialize(CArchive& archive)
{
    using namespace rid;
    CPanelPage_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_Clock");
    SColors& c = m_Colors;
    if (ar.IsStoring())
    {
        // The format number goes out first because the loading branch takes the first byte as the
        // version.
        ar << kFormat << m_strCaption << m_strTimeZone << c.hours << c.minutes << c.seconds << c.digits << c.ticks
           << c.timer1 << c.timer2 << Byte(m_bShowDate) << Byte(m_bShowTime) << m_strDateFormat << m_strTimeFormat
           << m_nStyle;
        // Each timer is followed by its visibility GPI, the order in which they are read back. The
        // casts give the list one element type, which it could not deduce from timers and GPIs
        // mixed.
        for (const CMatrix_Component* reference :
             {static_cast<const CMatrix_Component*>(m_pTimer1.Get()), static_cast<const CMatrix_Component*>(m_pTimer1Visible.Get()),
              static_cast<const CMatrix_Component*>(m_pTimer2.Get()), static_cast<const CMatrix_Component*>(m_pTimer2Visible.Get())})
            WriteReadoutObject(ar, reference);
        return;
    }
    // The record grew in steps: version 0 holds the caption, 1 adds the time zone, 2 the main
    // colours, date, time, style and timers, 3 the two timer colours and 4 the tick colour. A
    // field that an older record lacks keeps the value the item had before loading.
    const uint8_t version = ReadoutVersion(ar);
    ar >> m_strCaption;
    if (version >= 1)
        ar >> m_strTimeZone;
    // Records of versions 0 and 1 end here; reading on would take bytes that belong to whatever
    // follows the item.
    if (version < 2)
        return;
    ar >> c.hours >> c.minutes >> c.seconds >> c.digits;
    // The tick colour came in a later version than the timer colours but stands before them. In a
    // version 3 record the timer colours follow the digits directly, so these two tests cannot be
    // merged or swapped.
    if (version >= 4)
        ar >> c.ticks;
    if (version >= 3)
        ar >> c.timer1 >> c.timer2;
    m_bShowDate = ReadBool(ar);
    m_bShowTime = ReadBool(ar);
    ar >> m_strDateFormat >> m_strTimeFormat >> m_nStyle;
    // The four references must be read in this order even when they are null, since each takes its
    // own place in the stream.
    m_pTimer1 = ReadReadoutObject<CTimer>(ar);
    m_pTimer1Visible = ReadReadoutObject<CGpi>(ar);
    m_pTimer2 = ReadReadoutObject<CTimer>(ar);
    m_pTimer2Visible = ReadReadoutObject<CGpi>(ar);
}

/// Node 0x1012:
///
///     0x2101 kind, 0x2012 rectangle, 0x2111 foreground, 0x2112 background, 0x211D caption,
///     0x1033 style (flag), 0x2186 time zone,
///     0x218F (0) colours: 0x2187 hours 0x2188 minutes 0x2189 seconds 0x218A digits 0x2190 ticks
///                         0x218B timer 1 0x218C timer 2
///     0x218D (0) date: 0x4029 shown, 0x2118 format      0x218E (0) time: the same
///     0x218B timer 1: 0x4029 shown                       0x218C timer 2: 0x4029 shown
void CPanelPageItem_Clock::ExportExpress(CExpressNode* parent)
{
    using namespace rid;
    if (!parent)
        return;
    // The new node is handed its parent at construction and is not deleted here; this method only
    // fills it.
    auto* node = new CExpressNode(parent, 0x1012, this);
    node->AddInteger(0x2101, GetItemKind());
    node->AddRect(0x2012, page_item_record::ExpressRect(GetRect()));
    node->AddColor(0x2111, GetFrameColor());
    node->AddColor(0x2112, GetBackgroundColor());
    node->AddText(0x211D, m_strCaption);
    node->AddFlag(0x1033, static_cast<uint32_t>(m_nStyle));
    node->AddText(0x2186, m_strTimeZone);
    // The colours need a node of their own: tags 0x218B and 0x218C mean timer colours below it,
    // but directly below the item they mark the timers themselves.
    CExpressNode* colors = ReadoutValueNode(node, 0x218F);
    colors->AddColor(0x2187, m_Colors.hours);
    colors->AddColor(0x2188, m_Colors.minutes);
    colors->AddColor(0x2189, m_Colors.seconds);
    colors->AddColor(0x218A, m_Colors.digits);
    colors->AddColor(0x2190, m_Colors.ticks);
    colors->AddColor(0x218B, m_Colors.timer1);
    colors->AddColor(0x218C, m_Colors.timer2);
    // Date and time use the same two tags, 0x4029 and 0x2118, and are told apart by their parent
    // node alone.
    CExpressNode* date = ReadoutValueNode(node, 0x218D);
    date->AddByte(0x4029, Byte(m_bShowDate));
    date->AddText(0x2118, m_strDateFormat);
    CExpressNode* time = ReadoutValueNode(node, 0x218E);
    time->AddByte(0x4029, Byte(m_bShowTime));
    time->AddText(0x2118, m_strTimeFormat);
    (new CExpressNode(node, 0x218B, m_pTimer1.Get()))->AddByte(0x4029, IsTimerShown(1));
    (new CExpressNode(node, 0x218C, m_pTimer2.Get()))->AddByte(0x4029, IsTimerShown(2));
    // The timers are listed as referenced components besides having nodes. Their visibility GPIs
    // are not listed; only the state each has at this moment is written, as the 0x4029 byte.
    node->AddReferencedComponent(m_pTimer1.Get());
    node->AddReferencedComponent(m_pTimer2.Get());
}

// The exported nodes hold a snapshot of the visibility GPIs, so a notification from either one has
// to raise the change counts. Notifications of kind 5 and those from other components are passed
// over, and the result is true in every case.
bool CPanelPageItem_Clock::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    if (source && kind != 5 && (source == m_pTimer1Visible.Get() || source == m_pTimer2Visible.Get()))
        rid::CountReadoutChange(*this);
    return true;
}

void CPanelPageItem_Clock::CopyFrom(const CPanelPage_Item& other)
{
    CPanelPage_Item::CopyFrom(other);
    // The base settings are already copied at this point, so an item of another class still passes
    // on what all page items share.
    const auto* clock = dynamic_cast<const CPanelPageItem_Clock*>(&other);
    if (!clock)
        return;
    m_strCaption = clock->m_strCaption;
    m_strTimeZone = clock->m_strTimeZone;
    m_Colors = clock->m_Colors;
    m_bShowDate = clock->m_bShowDate;
    m_bShowTime = clock->m_bShowTime;
    m_strDateFormat = clock->m_strDateFormat;
    m_strTimeFormat = clock->m_strTimeFormat;
    m_nStyle = clock->m_nStyle;
    // Only the pointers are taken over: the copy refers to the same timers and GPIs as the
    // original.
    m_pTimer1 = clock->m_pTimer1.Get();
    m_pTimer1Visible = clock->m_pTimer1Visible.Get();
    m_pTimer2 = clock->m_pTimer2.Get();
    m_pTimer2Visible = clock->m_pTimer2Visible.Get();
}

// ---------------------------------------------------------------------------------------------
// Peak meter

const char* CPanelPageItem_PeakMeter::SourceName(ESource source)
{
    // Indexed by ESource, so the order must match the enumeration. These names are also the keys
    // under which sources are resolved and collected for a context, so a changed text changes the
    // lookup.
    static constexpr const char* kNames[eeSourceCount] = {"Left",      "Right",      "Correlation",
                                                           "LeftAlarm", "RightAlarm", "CorrelationAlarm"};
    // A value out of range gives an empty text, not null, so the result can be used as a string
    // without a test.
    return source >= 0 && source < eeSourceCount ? kNames[source] : "";
}

CPanelPageItem_PeakMeter::CPanelPageItem_PeakMeter() { SetFrameColor(page_item_color::MakeOpaque(0)); }

CPanelPageItem_PeakMeter::CPanelPageItem_PeakMeter(CPanel_Page* page, const SPanelRect& rect, int32_t kind)
    : CPanelPageItem_Attaching(page, rect, kind)
{
    SetFrameColor(page_item_color::MakeOpaque(0));
    // Converts the background that the base constructor set, so it has to run after it; the
    // default constructor leaves the base's background as it is.
    SetBackgroundColor(page_item_color::Rgb(GetBackgroundColor()));
}

// All four parameters are strings, so swapped arguments would still compile. The order is style,
// segments, effect, channels, while the express node lists the channels before the effect.
void CPanelPageItem_PeakMeter::SetScale(std::string style, std::string segments, std::string effect,
                                        std::string channels)
{
    m_strStyle = std::move(style);
    m_strSegments = std::move(segments);
    m_strEffect = std::move(effect);
    m_strChannels = std::move(channels);
}

// Gives the source as configured, before any context is applied; GetEffectiveSource gives the
// resolved one.
CMatrix_Component* CPanelPageItem_PeakMeter::GetSource(ESource source) const
{
    switch (source)
    {
    case eeLeft: return m_pLeft.Get();
    case eeRight: return m_pRight.Get();
    case eeCorrelation: return m_pCorrelation.Get();
    case eeLeftAlarm: return m_pLeftAlarm.Get();
    case eeRightAlarm: return m_pRightAlarm.Get();
    case eeCorrelationAlarm: return m_pCorrelationAlarm.Get();
    default: return nullptr;
    }
}

bool CPanelPageItem_PeakMeter::SetSource(ESource source, CMatrix_Component* component)
{
    auto* parameter = DynamicDowncast<CGadget_Parameter>(component);
    // The left and right alarms take any component. The other four sources, the correlation alarm
    // among them, take gadget parameters only.
    const bool anyKind = source == eeLeftAlarm || source == eeRightAlarm;
    // Null passes this test and clears the source. A component of the wrong class is refused
    // before anything is changed, so the old source stays and the item is not marked as modified.
    if (component && !parameter && !anyKind)
        return false;
    switch (source)
    {
    case eeLeft: m_pLeft = parameter; break;
    case eeRight: m_pRight = parameter; break;
    case eeCorrelation: m_pCorrelation = parameter; break;
    case eeLeftAlarm: m_pLeftAlarm = component; break;
    case eeRightAlarm: m_pRightAlarm = component; break;
    case eeCorrelationAlarm: m_pCorrelationAlarm = parameter; break;
    default: return false;
    }
    SetModified(this);
    return true;
}

// Returns what the last BuildExpressForContext stored and resolves nothing itself, so building for
// another context replaces these answers.
CMatrix_Component* CPanelPageItem_PeakMeter::GetEffectiveSource(ESource source) const
{
    switch (source)
    {
    case eeLeft: return m_pLeftNow.Get();
    case eeRight: return m_pRightNow.Get();
    case eeCorrelation: return m_pCorrelationNow.Get();
    case eeLeftAlarm: return m_pLeftAlarmNow.Get();
    case eeRightAlarm: return m_pRightAlarmNow.Get();
    case eeCorrelationAlarm: return m_pCorrelationAlarmNow.Get();
    default: return nullptr;
    }
}

// Resolves anew on every call and stores nothing; BuildExpressForContext keeps the results.
CMatrix_Component* CPanelPageItem_PeakMeter::EffectiveSource(CPanel_Context* context, ESource source)
{
    return ResolveAttachment(context, SourceName(source), GetSource(source));
}

void CPanelPageItem_PeakMeter::Serialize(CArchive& archive)
{
    using namespace rid;
    // Names CPanelPage_Item and not the direct base, so the page item's record comes first in the
    // file. Calling a different class here could change the layout of saved configurations.
    CPanelPage_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_PeakMeter");
    if (ar.IsStoring())
    {
        ar << kFormat << m_strStyle << m_strSegments << m_strEffect << m_strChannels << m_strCaption;
        // Writes the six sources in the order of the enumeration, while loading reads them one by
        // one by name. Reordering ESource would therefore change the file format.
        for (int i = 0; i < eeSourceCount; ++i)
            WriteReadoutObject(ar, GetSource(static_cast<ESource>(i)));
        ar << m_nDbOffset;
        return;
    }
    const uint8_t version = ReadoutVersion(ar);
    ar >> m_strStyle >> m_strSegments >> m_strEffect >> m_strChannels >> m_strCaption;
    // A record below version 2 has the five texts and no sources. Version 2 adds left, right,
    // correlation and the left alarm, 3 the right alarm, 4 the correlation alarm and 5 the dB
    // offset. Each addition went to the end, so a version 3 record simply stops after the right
    // alarm.
    if (version >= 2)
    {
        m_pLeft = ReadReadoutObject<CGadget_Parameter>(ar);
        m_pRight = ReadReadoutObject<CGadget_Parameter>(ar);
        m_pCorrelation = ReadReadoutObject<CGadget_Parameter>(ar);
        m_pLeftAlarm = ReadReadoutObject<CMatrix_Component>(ar);
    }
    if (version >= 3)
        m_pRightAlarm = ReadReadoutObject<CMatrix_Component>(ar);
    if (version >= 4)
        m_pCorrelationAlarm = ReadReadoutObject<CGadget_Parameter>(ar);
    if (version >= 5)
        ar >> m_nDbOffset;
}

/// Node 0x100C (0x2101 carries the style text here, not the kind):
///
///     0x2012 rectangle, 0x2101 style, 0x2157 segments, 0x2159 channels, 0x2158 effect,
///     0x211D caption, 0x2111 foreground, 0x2112 background,
///     0x2174 .. 0x2179 effective left, right, correlation, left, right, correlation alarm,
///     0x217B dB offset (flag)
void CPanelPageItem_PeakMeter::BuildExpressForContext(CExpressNode* parent, CPanel_Context* context)
{
    if (!parent)
        return;
    // All six sources are resolved before the node is built, because the loop below reads them
    // through GetEffectiveSource. The downcasts turn a resolved component that is not a gadget
    // parameter into null; the left and right alarms keep any class.
    m_pLeftNow = DynamicDowncast<CGadget_Parameter>(EffectiveSource(context, eeLeft));
    m_pRightNow = DynamicDowncast<CGadget_Parameter>(EffectiveSource(context, eeRight));
    m_pCorrelationNow = DynamicDowncast<CGadget_Parameter>(EffectiveSource(context, eeCorrelation));
    m_pLeftAlarmNow = EffectiveSource(context, eeLeftAlarm);
    m_pRightAlarmNow = EffectiveSource(context, eeRightAlarm);
    m_pCorrelationAlarmNow = DynamicDowncast<CGadget_Parameter>(EffectiveSource(context, eeCorrelationAlarm));
    auto* node = new CExpressNode(parent, 0x100C, this);
    node->AddRect(0x2012, page_item_record::ExpressRect(GetRect()));
    node->AddText(0x2101, m_strStyle);
    node->AddText(0x2157, m_strSegments);
    node->AddText(0x2159, m_strChannels);
    node->AddText(0x2158, m_strEffect);
    node->AddText(0x211D, m_strCaption);
    node->AddColor(0x2111, GetFrameColor());
    node->AddColor(0x2112, GetBackgroundColor());
    // The tag is counted up from the source number: left (0) gives 0x2174 and the correlation
    // alarm (5) gives 0x2179. This holds only while ESource and the tags run in the same order
    // without gaps.
    for (int i = 0; i < eeSourceCount; ++i)
        node->AddComponentReference(static_cast<uint16_t>(0x2174 + i), GetEffectiveSource(static_cast<ESource>(i)));
    node->AddFlag(0x217B, static_cast<uint32_t>(m_nDbOffset));
    // Both the configured and the effective alarms are listed, matching the six references that
    // OnReferenceNotify compares. The left, right and correlation sources are not listed here.
    for (ESource alarm : {eeLeftAlarm, eeRightAlarm, eeCorrelationAlarm})
        node->AddReferencedComponent(GetSource(alarm));
    for (ESource alarm : {eeLeftAlarm, eeRightAlarm, eeCorrelationAlarm})
        node->AddReferencedComponent(GetEffectiveSource(alarm));
}

bool CPanelPageItem_PeakMeter::ResolveAttachments(CPanel_Context* context, CPanel_DynamicAttachments& record)
{
    bool changed = false;
    // The |= evaluates its right side each time, so all six sources are collected even after the
    // first has changed; a short-circuiting || would leave the rest out of the record.
    for (ESource source : {eeLeft, eeLeftAlarm, eeRight, eeRightAlarm, eeCorrelation, eeCorrelationAlarm})
        changed |= CollectAttachment(context, record, SourceName(source), GetSource(source));
    // Counts one change for the whole pass, however many sources differ.
    if (changed)
        CountChange();
    return changed;
}

bool CPanelPageItem_PeakMeter::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    // Everything below only writes trace output, and only for a meter whose caption is "trace" in
    // upper or lower case. The result is true on every path.
    if (!source || kind == 5 || !EqualsNoCase(m_strCaption, "trace"))
        return true;
    struct SLine
    {
        CMatrix_Component* reference;
        const char* what;
    };
    // The configured alarms stand before the dynamic ones and the search stops at the first match.
    // A component that is both is thus reported once, under its configured name.
    const SLine lines[] = {
        {m_pLeftAlarm.Get(), "Alarm Left"},
        {m_pRightAlarm.Get(), "Alarm Right"},
        {m_pCorrelationAlarm.Get(), "Alarm Correlation"},
        {m_pLeftAlarmNow.Get(), "Alarm Dynamic Left"},
        {m_pRightAlarmNow.Get(), "Alarm Dynamic Right"},
        {m_pCorrelationAlarmNow.Get(), "Alarm Dynamic Correlation"},
    };
    for (const SLine& line : lines)
        if (line.reference && line.reference == source)
        {
            // An alarm that is not a gadget parameter has no value to format and is traced with an
            // empty text.
            const auto* parameter = DynamicDowncast<CGadget_Parameter>(line.reference);
            const std::string value = parameter ? parameter->FormatValue(false, false) : std::string();
            // The number is cut to its low 32 bits because %08x expects an unsigned int.
            TracePlain("\vPPM: %s - %08x %s = %s (%d)\v", m_strCaption.c_str(),
                       static_cast<unsigned>(line.reference->GetRsn().GetValue() & 0xFFFFFFFFu), line.what,
                       value.c_str(), static_cast<int>(kind));
            break;
        }
    return true;
}

void CPanelPageItem_PeakMeter::CopyFrom(const CPanelPage_Item& other)
{
    CPanelPage_Item::CopyFrom(other);
    const auto* meter = dynamic_cast<const CPanelPageItem_PeakMeter*>(&other);
    if (!meter)
        return;
    m_strCaption = meter->m_strCaption;
    // The effective sources are not copied: they belong to the context the other meter was built
    // for, and BuildExpressForContext sets them for this one.
    SetScale(meter->m_strStyle, meter->m_strSegments, meter->m_strEffect, meter->m_strChannels);
    m_nDbOffset = meter->m_nDbOffset;
    m_pLeft = meter->m_pLeft.Get();
    m_pRight = meter->m_pRight.Get();
    m_pCorrelation = meter->m_pCorrelation.Get();
    m_pLeftAlarm = meter->m_pLeftAlarm.Get();
    m_pRightAlarm = meter->m_pRightAlarm.Get();
    m_pCorrelationAlarm = meter->m_pCorrelationAlarm.Get();
}

int32_t CPanelPageItem_PeakMeter::QueryDrop(const std::vector<CMatrix_Component*>& dragged) const
{
    // One view information among the dragged components is enough for a link; null entries are
    // skipped, and an empty list gives 0.
    for (const CMatrix_Component* component : dragged)
        if (component && component->IsKindOf(CMatrix_ViewInformation::GetThisClass()))
            return kDropLink;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Storage list

CPanelPageItem_Storage::CPanelPageItem_Storage() { SetBackgroundColor(page_item_color::MakeOpaque(0xFFFFFF)); }

CPanelPageItem_Storage::CPanelPageItem_Storage(CPanel_Page* page, const SPanelRect& rect, int32_t kind)
    : CPanelPage_Item(page, rect, kind)
{
    SetBackgroundColor(page_item_color::MakeOpaque(0xFFFFFF));
}

CMatrix_Storage* CPanelPageItem_Storage::GetStorage() const { return m_pStorage.Get(); }

void CPanelPageItem_Storage::SetStorage(CMatrix_Storage* storage)
{
    m_pStorage = storage;
    SetModified(this);
}

bool CPanelPageItem_Storage::IsBelowFolder(const CMatrix_Storage* node) const
{
    const CMatrix_Storage* folder = m_pStorage.Get();
    // The folder is not below itself, and without a folder or a node the answer is false.
    if (!folder || !node || node == folder)
        return false;
    int depth = 0;
    // Climbs from the node's parent towards the root. With folder A, its child B and B's child C,
    // asking for C meets B and then A and gives true. After 4096 ancestors the walk gives up with
    // false, so a loop in the parents cannot hang it.
    for (const CMatrix_Storage* up = node->GetParent(); up && depth < rid::kMaxStorageDepth; up = up->GetParent(), ++depth)
        if (up == folder)
            return true;
    return false;
}

bool CPanelPageItem_Storage::IsInFolder(const CMatrix_Storage* node) const
{
    // The null test must come first: with no folder set, a null node would equal the null folder
    // and count as inside.
    return node && (node == m_pStorage.Get() || IsBelowFolder(node));
}

void CPanelPageItem_Storage::Serialize(CArchive& archive)
{
    using namespace rid;
    CPanelPage_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_Storage");
    SOptions& o = m_Options;
    if (ar.IsStoring())
    {
        // The three reserved values are written back as they were read, so loading and saving does
        // not alter them.
        ar << kFormat << Byte(o.load) << Byte(o.store) << m_bReserved[0] << m_bReserved[1] << m_bReserved[2]
           << Byte(o.createDiscs) << Byte(o.deleteDiscs) << Byte(o.renameDiscs) << Byte(o.askBeforeLoadOrStore);
        // The same call serves both directions, so it must stand at the same place in the storing
        // and the loading branch: after the last option.
        ar.SerializePointer(m_pStorage);
        return;
    }
    const uint8_t version = ReadoutVersion(ar);
    o.load = ReadBool(ar);
    o.store = ReadBool(ar);
    ar >> m_bReserved[0] >> m_bReserved[1] >> m_bReserved[2];
    o.createDiscs = ReadBool(ar);
    o.deleteDiscs = ReadBool(ar);
    o.renameDiscs = ReadBool(ar);
    // A version 0 record goes straight from the rename option to the storage pointer. Reading this
    // byte there would take the first byte of the pointer's data.
    if (version >= 1)
        o.askBeforeLoadOrStore = ReadBool(ar);
    ar.SerializePointer(m_pStorage);
}

/// Node 0x1011:
///
///     0x2101 kind, 0x2012 rectangle, 0x2111 foreground, 0x2112 background, 0x4020 .. 0x4022 0,
///     0x4023 create, 0x4024 rename, 0x4025 delete, 0x4026 load, 0x4027 store, 0x4028 ask,
///     0x2181 (0): the folder's own node
void CPanelPageItem_Storage::ExportExpress(CExpressNode* parent)
{
    using namespace rid;
    if (!parent)
        return;
    CExpressNode* node = page_item_record::BeginItemNode(parent, 0x1011, *this);
    // Zeros go out whatever the reserved members hold; their values are kept for the archive only.
    for (uint16_t reserved : {0x4020, 0x4021, 0x4022})
        node->AddByte(reserved, 0);
    // The tags run create, rename, delete, while the archive holds create, delete, rename, so the
    // two lists cannot be copied from each other.
    node->AddByte(0x4023, Byte(m_Options.createDiscs));
    node->AddByte(0x4024, Byte(m_Options.renameDiscs));
    node->AddByte(0x4025, Byte(m_Options.deleteDiscs));
    node->AddByte(0x4026, Byte(m_Options.load));
    node->AddByte(0x4027, Byte(m_Options.store));
    node->AddByte(0x4028, Byte(m_Options.askBeforeLoadOrStore));
    // This node is created even without a storage, so the item then has an empty 0x2181 node and
    // no referenced component.
    CExpressNode* folder = ReadoutValueNode(node, 0x2181);
    if (CMatrix_Storage* storage = m_pStorage.Get())
    {
        // The storage writes its own node below the 0x2181 node, not directly below the item.
        storage->ExportExpress(folder);
        node->AddReferencedComponent(storage);
    }
}

void CPanelPageItem_Storage::CopyFrom(const CPanelPage_Item& other)
{
    CPanelPage_Item::CopyFrom(other);
    const auto* list = dynamic_cast<const CPanelPageItem_Storage*>(&other);
    if (!list)
        return;
    // The reserved values are copied along with the options, so a copy is saved with the same
    // bytes. The storage itself is shared, not duplicated.
    m_Options = list->m_Options;
    for (int i = 0; i < 3; ++i)
        m_bReserved[i] = list->m_bReserved[i];
    m_pStorage = list->m_pStorage.Get();
}

// ---------------------------------------------------------------------------------------------
// Alarm entry

void CPanelPageItem_AlarmsEntry::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_AlarmsEntry");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kFormat;
        rid::WriteReadoutObject(ar, m_pComponent.Get());
        return;
    }
    (void)rid::ReadoutVersion(ar);
    // The version byte has to be consumed before the reference, although its value does not
    // matter: every version is read alike.
    m_pComponent = rid::ReadReadoutObject<CMatrix_Component>(ar);
}

bool CPanelPageItem_Clock::GetPropertyPageClasses(std::vector<std::string>& classes) const
{
    // The pages are given by class name as text, so the compiler does not notice when a dialog
    // class is renamed; the same holds for the two lists below.
    return ListPropertyPages(classes, {"CDialog_ObjectProperty_PI_Clock", "CDialog_ObjectProperty_PI_Color"});
}

bool CPanelPageItem_PeakMeter::GetPropertyPageClasses(std::vector<std::string>& classes) const
{
    return ListPropertyPages(classes, {"CDialog_ObjectProperty_PI_PeakmeterStyle",
                                      "CDialog_ObjectProperty_PI_Peakmeter",
                                      "CDialog_ObjectProperty_PI_Color",
                                      "CDialog_ObjectProperty_Dynamic"});
}

bool CPanelPageItem_Storage::GetPropertyPageClasses(std::vector<std::string>& classes) const
{
    return ListPropertyPages(classes, {"CDialog_ObjectProperty_PI_Storage"});
}
