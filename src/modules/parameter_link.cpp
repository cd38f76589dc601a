/*
 * Carries values between parameters: the link module copies them within pairs, one way or both
 * ways, and the split module spreads one received value over a list. In the link, a change enters
 * at OnReferenceNotify and passes through OneWayStep or TwoWayStep to Copy, which starts the gate
 * timer; changes that come while it runs wait for GateEnd, called from OnTimelineEvent. A link's
 * direction and recorded texts change under the link's own lock, the list of links under the
 * module's state lock. The split publishes its first parameter when that changes and writes values
 * received in HandleReflectRequest to the whole list.
 */
#include "modules/parameter_link.h"

#include <algorithm>
#include <cmath>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "core/utility.h"
#include "ember/ember_container.h"
#include "model/request_seam.h"
#include "timing/timeline_timer.h"

MV_IMPLEMENT_SERIAL(CModule_ParameterLink, CModule, 1)
MV_IMPLEMENT_SERIAL(CModule_ParameterSplit, CModule, 1)

namespace {

/// Daily-log text of a parameter.
std::string LogText(const CGadget_Parameter* parameter) { return CMatrix_Component::Describe(parameter); }
std::string NameOf(const CGadget_Parameter* parameter) { return parameter ? parameter->GetShortName() : "{null}"; }
std::string ValueOf(const CGadget_Parameter* parameter) { return parameter ? parameter->FormatValue(true, false) : ""; }
// A missing parameter counts as invalid, just like a stale one.
bool IsValid(const CGadget_Parameter* parameter) { return parameter && !parameter->IsStale(); }

}  // namespace

// === parameter link ===================================================================================

bool CModule_ParameterLink::SLinkEntry::IsActive() const
{
    // A link from a parameter to itself is inactive too, as each copy would only feed its own
    // source.
    const CGadget_Parameter* s = source.Get();
    const CGadget_Parameter* t = target.Get();
    return s && t && s != t;
}

CModule_ParameterLink::CModule_ParameterLink() = default;

CModule_ParameterLink::CModule_ParameterLink(CCommissioner* commissioner) : CModule(commissioner) {}

CModule_ParameterLink::~CModule_ParameterLink()
{
    // The timers sit in the entries, so the module has to release both for each link before it
    // goes.
    for (const std::shared_ptr<SLinkEntry>& link : GetLinks())
    {
        ReleaseAction(link->gateTimer);
        ReleaseAction(link->directionTimer);
    }
}

std::vector<std::shared_ptr<CModule_ParameterLink::SLinkEntry>> CModule_ParameterLink::GetLinks() const
{
    // Hands out a copy of the list with shared ownership: callers walk it without the state lock,
    // and an entry stays alive for them even if the list changes meanwhile.
    std::lock_guard lock(StateLock());
    return m_Links;
}

void CModule_ParameterLink::SetTimes(int32_t gateMs, int32_t directionMs)
{
    // Negative times become 0. Serialize loads through here as well, so stored values are held to
    // the same limit.
    m_GateTime = std::max(0, gateMs);
    m_DirectionTime = std::max(0, directionMs);
}

void CModule_ParameterLink::SetLink(int index, CGadget_Parameter* source, CGadget_Parameter* target, bool bidirectional)
{
    std::shared_ptr<SLinkEntry> link;
    {
        std::lock_guard lock(StateLock());
        // The list is filled up before the index is tested, so even a call with an index out of
        // range leaves at least kLinkCount entries behind.
        while (m_Links.size() < kLinkCount)
            m_Links.push_back(std::make_shared<SLinkEntry>(this));
        if (index < 0 || index >= kLinkCount)
            return;
        link = m_Links[static_cast<size_t>(index)];
    }
    link->source = source;
    link->target = target;
    std::lock_guard hold(link->lock);
    link->bidirectional = bidirectional;
    // The new pair starts without a leader; a lead won by the former ends must not shut out a
    // change of the new ones.
    link->direction = eeIdle;
}

