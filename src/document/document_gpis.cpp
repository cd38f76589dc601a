// The document's GPI state tables and the execution of GPI requests (CMatrix_Document members).

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "comm/communication_service.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "document/persistent_gpos.h"
#include "engine/queued_gpis.h"
#include "engine/request_queue.h"
#include "model/gpi_seam.h"

namespace document_gpis_detail {

/// The GPI trace topic.
constexpr uint32_t kGpiTraceMask = 256;
/// View hints of GPI changes.
constexpr int32_t kHintGpisChanged = 25;
// OnGpisChanged sends this hint, so views get it after kHintGpisChanged whenever NotifyGpisChanged
// runs.
constexpr int32_t kHintGpisRedraw = 29;
/// Control events of "NORV=" texts.
constexpr uint32_t kControlEventRouterGpio = 1;

/// "I-%05d" / "O-%05d".
std::string Label(int32_t direction, int64_t number)
{
    char buffer[32];
    // The width of five is a minimum, not a limit: 5 becomes "O-00005", while 123456 keeps its six
    // digits. The longest 64-bit number still fits the 32 bytes. A direction other than
    // eeGpiTable_Outputs is labelled 'I'.
    std::snprintf(buffer, sizeof buffer, "%c-%05lld", direction == eeGpiTable_Outputs ? 'O' : 'I',
                  static_cast<long long>(number));
    return buffer;
}

/// "[%s]" with the requester's trace form; empty without one.
std::string RequesterText(const CMatrix_Component* requester)
{
    return requester ? "[" + CMatrix_Component::Describe(requester) + "]" : std::string();
}

// Text for trace lines. A value outside the three named ones reads "0", just like a cleared level.
const char* ValueText(int32_t value)
{
    switch (value)
    {
    case eeGpiValue_Set: return "1";
    case eeGpiValue_PulseHigh: return "pH";
    case eeGpiValue_PulseLow: return "pL";
    default: return "0";
    }
}

}  // namespace document_gpis_detail

namespace dgd = document_gpis_detail;

// The number is not checked here, so callers compare it with SGpioState::kNumbers first. A table
// that is neither inputs nor outputs yields the dummy entry rather than null; code that is about
// to change the entry has to rule that out, as BindGpis does with IsDummy.
SGpioState* CMatrix_Document::GetGpioState(int32_t table, uint32_t number)
{
    switch (table)
    {
    case eeGpiTable_Inputs: return m_GpiInputs.GetOrCreate(number);
    case eeGpiTable_Outputs: return m_GpiOutputs.GetOrCreate(number);
    default: return CGpioStateTable::Dummy();
    }
}

SGpioState* CMatrix_Document::LookupGpiState(int32_t table, uint32_t number) const
{
    switch (table)
    {
    case eeGpiTable_Inputs: return m_GpiInputs.Lookup(number);
    case eeGpiTable_Outputs: return m_GpiOutputs.Lookup(number);
    default: return CGpioStateTable::Dummy();
    }
}

// The leading :: selects the free function. Without it the member would call itself without end.
void CMatrix_Document::MarkGpisChanged() { ::MarkGpisChanged(); }

void CMatrix_Document::NotifyGpisChanged()
{
    UpdateAllViews(nullptr, dgd::kHintGpisChanged, nullptr);
    OnGpisChanged();
}

void CMatrix_Document::OnGpisChanged() { UpdateAllViews(nullptr, dgd::kHintGpisRedraw, nullptr); }

// Linear search in list order: if two GPIs share direction and number, the earlier one wins and
// the later is not found this way.
IGpi* CMatrix_Document::FindGpi(int32_t direction, int32_t number)
{
    for (CMatrix_Component* component : m_pMatrix->GetGpis())
        if (IGpi* gpi = AsGpi(component); gpi && gpi->GetGpiDirection() == direction && gpi->GetGpiNumber() == number)
            return gpi;
    return nullptr;
}

