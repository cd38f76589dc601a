/*
 * Presents the pool tag overrides of one signal as trees of editable parameters and writes
 * received values back to it. A directory request is answered with full trees, names and
 * enumerations included; a change notification leads, after a delay, to the same trees with
 * numbers and values only. Sets travel the other way: the node numbers are turned back into layer,
 * group and tag, and the tags, mask and groups words of the override record are changed together
 * and given a new stamp. Layer numbers are positions in m_Layers, filled while trees are built, so
 * a layer must have been listed before it can be set.
 */
#include "modules/tag_modifier.h"

#include <algorithm>
#include <cinttypes>

#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "ember/ember_container.h"
#include "model/matrix.h"
#include "model/pool_tags.h"
#include "model/signal_layer_info.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_SERIAL(CModule_TagModifier, CModule, 1)

namespace {

// These numbers tell the two trees apart, in answers and in incoming sets alike.
constexpr uint32_t kSourceNode = 1;
constexpr uint32_t kTargetNode = 2;
// Group and tag numbers in the trees run from 1 to 64 and stand for bits 0 to 63.
constexpr uint32_t kMaxIndex = 64;
/// The current-tags text of a source enumeration gives way to "default" beyond this length.
constexpr size_t kCurrentTagsLength = 10;

CMatrix_PoolTagGroup* GroupAt(CMatrix& root, int32_t index) { return root.GetTagGroupsByBit().GetAt(index); }
CMatrix_PoolTagGroupEntry* TagAt(CMatrix& root, int32_t index) { return root.GetTagsByBit().GetAt(index); }

// A negative index marks a group or tag without a bit; Groups and Tags leave those out.
int32_t GroupIndex(const CMatrix_PoolTagGroup& group) { return PoolTagBitNumber(group.GetGroupBit()); }
int32_t TagIndex(const CMatrix_PoolTagGroupEntry& tag) { return PoolTagBitNumber(tag.GetTagBit()); }

/// The groups in list order that carry an index.
std::vector<CMatrix_PoolTagGroup*> Groups(CMatrix& root)
{
    std::vector<CMatrix_PoolTagGroup*> groups;
    CComponentList<CMatrix_PoolTagGroup>& list = root.GetPoolTagGroupList();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it && GroupIndex(**it) >= 0)
            groups.push_back(*it);
    return groups;
}

/// The group's tags in index order.
std::vector<CMatrix_PoolTagGroupEntry*> Tags(const CMatrix_PoolTagGroup& group)
{
    std::vector<CMatrix_PoolTagGroupEntry*> tags;
    for (int i = 0; i < group.GetEntries().GetSize(); ++i)
        if (CMatrix_PoolTagGroupEntry* tag = group.GetEntries().GetAt(i); tag && TagIndex(*tag) >= 0)
            tags.push_back(tag);
    // BuildSourceTree relies on this order: it takes the last element as the highest index.
    std::sort(tags.begin(), tags.end(), [](auto* a, auto* b) { return TagIndex(*a) < TagIndex(*b); });
    return tags;
}

/// A stamp later than `current`: the clock, or one tick past the last stamp when the clock has
/// not moved on (two sets within one tick are both taken).
uint64_t NextStamp(uint64_t current) { return std::max(GetPreciseTime(), current + 1); }

std::string Words(const CmPoolTagSet& set, CMatrix* root)
{
    return FormatPrintf("%016" PRIx64 " %016" PRIx64 " %016" PRIx64 " [%s]", set.tags, set.mask, set.groups,
                        set.FormatTags(root).c_str());
}

/// The value a target record gives tag mask `m`: 0 when it does not govern it, else 5 or 4.
int32_t TargetValue(const CmPoolTagSet& set, uint64_t m)
{
    // With mask 0x6 and tags 0x2, bit 0x2 reads true, 0x4 false and 0x1 not set. The mask is
    // tested first, so a tag bit outside it has no effect.
    if ((set.mask & m) == 0)
        return CModule_TagModifier::kNotSet;
    return (set.tags & m) ? CModule_TagModifier::kTrue : CModule_TagModifier::kFalse;
}

/// The signal's effective record: the own tags under its override.
CmPoolTagSet EffectiveTargetSet(CmSignal& signal)
{
    const CmPoolTagSet own = signal.GetOwnTags();
    const CmPoolTagSet over = signal.GetTagOverride();
    // The override wins wherever its mask has a bit. Own tags 0x3 with mask 0x3 under override
    // tags 0x4 with mask 0x6 give tags 0x5 and mask 0x7: bit 0 stays, bit 1 is forced off, bit 2
    // is added.
    return CmPoolTagSet{0, (own.tags & ~over.mask) | over.tags, own.mask | over.mask, own.groups | over.groups};
}

}  // namespace