void CModule_ParameterLink::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Parameter link module");
    if (ar.IsStoring())
    {
        const std::vector<std::shared_ptr<SLinkEntry>> links = GetLinks();
        // The order is schema, gate time, direction time, number of links, then source, target and
        // the two-way flag of each. Loading below must read the same order.
        ar << kSchema << m_GateTime << m_DirectionTime << static_cast<int32_t>(links.size());
        for (const std::shared_ptr<SLinkEntry>& link : links)
        {
            ar.SerializePointer(link->source);
            ar.SerializePointer(link->target);
            ar << link->bidirectional;
        }
        return;
    }
    uint8_t schema = 0;
    ar >> schema;
    // Schema 2 added the times, schema 1 the counted links. Older records leave the module's
    // present times as they are.
    if (schema >= 2)
    {
        int32_t gate = 0;
        int32_t direction = 0;
        ar >> gate >> direction;
        SetTimes(gate, direction);
    }
    std::vector<std::shared_ptr<SLinkEntry>> links;
    if (schema >= 1)
    {
        int32_t count = 0;
        // The count is checked against the bytes left before any link is created: with 12 bytes
        // left, 12 / 5 + 1 admits at most 3 links.
        ar >> count;
        // Each link takes at least two references and a byte.
        if (count < 0 || static_cast<uint64_t>(count) > ar.GetBytesLeft() / 5 + 1)
            throw CArchiveException(CArchiveException::endOfFile);
        for (int32_t i = 0; i < count; ++i)
        {
            auto link = std::make_shared<SLinkEntry>(this);
            ar.SerializePointer(link->source);
            ar.SerializePointer(link->target);
            ar >> link->bidirectional;
            links.push_back(std::move(link));
        }
    }
    else
    {
        // Old form: parameters in pairs; a pair mirroring an earlier one makes that one two-way.
        CComponentPointerArray<CGadget_Parameter> pairs(this, eeComponentPointer_Plain, false);
        pairs.Serialize(ar);
        // For A, B, B, A, C, D, E this gives A <-> B and C -> D: the second pair mirrors the first
        // and adds no link of its own, and the odd E at the end has no partner and is left out.
        for (int i = 0; i + 1 < pairs.GetSize(); i += 2)
        {
            CGadget_Parameter* source = pairs.GetAt(i);
            CGadget_Parameter* target = pairs.GetAt(i + 1);
            const auto mirror = std::find_if(links.begin(), links.end(), [&](const auto& link) {
                return link->source.Get() == target && link->target.Get() == source;
            });
            if (mirror != links.end())
            {
                (*mirror)->bidirectional = true;
                continue;
            }
            auto link = std::make_shared<SLinkEntry>(this);
            link->source = source;
            link->target = target;
            links.push_back(std::move(link));
        }
    }
    // The links join the list only after the whole record has been read, so an exception on the
    // way leaves m_Links unchanged. They are appended to what is there, not put in its place.
    std::lock_guard lock(StateLock());
    for (std::shared_ptr<SLinkEntry>& link : links)
        m_Links.push_back(std::move(link));
}

std::string CModule_ParameterLink::Header() const
{
    return "\vParameterLink \"" + GetShortName() + "\" - ValueChange:";
}

void CModule_ParameterLink::Report(const std::string& line) const
{
    // Written whatever the trace flag says, unlike the lines of Copy, which need
    // kTraceParameterLink.
    PostInformationLine(line);
    TraceHighlighted("%s", line.c_str());
}

void CModule_ParameterLink::ScheduleLinkTimer(std::shared_ptr<CTimeline_Timer>& timer, int index, const char* name,
                                              int32_t ms)
{
    ScheduleAction(timer, static_cast<uint32_t>(std::max(0, ms)),
                   "ParameterLink(" + GetName() + "): " + name + " " + std::to_string(index));
}

bool CModule_ParameterLink::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    auto* changed = DynamicDowncast<CGadget_Parameter>(source);
    if (!changed || kind == 1)
        return true;
    const std::vector<std::shared_ptr<SLinkEntry>> links = GetLinks();
    // The walk does not stop at the first match, because one parameter may stand in several links:
    // a source shared by links 0 and 1 feeds both targets.
    for (size_t i = 0; i < links.size(); ++i)
    {
        SLinkEntry& link = *links[i];
        // The steps below rely on this test: Pull uses its target and GateEnd its leader without a
        // null test of their own.
        if (!link.IsActive())
            continue;
        if (kind == 4)
        {
            // Kind 4 matters for the target alone: it gets its value from the source, never the
            // other way round, even in a two-way link.
            if (link.target.Get() == changed)
                Pull(link, kind);
        }
        else if (kind == 2 || kind == 5)
        {
            if (link.bidirectional)
                TwoWayStep(static_cast<int>(i), link, changed);
            else
                OneWayStep(static_cast<int>(i), link, changed);
        }
    }
    return true;
}