void CMatrix_Document::BindGpis()
{
    for (CMatrix_Component* component : m_pMatrix->GetGpis())
    {
        IGpi* gpi = AsGpi(component);
        // A component that is no GPI gets -1 and so leaves through the same range check as a GPI
        // whose number lies outside the table.
        const int32_t number = gpi ? gpi->GetGpiNumber() : -1;
        if (number < 0 || static_cast<uint32_t>(number) >= SGpioState::kNumbers)
            continue;
        SGpioState* entry = GetGpioState(gpi->GetGpiDirection(), static_cast<uint32_t>(number));
        // A GPI whose direction names neither table was given the dummy entry, which stands for no
        // number and must not be bound.
        if (!entry->IsDummy())
            entry->Bind(gpi);
    }
}

// Executes one request and returns whether GPI state changed. A request about a GPI component runs
// that GPI's operation; otherwise the table entry named by table and number takes the level. Both
// routes meet at the end, where `bound`, if set, propagates its state. SetUnchanged(true) marks a
// request that had no effect, which keeps it out of the report log.
bool CMatrix_Document::ApplyGpiRequest(CQueued_GPIs& request)
{
    CMatrix_Component* requester = request.GetRequester();
    const std::string requesterText = dgd::RequesterText(requester);
    const uint64_t time = request.GetRequestTime();
    bool changed = false;
    IGpi* bound = nullptr;

    // A request about a GPI component whose GPI was deleted while it waited: its pointer was
    // reset by the deletion, and neither the GPI nor the table entry its fields name is touched.
    if (request.GetKind() >= eeGpiRequest_Evaluate && !request.GetGpiComponent())
    {
        TracePlain("\v***** GPI request %d %s: the GPI was deleted, not executed\v", request.GetKind(),
                   requesterText.c_str());
        request.SetUnchanged(true);
        return false;
    }
    if (IGpi* target = AsGpi(request.GetGpiComponent()))
    {
        const std::string name = target->GetGpiName();
        switch (request.GetKind())
        {
        case eeGpiRequest_Signalled: {
            const bool signalled = request.GetLevel() != 0;
            if (signalled)
                TraceIf(dgd::kGpiTraceMask, "\v***** %s = ~CASignalled~CG >>> %s\v", name.c_str(),
                        target->GetSignalledText().c_str());
            else
                TraceIf(dgd::kGpiTraceMask, "\v***** %s = ~CBNon-Signalled~CG >>> %s\v", name.c_str(),
                        target->GetNonSignalledText().c_str());
            // The event carries the posting time, unlike the other operations, which work with the
            // request time. No level is altered here, so the shared end with its propagation is
            // skipped.
            ReportSignalledEvent(target->GetGpiComponent(), request.GetPostingTime(), signalled);
            return false;
        }
        case eeGpiRequest_Induce: {
            // Read before Induce runs, so the trace shows the level the GPI had beforehand.
            const int level = target->GetRawState() ? 1 : 0;
            // `bound` stays null on this route: the result of Induce alone decides whether the
            // views are told, and PropagateState is not called from here.
            changed = target->Induce(time);
            TraceIf(dgd::kGpiTraceMask,
                    changed ? "\v~CD***** %s = %d (Induce & Update) %s %s\v" : "\v~CD***** %s = %d (Induce) %s %s\v",
                    name.c_str(), level, target->GetGpiComment().c_str(), requesterText.c_str());
            break;
        }
        default: {
            const std::string label = dgd::Label(target->GetGpiDirection(), target->GetGpiNumber());
            const bool level = target->EvaluateOutput();
            // The request was posted without knowing the result; storing the evaluated level lets
            // its report name the real one, such as "True" for 1.
            request.SetLevel(level ? 1 : 0);
            if (!target->ApplyLogicResult(time, requester, level))
            {
                TraceIf(dgd::kGpiTraceMask, "\v***** %s = %d (Static) %s %s\v", label.c_str(), level ? 1 : 0,
                        name.c_str(), requesterText.c_str());
                request.SetUnchanged(true);
                return false;
            }
            TraceIf(dgd::kGpiTraceMask, "\v***** %s = %d (Change) %s %s\v", label.c_str(), level ? 1 : 0,
                    name.c_str(), requesterText.c_str());
            // `changed` is still false here. On this route it becomes true when PropagateState
            // below returns true.
            bound = target;
            break;
        }
        }
    }
    else
    {
        // Assume no effect and withdraw that once Apply accepts the value. An unknown table, a
        // number out of range and a refused value then all leave the request marked unchanged.
        request.SetUnchanged(true);
        const uint32_t number = request.GetNumber();
        const int32_t table = request.GetTable();
        const bool known = number < SGpioState::kNumbers && (table == eeGpiTable_Inputs || table == eeGpiTable_Outputs);
        SGpioState* entry = known ? GetGpioState(table, number) : nullptr;
        const int32_t value = request.GetLevel();
        // Apply has the last word even on a request that was accepted for posting. With output 5
        // at 1, a pulse high is posted but refused here, so it takes no generation and starts no
        // pulse.
        if (entry && entry->Apply(value, time))
        {
            bound = entry->GetGpi();
            changed = true;
            request.SetUnchanged(false);
            if (bound)
                UpdatePersistentGpoSnapshot(*m_pMatrix, bound);
            entry->SetMarker(-1);
            // Each applied change takes a new number from its table's own counter. Drivers compare
            // their copy with it on a poll, so a change without a new number would go unnoticed by
            // them.
            entry->SetGeneration(table == eeGpiTable_Outputs ? NextOutputGeneration() : NextInputGeneration());
            if (bound && (value == eeGpiValue_PulseHigh || value == eeGpiValue_PulseLow))
                bound->StartPulse(value);
            // Tested up front so that no label is built while the topic is off.
            if (IsDebugFlagSet(dgd::kGpiTraceMask))
            {
                const std::string label = dgd::Label(table, number);
                if (bound)
                    TraceIf(dgd::kGpiTraceMask, "\v***** %s = %s - %s %s\v", label.c_str(), dgd::ValueText(value),
                            bound->GetGpiName().c_str(), requesterText.c_str());
                else
                    TraceIf(dgd::kGpiTraceMask, "\v***** %s = %s - <unused> %s\v", label.c_str(),
                            dgd::ValueText(value), requesterText.c_str());
            }
        }
    }

    // Comes after the entry is updated, so that whatever the GPI passes on follows the new level.
    // An entry without a GPI skips this and keeps `changed` as it is.
    if (bound && bound->PropagateState(time))
        changed = true;
    if (changed)
        MarkGpisChanged();
    return changed;
}