CModule_TagModifier::CModule_TagModifier() = default;

CModule_TagModifier::CModule_TagModifier(CCommissioner* commissioner) : CPublishedModule(commissioner)
{
    RegisterReflectTarget();
}

CModule_TagModifier::~CModule_TagModifier()
{
    // Unregistering comes first, so that the registration ends while the members still exist.
    UnregisterReflectTarget();
    ReleaseAction(m_RefreshTimer);
}

void CModule_TagModifier::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Tag modifier module");
    // Preset for storing; loading overwrites it. Of the module's own data only the signal follows,
    // so layer numbers are handed out anew after loading.
    uint8_t version = kVersion;
    if (ar.IsStoring())
        ar << version;
    else
        ar >> version;  // every version reads alike
    ar.SerializePointer(m_Signal);
}

bool CModule_TagModifier::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    // The notification only starts the timer. The values are read when it fires, so the trees show
    // the state at that time.
    if (source && kind == 12)
        ScheduleAction(m_RefreshTimer, kRefreshDelayMs, "TagModifier (" + GetName() + "): Refresh");
    return true;
}

void CModule_TagModifier::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    if (IsAction(m_RefreshTimer, timer))
        Refresh();
}

int32_t CModule_TagModifier::LayerPosition(CmLayer* layer)
{
    // Search and append happen under one lock, so two threads cannot add the same layer twice. New
    // layers go to the end, which leaves the numbers already handed out unchanged.
    std::lock_guard lock(StateLock());
    int32_t position = m_Layers.IndexOf(layer);
    if (position < 0)
        position = m_Layers.Add(layer);
    return position;
}

// --- values ------------------------------------------------------------------------------------------

int32_t CModule_TagModifier::GetSourceValue(CmSignal_LayerInfo& info, const CMatrix_PoolTagGroup& group)
{
    const uint64_t bits = group.GetTagMask();
    const uint64_t x = info.ReadTagOverride().tags & bits;
    // x & (x - 1) removes the lowest set bit, so zero means exactly one tag. 0x20 & 0x1F is 0 and
    // gives kFirstTag + 5; 0x30 & 0x2F leaves 0x20, so more than one tag is set.
    if (x != 0 && (x & (x - 1)) == 0)
        return kFirstTag + PoolTagBitNumber(x);
    // No tags and all tags read alike; what is shown then depends on whether the signal is also a
    // target. In a group with a single tag, the full state has already returned above as that tag.
    if (x == 0 || x == bits)
    {
        const CmSignal* signal = info.GetSignal();
        return signal && signal->IsTarget() ? kThrough : kDefault;
    }
    return kSeveral;
}

