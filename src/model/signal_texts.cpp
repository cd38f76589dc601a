// Texts of a signal: decorated name, labels with their overlay and reflection rules, label
// texts, the label stream of the server link, key pictures, tool tip, value strings and the
// export into the panel element tree.
//
// Overlays: entry i of the overlay index array names the label that overlays label i (-1:
// none). A label is overlaid only while the overlaying label has text; along a chain the last
// label with text wins. Resolved overlays are cached per index under the label lock until the
// next label change.
//
// Locks: the label lock guards the label array and the overlay cache; the general lock guards
// the key pictures. A key picture is drawn without any lock held and stored under the general
// lock: the label text takes the label lock and the run-time state's lock, and the state drops
// pictures under its own lock before it takes the general lock, so holding the general lock
// across the drawing could deadlock against it.
#include <algorithm>
#include <array>
#include <cstdio>

#include "comm/express.h"
#include "core/notification_queue.h"
#include "core/html_escape.h"
#include "core/trace.h"
#include "model/family.h"
#include "model/key_picture.h"
#include "model/label.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/request_seam.h"
#include "model/signal_presentation.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"

namespace {

/// Notification kinds: a label (shown text) changed; key pictures changed.
constexpr int32_t kKindLabelChanged = 3;
constexpr uint32_t kKindPicturesChanged = 8;

/// Version byte of the label stream and its end marker.
constexpr uint8_t kLabelStreamVersion = 1;
constexpr int32_t kLabelStreamEnd = -1;

/// Selectors a storage template entry keeps (GetValueStrings).
constexpr int32_t kValueConnection = 1;
constexpr int32_t kValueLabelBase = 100;
constexpr int32_t kValueLabelColumn = 8;

// Tags of the signal's export into the panel element tree.
enum ESignalExpressTag : uint16_t
{
    eeTag_Signal = 0x1026,
    eeTag_Label = 0x1027,
    eeTag_Family = 0x1032,
    eeTag_PoolHandle = 0x1036,
    eeTag_LabelText = 0x2103,
    eeTag_BackgroundColor = 0x2111,
    eeTag_TextColor = 0x2112,
    eeTag_Name = 0x2121,
    eeTag_OriginSource = 0x2124,
    eeTag_Source = 0x2125,
    eeTag_UpstreamSource = 0x2127,
    eeTag_InternalTally = 0x2128,
    eeTag_ExternalTally = 0x2129,
    eeTag_SourceLayers = 0x212C,
    eeTag_HomeLayer = 0x212D,
    eeTag_ShortName = 0x2130,
    eeTag_DisconnectSource = 0x214F,
    eeTag_TielineLayer = 0x2154,
    eeTag_TielineLayers = 0x2155,
    eeTag_PoolHandleKind = 0x2191,
    eeTag_Virtual = 0x4003,
    eeTag_TieLine = 0x4004,
    eeTag_InvertSource = 0x4006,
    eeTag_InvertTarget = 0x4007,
    eeTag_BlindSource = 0x400C,
    eeTag_Locked = 0x402A,
    eeTag_NoLoopback = 0x402E,
};

bool HasBit(uint32_t mask, int32_t index) { return index >= 0 && index < 32 && (mask >> index & 1u) != 0; }

/// The origin source of a signal; the query only fills the state's cache.
CmSignal* OriginOf(const CmSignal* signal, bool skipBlind)
{
    return const_cast<CmSignal*>(signal)->GetOriginSource(skipBlind);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names

std::string CmSignal::DecoratedNameOf(const CmSignal* signal) { return CmSignal_State::DecoratedName(signal); }

std::string CmSignal::GetLabelTypeName(int32_t column) const
{
    if (column == -1)
        return "{none}";
    const CMatrix* root = GetMatrix();
    return root ? root->GetLabelTypeName(column, true) : std::string();
}

// ---------------------------------------------------------------------------------------------
// Label objects

CLabel* CmSignal::LabelAt(int32_t index) const
{
    CxWordLockGuard hold(m_LabelLock, CxWordLockGuard::eRead);
    return m_Labels.GetAt(index);
}

CLabel* CmSignal::LabelAtOrCreate(int32_t index)
{
    CxWordLockGuard hold(m_LabelLock, CxWordLockGuard::eWrite);
    if (CLabel* label = m_Labels.GetAt(index))
        return label;
    auto* label = new CLabel;
    m_Labels.SetAtGrow(index, label);
    return label;
}

CLabel* CmSignal::GetLabelObject(int32_t index, bool resolve) const
{
    if (index < 0)
        return nullptr;
    // A present overlay index was loaded into the rare lists, which stay once made.
    SRareLists* lists = m_Lists.Find();
    if (resolve && HasBit(m_OverlayPresent, index) && lists)
    {
        CxWordLockGuard hold(m_LabelLock, CxWordLockGuard::eWrite);
        std::vector<CLabel*>& cache = lists->m_OverlayCache;
        const std::vector<uint32_t>& overlays = lists->m_OverlayIndexes;
        if (HasBit(m_OverlayValid, index) && static_cast<size_t>(index) < cache.size())
            return cache[index];

        CLabel* result = nullptr;
        std::vector<bool> visited(overlays.size(), false);
        int32_t current = index;
        for (;;)
        {
            if (CLabel* label = m_Labels.GetAt(current); label && label->HasText())
                result = label;
            if (static_cast<size_t>(current) >= overlays.size() || visited[current])
                break;
            visited[current] = true;
            current = static_cast<int32_t>(overlays[current]);
            if (current == index || current < 0)
                break;
        }
        if (result)
        {
            if (cache.size() <= static_cast<size_t>(index))
                cache.resize(static_cast<size_t>(index) + 1, nullptr);
            cache[index] = result;
            m_OverlayValid |= 1u << index;
            return result;
        }
    }
    if (resolve && HasBit(m_ReflectedLabels, index))
    {
        CLabel* label = LabelAt(index);
        CLabel* linked = label ? label->GetLinkedLabel() : nullptr;
        return linked ? linked : label;
    }
    return LabelAt(index);
}

// ---------------------------------------------------------------------------------------------
// Label texts

std::string CmSignal::GetLabel(int32_t index, bool resolve) const
{
    if (index == 0)
        return m_Name;
    const CLabel* label = GetLabelObject(index, resolve);
    std::string text = label ? label->GetText() : std::string();
    return text.empty() && index == 1 ? m_Name : text;
}

std::string CmSignal::GetLabelOrName(int32_t index, bool fallback) const
{
    if (index == 0)
        return m_Name;
    const CLabel* label = GetLabelObject(index, false);
    std::string text = label ? label->GetText() : std::string();
    return text.empty() && fallback ? m_Name : text;
}

std::string CmSignal::GetLabelText(int32_t mode, int32_t index) const
{
    std::vector<const CmSignal*> visited;
    return FormatLabelText(this, mode, index, visited);
}

std::string CmSignal::FormatLabelText(const CmSignal* signal, int32_t mode, int32_t index,
                                      std::vector<const CmSignal*>& visited)
{
    if (!signal)
        return "<NULL>";
    if (std::find(visited.begin(), visited.end(), signal) != visited.end())
        return "<Loop>";
    visited.push_back(signal);

    std::string text = signal->GetLabel(index, true);
    if (!text.empty() && text.front() == '&')
    {
        // The origin's label with a suffix.
        const CmSignal* origin = OriginOf(signal, false);
        text = (origin ? FormatLabelText(origin, mode, index, visited) : std::string()) + text.substr(1);
    }
    if (mode == 0 && !text.empty() && signal->IsBracketed())
        text = "[" + text + "]";
    return text;
}

bool CmSignal::IsBracketed() const
{
    if (!IsSwitchedVirtual() && !IsConcealed())
        return false;
    if (!m_bIsTarget || !m_bIsSource)
        return false;
    const CmSignal* origin = OriginOf(this, true);
    return !origin || origin->IsBlindSource();
}

std::string CmSignal::GetSourceLabel(int32_t mode, int32_t index, bool fallback) const
{
    if (m_LabelOverride > 0)
        return GetLabelText(mode, m_LabelOverride);
    const CmSignal* origin = OriginOf(this, false);
    if (!origin)
        origin = fallback ? this : nullptr;
    return origin ? origin->GetLabelText(mode, index) : std::string();
}

// ---------------------------------------------------------------------------------------------
// Setting labels

bool CmSignal::SetLabel(int32_t index, std::string_view text)
{
    // Label 0 is the name (SetName).
    if (index <= 0 || index >= kLabelColumns)
        return false;
    return ApplyLabel(index, text, CxTime::GetCurrentTime(), false);
}

bool CmSignal::SetLabelStamped(int32_t index, std::string_view text, uint64_t stamp)
{
    if (!GetMatrix())
        return false;
    if (index < 0 || index >= kLabelColumns)
    {
        TraceAlert("\v*** %s: stamped label %d refused (labels 0..31)\v", GetDecoratedName().c_str(), index);
        return false;
    }
    return ApplyLabel(index, text, stamp, true);
}

bool CmSignal::ApplyLabel(int32_t index, std::string_view text, uint64_t stamp, bool newest)
{
    const std::string collapsed = CollapseBlanks(text);
    if (!LabelAtOrCreate(index)->SetIfNewer(collapsed, stamp))
        return false;
    {
        CxWordLockGuard hold(m_LabelLock, CxWordLockGuard::eWrite);
        m_OverlayValid = 0;
        if (newest && stamp > m_NewestLabelTime)
            m_NewestLabelTime = stamp;
    }
    CountSignalPresentationChange(this);
    if (CMatrix* root = GetMatrix())
        root->ScheduleLabelsSave();
    InvalidateKeyBitmaps();
    CNotificationQueue::PostToAll(this, kKindLabelChanged);
    return true;
}

void CmSignal::MarkInheritanceGroupModified(CMatrix_Component* changed)
{
    if (!m_State.GetGroupRoot())
        return;
    for (CmSignal* member : m_State.GetInheritanceGroup())
        if (member)
            member->SetModified(changed);
}

// ---------------------------------------------------------------------------------------------
// Label stream of the server link

void CmSignal::SerializeLabels(CArchive& ar)
{
    if (ar.IsStoring())
    {
        ar << kLabelStreamVersion;
        CxWordLockGuard hold(m_LabelLock, CxWordLockGuard::eRead);
        const int32_t count = std::min(m_Labels.GetSize(), kLabelColumns);
        for (int32_t index = 1; index < count; ++index)
        {
            const CLabel* label = m_Labels.GetAt(index);
            if (!label)
                continue;
            std::string text;
            const uint64_t stamp = label->GetStamped(text);
            if (stamp != 0)
                ar << index << stamp << text;
        }
        ar << kLabelStreamEnd;
        return;
    }

    uint8_t version = 0;
    ar >> version;
    for (;;)
    {
        int32_t index = 0;
        ar >> index;
        if (index == kLabelStreamEnd)
            return;
        if (index < 1 || index >= kLabelColumns)
        {
            // A record for no label of a signal (or a negative marker other than the end): the
            // rest of the stream is not trusted.
            TraceAlert("\v*** %s: label stream names label %d; reading stops\v", GetDecoratedName().c_str(), index);
            return;
        }
        uint64_t stamp = 0;
        ar >> stamp;
        const std::string text = ar.ReadString();
        const CLabel* label = LabelAt(index);
        if (!label || stamp > label->GetStamp())
            QueueModifyLabelStamped(this, this, index, text, stamp);
    }
}

// ---------------------------------------------------------------------------------------------
// Key pictures

CMatrix_Component* CmSignal::GetSourceKeyBitmap(int32_t size) { return GetKeyBitmap(size, true); }

CMatrix_Component* CmSignal::GetTargetKeyBitmap(int32_t size) { return GetKeyBitmap(size, false); }

CMatrix_Component* CmSignal::GetKeyBitmap(int32_t size, bool source)
{
    if (size != 0 && size != 1)
        return nullptr;
    const int user = source ? kUserSource : kUserTarget;
    const int generated = source ? kGeneratedSource : kGeneratedTarget;
    if (const SRareMembers* rare = Rare())
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
        // A tie-line always shows its label on a drawn picture.
        if (CMatrix_Component* picture = rare->m_Pictures[size][user].Get(); picture && !m_bTieLine)
            return picture;
        if (CMatrix_Component* picture = rare->m_Pictures[size][generated].Get())
            return picture;
    }

    const CmKeyPicture key(GetCommissioner(), size);
    CMatrix_Component* picture = key.Get();
    if (!picture)
        return nullptr;
    const CmSignalServices& services = key.Services();
    // A target key never shows brackets.
    const std::string text = GetLabelText(m_bTieLine || !source ? 1 : 0, 1);
    const auto clear = [&](int32_t first, int32_t end) { key.Clear(first, end); };
    const auto render = [&](int32_t row, int32_t height) { key.Render(row, height, text); };
    if (m_bTieLine && size == 0)
    {
        clear(9, 16);
        render(10, 1);
    }
    else if (m_bTieLine)
    {
        clear(12, 22);
        render(21, 8);
    }
    else
        render(-1, 0);

    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    CComponentPointer<CMatrix_Component>& slot = RareForWrite().m_Pictures[size][generated];
    if (services.internButtonBitmap)
        services.internButtonBitmap(GetMatrix(), slot, picture, false, false);
    else
        slot = picture;
    return slot.Get();
}

void CmSignal::InvalidateKeyBitmaps()
{
    if (SRareMembers* rare = Rare())
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        for (auto& size : rare->m_Pictures)
        {
            size[kGeneratedSource].Reset();
            size[kGeneratedTarget].Reset();
        }
        for (auto& picture : rare->m_QueuePictures)
            picture.Reset();
    }
    // Outside the general lock: the state takes its own lock first, then the general lock.
    m_State.DropKeyBitmaps();
    DropQueueKeyBitmaps();
    NotifyChanged(kKindPicturesChanged);
}