// Fills a target that has no valid value from a source that has one. It bypasses Copy, so it
// neither starts the gate nor gives either side the lead.
void CModule_ParameterLink::Pull(SLinkEntry& link, uint32_t kind)
{
    CGadget_Parameter* source = link.source.Get();
    CGadget_Parameter* target = link.target.Get();
    // A request's hold also notifies kind 4: a target waiting for the value it was sent is not
    // pulled again.
    if (IsValid(target) || !IsValid(source) || target->IsHolding())
        return;
    target->CopyValueFrom(source);
    Report(FormatPrintf("\vParameterLink \"%s\" - (%u): %s -> %s - [Pull Value]\v", GetShortName().c_str(), kind,
                        NameOf(source).c_str(), NameOf(target).c_str()));
}

// Copies from the leading side and starts the gate. The callers hold the link's lock. With a gate
// time of 100 ms and changes at 0, 30 and 60 ms, the first is copied at once and the other two
// wait; at 100 ms GateEnd copies the latest value and the gate starts anew.
void CModule_ParameterLink::Copy(int index, SLinkEntry& link, bool sourceLeads, const char* decoration)
{
    CGadget_Parameter* from = sourceLeads ? link.source.Get() : link.target.Get();
    CGadget_Parameter* to = sourceLeads ? link.target.Get() : link.source.Get();
    if (!from || !to)
        return;
    to->CopyValueFrom(from);
    ScheduleLinkTimer(link.gateTimer, index, "Gate Timer", m_GateTime);
    if (!IsDebugFlagSet(kTraceParameterLink))
        return;
    const std::string header = Header();
    const std::string indent(header.size() > 4 ? header.size() - 4 : 0, ' ');
    const char* fromSide = sourceLeads ? "Source" : "Target";
    const char* toSide = sourceLeads ? "Target" : "Source";
    // The long form names the sides. It is also used for a one-way copy with a decoration, since
    // the short form has no place for one.
    const std::string line =
        link.bidirectional || *decoration
            ? FormatPrintf("%s %s: %s\v%s -> %s: %s = %s%s\v", header.c_str(), fromSide, LogText(from).c_str(),
                           indent.c_str(), toSide, LogText(to).c_str(), ValueOf(from).c_str(), decoration)
            : FormatPrintf("%s %s\v%s -> %s = %s\v", header.c_str(), LogText(from).c_str(), indent.c_str(),
                           LogText(to).c_str(), ValueOf(from).c_str());
    PostInformationLine(line);
    TraceIf(kTraceParameterLink, "%s", line.c_str());
}

void CModule_ParameterLink::OneWayStep(int index, SLinkEntry& link, CGadget_Parameter* changed)
{
    // A change of the target is not carried back in a one-way link.
    CGadget_Parameter* source = link.source.Get();
    if (changed != source)
        return;
    // A stale source is reported but not copied, so the target keeps the value it has.
    if (!IsValid(source))
    {
        Report(FormatPrintf("%s %s -> %s - [Stale Value]\v", Header().c_str(), NameOf(source).c_str(),
                            NameOf(link.target.Get()).c_str()));
        return;
    }
    if (IsActionPending(link.gateTimer))
        return;  // caught up when the gate closes
    std::lock_guard hold(link.lock);
    // GateEnd does nothing while the direction is idle, so the lead is noted here. No direction
    // timer is started for a one-way link, so the lead stays.
    link.direction = eeSourceLeads;
    Copy(index, link, true, "");
}