std::unique_ptr<CGlow_Node> CModule_TagModifier::BuildSourceTree(CmSignal& signal, bool full)
{
    // Null means that there is no source tree at all, and the callers leave it out.
    CMatrix* root = signal.GetMatrix();
    if (!root || !signal.IsSource())
        return nullptr;
    auto tree = std::make_unique<CGlow_Node>(kSourceNode);
    if (full)
        tree->AddIdentifier("Source");
    const std::vector<CMatrix_PoolTagGroup*> groups = Groups(*root);
    CComponentPointerArray<CmSignal_LayerInfo>& infos = signal.GetLayerInfos();
    for (int i = 0; i < infos.GetSize(); ++i)
    {
        CmSignal_LayerInfo* info = infos.GetAt(i);
        CmLayer* layer = info ? info->GetLayer() : nullptr;
        if (!layer)
            continue;
        // Numbered before the pool check, so a layer without pool information uses up a number
        // although it gets no node.
        const int32_t position = LayerPosition(layer);
        if (!layer->GetPoolInformation())
            continue;
        auto* node = new CGlow_Node(static_cast<uint32_t>(position));
        if (full)
        {
            node->AddIdentifier(layer->GetRsn().Format());
            node->AddDescription(layer->GetShortName());
        }
        const bool isTarget = signal.IsTarget();
        // The effective tags serve just the names in the full tree, so a refresh does not ask for
        // them.
        const uint64_t current = full ? info->GetEffectiveFlags().tags : 0;
        for (CMatrix_PoolTagGroup* group : groups)
        {
            // Bit number plus one; SetSourceGroup subtracts it again.
            auto* parameter = new CGlow_Parameter(static_cast<uint32_t>(GroupIndex(*group) + 1));
            if (full)
            {
                parameter->AddIdentifier(group->GetDisplayName());
                parameter->AddWritable(true);
                std::string names;
                // Each pass names one tag, then drops the lowest set bit, so PoolTagBitNumber must
                // report the lowest one. 0x14 gives tag 2, then tag 4.
                for (uint64_t bits = current & group->GetTagMask(); bits; bits &= bits - 1)
                {
                    CMatrix_PoolTagGroupEntry* tag = TagAt(*root, PoolTagBitNumber(bits));
                    names += (names.empty() ? "" : ", ") + (tag ? tag->GetDisplayName() : std::string("?"));
                }
                // Counted in code points, so a letter of several bytes counts once. "News, Live"
                // has 10 and stays; "News, Sport" has 11 and becomes "default".
                if (names.empty() || platform::CountCodePoints(names) > kCurrentTagsLength)
                    names = "default";
                // An entry's position in this text is the value it stands for. Four entries come
                // before the tags, so tag t sits at position 4 + t, which has to agree with
                // kFirstTag.
                std::string entries = std::string(isTarget ? "" : "~") + "<through>\n<" + names + ">\n~...\n~...";
                const std::vector<CMatrix_PoolTagGroupEntry*> tags = Tags(*group);
                const int32_t highest = tags.empty() ? -1 : TagIndex(*tags.back());
                // Indexes without a tag of this group are filled with "~", so that later tags keep
                // their position. With tags 0 and 3 in the group, positions 4 and 7 carry names
                // and 5 and 6 are fillers.
                for (int32_t t = 0; t <= highest; ++t)
                {
                    CMatrix_PoolTagGroupEntry* tag = TagAt(*root, t);
                    entries += tag && tag->GetGroup() == group ? "\n" + tag->GetDisplayName() : std::string("\n~");
                }
                parameter->AddEnumeration(entries);
            }
            parameter->AddIntegerValue(GetSourceValue(*info, *group));
            node->AddChild(parameter);
        }
        tree->AddChild(node);
    }
    return tree;
}

std::unique_ptr<CGlow_Node> CModule_TagModifier::BuildTargetTree(CmSignal& signal, bool full)
{
    CMatrix* root = signal.GetMatrix();
    if (!root || !signal.IsTarget())
        return nullptr;
    auto tree = std::make_unique<CGlow_Node>(kTargetNode);
    if (full)
        tree->AddIdentifier("Target");
    CmLayer* layer = signal.GetLayer();
    // An empty tree, not null: the signal is a target, so its node still appears.
    if (!layer)
        return tree;
    // Called to give the layer its number. The result is not needed, since target nodes are
    // numbered by group.
    LayerPosition(layer);
    if (!layer->GetPoolInformation())
        return tree;
    // Must precede EffectiveTargetSet, which reads the signal's own tags.
    signal.RecalculateTags();
    // Despite its name, this is the override record. It supplies the parameter values, while the
    // effective record supplies the text of the first entry.
    const CmPoolTagSet own = signal.GetTagOverride();
    const CmPoolTagSet effective = EffectiveTargetSet(signal);
    for (CMatrix_PoolTagGroup* group : Groups(*root))
    {
        const int32_t index = GroupIndex(*group);
        auto* node = new CGlow_Node(static_cast<uint32_t>(index + 1));
        if (full)
        {
            node->AddIdentifier(FormatPrintf("TagGroup#%02d", index));
            node->AddDescription(group->GetShortName());
        }
        for (CMatrix_PoolTagGroupEntry* tag : Tags(*group))
        {
            const uint64_t m = tag->GetTagBit();
            auto* parameter = new CGlow_Parameter(static_cast<uint32_t>(TagIndex(*tag) + 1));
            if (full)
            {
                parameter->AddIdentifier(tag->GetDisplayName());
                parameter->AddWritable(true);
                const int32_t inherited = TargetValue(effective, m);
                const char* first = inherited == kNotSet ? "<any>" : inherited == kTrue ? "<True>" : "<False>";
                // Position 0 is the value for "not governed" and shows what is in effect. False
                // and True sit at positions 4 and 5, the values TargetValue returns; the entries
                // between hold the places.
                parameter->AddEnumeration(std::string(first) + "\n~X1\n~\n~\nFalse\nTrue");
            }
            parameter->AddIntegerValue(TargetValue(own, m));
            node->AddChild(parameter);
        }
        tree->AddChild(node);
    }
    return tree;
}