// ---------------------------------------------------------------------------------------------
// Editor texts

bool CmSignal::GetToolTip(std::string& title, std::string& body) const
{
    title = "Signal";
    body = "Signal:<t><b>" + HtmlEscape(GetLabelText(1, 0)) + "</b><br>Primary:<t><b>" + HtmlEscape(GetLabelText(1, 1)) +
           "</b><br>";
    return true;
}

bool CmSignal::GetValueStrings(std::vector<SValueString>& values) const
{
    values.push_back({kValueConnection, "Connection"});
    char column[8];
    std::snprintf(column, sizeof column, "%02d", kValueLabelColumn);
    values.push_back({kValueLabelBase + kValueLabelColumn,
                      std::string("Label - ") + column + " " + GetLabelTypeName(kValueLabelColumn)});
    return true;
}

// ---------------------------------------------------------------------------------------------
// Panel element tree

void CmSignal::ExportExpress(CExpressNode* parent)
{
    if (!parent)
        return;
    auto* node = new CExpressNode(parent, eeTag_Signal, this);
    node->AddText(eeTag_Name, m_Name);
    node->AddComponentReference(eeTag_OriginSource, GetOriginSource(true));
    node->AddComponentReference(eeTag_UpstreamSource, GetUpstreamSource());
    node->AddComponentReference(eeTag_Source, GetSource());
    node->AddInteger(eeTag_ExternalTally, static_cast<int32_t>(m_ExternalTally));
    node->AddInteger(eeTag_InternalTally, static_cast<int32_t>(m_InternalTally));
    node->AddComponent(eeTag_HomeLayer, m_HomeLayer);

    auto* layers = new CExpressNode(node, eeTag_SourceLayers, static_cast<const CMatrix_Component*>(nullptr));
    for (int i = 0; i < m_LayerInfos.GetSize(); ++i)
        if (const CmSignal_LayerInfo* info = m_LayerInfos.GetAt(i); info && info->GetLayer())
            layers->AddComponentReference(eeTag_SourceLayers, info->GetLayer());

    node->AddByte(eeTag_Virtual, m_bVirtual);
    node->AddByte(eeTag_TieLine, m_bTieLine);
    node->AddByte(eeTag_BlindSource, m_bBlindSource);
    node->AddFlag(eeTag_PoolHandleKind, static_cast<uint32_t>(m_PoolHandleKind));
    node->AddByte(eeTag_Locked, IsLocked());
    node->AddByte(eeTag_NoLoopback, m_bNoLoopback);
    node->AddComponentReference(eeTag_PoolHandle, GetPoolHandleLink());
    node->AddReferencedComponent(GetPoolHandleLink());
    if (const CmSignal* disconnect = GetConfiguredDisconnectSource())
        node->AddComponentReference(eeTag_DisconnectSource, disconnect);
    node->AddByte(eeTag_InvertSource, m_bInvertSource);
    node->AddByte(eeTag_InvertTarget, m_bInvertTarget);

    // Labels 1 and 2 always (1 falls back to the name), the others when they have text.
    for (int32_t index = 1; index < kLabelColumns; ++index)
    {
        const std::string text = GetLabelOrName(index, index == 1);
        if (index > 2 && text.empty())
            continue;
        auto* label = new CExpressNode(node, eeTag_Label, static_cast<uint32_t>(index));
        label->AddText(eeTag_LabelText, text);
    }

    const auto* family = DynamicDowncast<CmSignal_Family>(GetFamily());
    auto* familyNode = new CExpressNode(node, eeTag_Family, family);
    if (family)
    {
        familyNode->AddText(eeTag_Name, family->GetName());
        familyNode->AddText(eeTag_ShortName, family->GetShort());
        if (ColorTag(family->GetTextColor()) != 0)
        {
            familyNode->AddColor(eeTag_BackgroundColor, family->GetBackgroundColor());
            familyNode->AddColor(eeTag_TextColor, family->GetTextColor());
        }
    }

    CmLayer* home = m_HomeLayer.Get();
    CMatrix* root = GetMatrix();
    if (!home || !root)
        return;
    auto* tielines = new CExpressNode(node, eeTag_TielineLayers, this);
    const std::array<uint32_t, 8>& set = home->GetTielineLayers();
    for (int k = 0; k < CmLayer::kTielineLayerBits; ++k)
        if (set[k / 32] >> (k % 32) & 1u)
            if (CmLayer* layer = GetLayerAt(*root, k))
                tielines->AddComponentReference(eeTag_TielineLayer, layer);
}