// Posts one control event per number in the text. S sets and C clears, and the mode holds until
// the next letter; before any letter it is `level`. "NORV=S12,C13 7" posts 12 with 1, then 13 and
// 7 with 0.
void ForwardGpiToRouterGpios(std::string_view text, bool level)
{
    const auto isAlnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    // The prefix is skipped without being compared, so "norv=" works as well. The minimum keeps a
    // text shorter than five characters from starting past its end.
    size_t at = std::min<size_t>(5, text.size());  // after "NORV="
    bool mode = level;
    while (at < text.size())
    {
        while (at < text.size() && !isAlnum(text[at]))
            ++at;
        // Just the first letter or digit after the separators is looked at; further letters before
        // the number are passed over, so "SC5" sets 5.
        if (at < text.size() && (text[at] == 'S' || text[at] == 's'))
            mode = true;
        else if (at < text.size() && (text[at] == 'C' || text[at] == 'c'))
            mode = false;
        while (at < text.size() && !isDigit(text[at]))
            ++at;
        uint64_t number = 0;
        bool any = false;
        while (at < text.size() && isDigit(text[at]))
        {
            // Clamped at each digit, so the 64-bit product cannot overflow however long the number
            // is: 4294967299 ends as 4294967295.
            number = std::min<uint64_t>(number * 10 + static_cast<uint64_t>(text[at] - '0'), UINT32_MAX);
            any = true;
            ++at;
        }
        // A flag rather than a test for zero, because "0" is a number to post while "NORV=S" has
        // none.
        if (any)
            CSerial_Admin::PostControlEvent(dgd::kControlEventRouterGpio, static_cast<uint32_t>(number), mode ? 1 : 0);
    }
}