// Keeps a two-way link from answering its own copies. When the source changes it takes the lead,
// and the change that the copy causes at the target finds eeSourceLeads and is ignored. The target
// can lead only after the direction timer has set the link back to idle.
void CModule_ParameterLink::TwoWayStep(int index, SLinkEntry& link, CGadget_Parameter* changed)
{
    const bool isSource = changed == link.source.Get();
    const bool isTarget = changed == link.target.Get();
    std::lock_guard hold(link.lock);
    const auto lead = [&](int32_t direction) {
        link.direction = direction;
        // Scheduled before the tests below, so a leader whose value is stale or held back by the
        // gate still keeps the lead.
        ScheduleLinkTimer(link.directionTimer, index, "Direction Timer", m_DirectionTime);
        if (!IsValid(changed) || IsActionPending(link.gateTimer))
            return;
        // The text is recorded before the copy so that GateEnd can tell whether the leader has
        // changed since.
        const bool sourceLeads = direction == eeSourceLeads;
        (sourceLeads ? link.sourceText : link.targetText) = changed->FormatValue(false, false);
        Copy(index, link, sourceLeads, "");
    };
    // The side that does not lead is turned away by both branches. From idle, whichever end
    // changes first takes the lead.
    if (link.direction != eeTargetLeads && isSource)
        lead(eeSourceLeads);
    else if (link.direction != eeSourceLeads && isTarget)
        lead(eeTargetLeads);
}

void CModule_ParameterLink::GateEnd(int index, SLinkEntry& link)
{
    if (!link.IsActive())
        return;
    std::lock_guard hold(link.lock);
    // In a two-way link, a value held back is caught up only if the direction timer is still
    // running when the gate ends.
    if (link.direction == eeIdle)
        return;
    const bool sourceLeads = link.direction == eeSourceLeads;
    CGadget_Parameter* leader = sourceLeads ? link.source.Get() : link.target.Get();
    std::string& recorded = sourceLeads ? link.sourceText : link.targetText;
    const std::string text = leader->FormatValue(false, false);
    // Compares with the text recorded by TwoWayStep or by an earlier gate end. Because Copy starts
    // the gate again, this test is also what ends the chain: the first gate period without a new
    // value brings no further copy.
    if (text == recorded)
        return;
    recorded = text;
    Copy(index, link, sourceLeads, " [Gated]");
}

void CModule_ParameterLink::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    const std::vector<std::shared_ptr<SLinkEntry>> links = GetLinks();
    for (size_t i = 0; i < links.size(); ++i)
    {
        SLinkEntry& link = *links[i];
        // The event carries just the timer, so its link is found by comparison. A timer belongs to
        // one link, hence the return after the first match.
        if (IsAction(link.directionTimer, timer))
        {
            std::lock_guard hold(link.lock);
            link.direction = eeIdle;
            return;
        }
        if (IsAction(link.gateTimer, timer))
        {
            GateEnd(static_cast<int>(i), link);
            return;
        }
    }
}

// === parameter split ==================================================================================

CModule_ParameterSplit::CModule_ParameterSplit() = default;

CModule_ParameterSplit::CModule_ParameterSplit(CCommissioner* commissioner) : CPublishedModule(commissioner)
{
    RegisterReflectTarget();
}

// Runs before the members are destroyed, so the parameter list still exists while the module is
// being unregistered.
CModule_ParameterSplit::~CModule_ParameterSplit() { UnregisterReflectTarget(); }

void CModule_ParameterSplit::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Parameter split module");
    uint8_t schema = kSchema;
    if (ar.IsStoring())
        ar << schema;
    else
        ar >> schema;  // every schema reads alike
    std::lock_guard lock(StateLock());
    m_Parameters.Serialize(ar);
}

void CModule_ParameterSplit::RemoveAllParameters()
{
    std::lock_guard lock(StateLock());
    m_Parameters.RemoveAll();
}

void CModule_ParameterSplit::SetParameter(int index, CGadget_Parameter* parameter)
{
    std::lock_guard lock(StateLock());
    // An index beyond the end makes the list longer. Slots may be empty, which is why code that
    // walks the list tests each pointer.
    m_Parameters.SetAtGrow(index, parameter);
}

CGadget_Parameter* CModule_ParameterSplit::GetParameter(int index) const
{
    std::lock_guard lock(StateLock());
    return m_Parameters.GetAt(index);
}

int CModule_ParameterSplit::GetParameterCount() const
{
    std::lock_guard lock(StateLock());
    return m_Parameters.GetSize();
}

// Copies the list, empty slots included, so that HandleReflectRequest can write the values with
// the state lock free; a written first parameter may notify this module, and OnReferenceNotify
// takes that lock through GetParameter.
std::vector<CGadget_Parameter*> CModule_ParameterSplit::Parameters() const
{
    std::lock_guard lock(StateLock());
    std::vector<CGadget_Parameter*> parameters;
    for (int i = 0; i < m_Parameters.GetSize(); ++i)
        parameters.push_back(m_Parameters.GetAt(i));
    return parameters;
}