void CModule_TagModifier::Refresh()
{
    CmSignal* signal = m_Signal.Get();
    if (!signal)
        return;
    // Without the full flag the trees carry numbers and values but no names or enumerations. A
    // signal that is both source and target publishes two trees.
    std::unique_ptr<CGlow_Node> source = BuildSourceTree(*signal, false);
    std::unique_ptr<CGlow_Node> target = BuildTargetTree(*signal, false);
    if (source)
        Publish(std::move(source));
    if (target)
        Publish(std::move(target));
}

// --- requests ----------------------------------------------------------------------------------------

void CModule_TagModifier::HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer)
{
    CmSignal* signal = m_Signal.Get();
    for (const auto& child : request.GetChildList())
    {
        if (reflect_request::IsDirectoryRequest(*child))
        {
            // Without a signal a directory request adds nothing to the answer, not even the
            // description.
            if (!signal)
                continue;
            // The description is the module's name. Both trees may follow, and release() hands
            // each one over to the answer.
            answer.AddString(kEmberClassApplication, eeEmberField_Description, GetName());
            if (std::unique_ptr<CGlow_Node> source = BuildSourceTree(*signal, true))
                answer.AddChild(source.release());
            if (std::unique_ptr<CGlow_Node> target = BuildTargetTree(*signal, true))
                answer.AddChild(target.release());
            continue;
        }
        // The container test also guards the cast below; other children are skipped.
        if (!signal || child->GetTagClass() != kEmberClassContext || !child->IsContainer())
            continue;
        const auto& element = static_cast<const CEmber_Container&>(*child);
        if (child->GetTagNumber() == kSourceNode)
            ApplySourceSets(*signal, element);
        else if (child->GetTagNumber() == kTargetNode)
            ApplyTargetSets(*signal, element);
    }
}

void CModule_TagModifier::ApplySourceSets(CmSignal& signal, const CEmber_Container& element)
{
    for (const auto& layerNode : element.GetChildList())
    {
        if (layerNode->GetTagClass() != kEmberClassContext || !layerNode->IsContainer())
            continue;
        CmLayer* layer = nullptr;
        {
            // The lock covers the lookup alone, so the sets below run without it. The number is
            // one that LayerPosition gave out when a tree was built.
            std::lock_guard lock(StateLock());
            layer = m_Layers.GetAt(static_cast<int>(layerNode->GetTagNumber()));
        }
        if (!layer)
            continue;
        for (const auto& set : layerNode->GetChildList())
        {
            uint32_t number = 0;
            int32_t value = 0;
            // Number and value are used only if the element yields both; others are passed over.
            if (reflect_request::GetPrivateValue(*set, number, value))
                SetSourceGroup(signal, layer, number, value);
        }
    }
}

void CModule_TagModifier::SetSourceGroup(CmSignal& signal, CmLayer* layer, uint32_t groupNumber, int32_t value)
{
    CMatrix* root = signal.GetMatrix();
    // Checked before the subtraction below: group number 0 would become index -1, and 65 would ask
    // for bit 64 of a 64-bit word.
    if (!root || !signal.IsSource() || groupNumber < 1 || groupNumber > kMaxIndex)
        return;
    CMatrix_PoolTagGroup* group = GroupAt(*root, static_cast<int32_t>(groupNumber) - 1);
    if (!group)
        return;
    const uint64_t tb = group->GetTagMask();
    const uint64_t mb = group->GetGroupBit();
    CMatrix_PoolTagGroupEntry* tag = nullptr;
    // A tag value is kFirstTag plus the bit number, 0 to 63. Values that are neither a tag,
    // kThrough nor kDefault are dropped without a trace.
    if (value >= kFirstTag && value < kFirstTag + static_cast<int32_t>(kMaxIndex))
    {
        tag = TagAt(*root, value - kFirstTag);
        if (!tag)
            return;
        // TagAt searches by bit across all groups. A tag of another group would set a bit outside
        // tb, which the clearing below would not remove later.
        if (tag->GetGroup() != group)
        {
            TraceHighlighted("\v - set %u to %s on %s for %s refused: the tag is not of the group %s\v", groupNumber,
                             tag->GetShortName().c_str(), Describe(layer).c_str(), Describe(&signal).c_str(),
                             group->GetShortName().c_str());
            return;
        }
    }
    else if (value != kThrough && value != kDefault)
        return;
    const std::string tagText = tag ? group->GetShortName() + ":" + tag->GetShortName() : std::string();
    CComponentPointerArray<CmSignal_LayerInfo>& infos = signal.GetLayerInfos();
    // The loop does not stop at the first match, so each info of this layer gets the value.
    for (int i = 0; i < infos.GetSize(); ++i)
    {
        CmSignal_LayerInfo* info = infos.GetAt(i);
        if (!info || info->GetLayer() != layer)
            continue;
        // Changes are made to this local record; the signal's layer sees them through
        // SetTagOverride.
        CmPoolTagSet rec = info->ReadTagOverride();
        if (value == kThrough)
        {
            // Through turns on all tags of the group and puts them under the override's control.
            rec.tags |= tb;
            rec.mask |= tb;
            rec.groups |= mb;
        }
        else if (value == kDefault)
        {
            // Default removes the group from all three words, so the override no longer governs
            // it.
            rec.tags &= ~tb;
            rec.mask &= ~tb;
            rec.groups &= ~mb;
        }
        else
        {
            // Exactly one tag of the group remains. With tb 0xF0, tags 0x31 and new tag 0x40, 0x31
            // is cut to 0x01 and becomes 0x41. The mask takes in all of 0xF0, so the group's other
            // tags count as off, not as unset.
            rec.tags = (rec.tags & ~tb) | tag->GetTagBit();
            rec.mask |= tb;
            rec.groups |= mb;
        }
        // If the last stamp is 500 and the clock still reads 500, the new stamp is 501.
        rec.stamp = NextStamp(info->ReadTagOverride().stamp);
        if (info->SetTagOverride(rec))
            TraceHighlighted("\v - set %u to %s on %s for %s - %s\v", groupNumber, tagText.c_str(),
                             Describe(layer).c_str(), Describe(&signal).c_str(), Words(rec, root).c_str());
    }
}