std::unique_ptr<CGlow_Parameter> CModule_ParameterSplit::BuildValue(CGadget_Parameter& first) const
{
    // The number 1 is the one HandleReflectRequest expects on incoming values and the publish
    // calls use; all three must agree.
    auto parameter = std::make_unique<CGlow_Parameter>(1);
    parameter->AddIdentifier("Value");
    first.ExportDefinition(*parameter);
    return parameter;
}

bool CModule_ParameterSplit::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    // This test has to come before GetParameter, which takes the state lock that the list's
    // setters already hold.
    if (!source || kind != 2)
        return true;  // also the probe of a new watch, which comes while the list is being set
    CGadget_Parameter* first = GetParameter(0);
    // The first parameter stands for the whole list; changes of the others are not published.
    if (kind == 2 && first && source == first)
        Publish(BuildValue(*first));
    return true;
}

void CModule_ParameterSplit::HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer)
{
    for (const auto& child : request.GetChildList())
    {
        if (reflect_request::IsDirectoryRequest(*child))
        {
            // Without a first parameter the answer holds the module's name alone.
            answer.AddString(kEmberClassApplication, eeEmberField_Description, GetName());
            if (CGadget_Parameter* first = GetParameter(0))
                answer.AddChild(BuildValue(*first).release());
            continue;
        }
        const uint8_t tagClass = child->GetTagClass();
        // Only a container numbered 1, the number of the published value, is taken; other children
        // are skipped without an answer.
        if (child->GetTagNumber() != 1 || !child->IsContainer() ||
            (tagClass != kEmberClassApplication && tagClass != kEmberClassPrivate))
            continue;
        const auto& element = static_cast<const CEmber_Container&>(*child);
        const CEmber_Node* value = nullptr;
        // There is no break, so the last value field counts if an element has several.
        for (const auto& field : element.GetChildList())
            if (field->GetTagClass() == kEmberClassApplication && field->GetTagNumber() == eeEmberField_Value)
                value = field.get();
        if (!value)
            continue;
        const std::vector<CGadget_Parameter*> parameters = Parameters();
        CGadget_Parameter* first = parameters.empty() ? nullptr : parameters.front();
        if (const auto* real = dynamic_cast<const CEmber_Leaf_Real*>(value))
        {
            const double v = real->GetValue();
            // The range is tested on the number as received, before the conversion below. Infinity
            // and NaN are refused even when there is no range.
            if (!std::isfinite(v) || (first && first->HasRange() && (v < first->GetMinimum() || v > first->GetMaximum())))
            {
                TraceHighlighted("\vParameterSplit(%s): value %g outside the published range ignored\v",
                                 GetName().c_str(), v);
                continue;
            }
            // The first parameter's scale converts the value for the whole list; without a first
            // parameter it passes unchanged.
            const double user = first ? first->DeviceToUserValue(v) : v;
            for (CGadget_Parameter* parameter : parameters)
                if (parameter)
                    parameter->SetRealValue(this, user);
            // Published as it came in, not as the converted user value.
            PublishReal(1, v);
        }
        else if (const auto* integer = dynamic_cast<const CEmber_Leaf_IntegerBase*>(value))
        {
            const int64_t v = integer->GetValue64();
            bool inside = true;
            if (first && first->HasEnumeration())
            {
                // An enumeration takes precedence over a range, and the value must be one of its
                // entries: with 0, 1 and 5, a 3 is refused although it lies between them.
                const std::vector<int32_t> values = first->GetEnumerationValues();
                inside = std::find(values.begin(), values.end(), v) != values.end();
            }
            else if (first && first->HasRange())
                inside = v >= first->GetMinimum() && v <= first->GetMaximum();
            // The 32-bit limits apply even without enumeration or range, because the value is
            // narrowed for PublishInteger: 2147483648 would not fit and is refused.
            if (!inside || v < INT32_MIN || v > INT32_MAX)
            {
                TraceHighlighted("\vParameterSplit(%s): value %lld outside the published range ignored\v",
                                 GetName().c_str(), static_cast<long long>(v));
                continue;
            }
            for (CGadget_Parameter* parameter : parameters)
                if (parameter)
                    parameter->SetIntegerValue(this, v);
            PublishInteger(1, static_cast<int32_t>(v));
        }
    }
}