void CModule_TagModifier::ApplyTargetSets(CmSignal& signal, const CEmber_Container& element)
{
    // There is one level less than for sources: a target's nodes are groups directly, since a
    // target has a single layer here.
    for (const auto& groupNode : element.GetChildList())
    {
        if (groupNode->GetTagClass() != kEmberClassContext || !groupNode->IsContainer())
            continue;
        for (const auto& set : groupNode->GetChildList())
        {
            uint32_t number = 0;
            int32_t value = 0;
            if (reflect_request::GetPrivateValue(*set, number, value))
                SetTargetTag(signal, groupNode->GetTagNumber(), number, value);
        }
    }
}

void CModule_TagModifier::SetTargetTag(CmSignal& signal, uint32_t groupNumber, uint32_t tagNumber, int32_t value)
{
    CMatrix* root = signal.GetMatrix();
    if (!root || !signal.IsTarget() || groupNumber < 1 || groupNumber > kMaxIndex || tagNumber < 1 ||
        tagNumber > kMaxIndex)
        return;
    // The group is looked up first; without it the tag stays null and the set is ignored.
    CMatrix_PoolTagGroup* group = GroupAt(*root, static_cast<int32_t>(groupNumber) - 1);
    CMatrix_PoolTagGroupEntry* tag = group ? TagAt(*root, static_cast<int32_t>(tagNumber) - 1) : nullptr;
    if (!tag)
        return;
    // Tag numbers are bit numbers across all groups, so an existing tag may still belong to a
    // group other than the one addressed.
    if (tag->GetGroup() != group)
    {
        TraceHighlighted("\v - set %s tag %s refused: the tag is not of the group %s\v", Describe(&signal).c_str(),
                         tag->GetShortName().c_str(), group->GetShortName().c_str());
        return;
    }
    if (value != kNotSet && value != kFalse && value != kTrue)
        return;
    const uint64_t m = tag->GetTagBit();
    const uint64_t mb = group->GetGroupBit();
    CmPoolTagSet rec = signal.GetTagOverride();
    const CmPoolTagSet effective = EffectiveTargetSet(signal);
    if (value == kNotSet)
    {
        rec.tags &= ~m;
        rec.mask &= ~m;
        rec.groups &= ~mb;
    }
    else
    {
        // False is not the same as not set. For m = 0x4, True sets the bit in tags and mask, while
        // False clears it in tags but sets it in the mask, which overrides an inherited true.
        rec.tags = value == kTrue ? rec.tags | m : rec.tags & ~m;
        rec.mask |= m;
        rec.groups |= mb;
    }
    rec.stamp = NextStamp(rec.stamp);
    // The trace below is written only for a record that SetTagOverride accepted.
    if (!signal.SetTagOverride(rec))
        return;
    const int32_t shown = (rec.mask & m) ? TargetValue(rec, m) : TargetValue(effective, m);
    TraceHighlighted("\v - set %s - %s - %d\v", Describe(&signal).c_str(), Words(rec, root).c_str(), shown);
}
