/*
 * Implements the entries that a storage keeps and replays: connections, label texts, GPI actions,
 * parameter values and secondary commands. A recall or a timeline phase looks up the referenced
 * component and posts a request or command to it; if the component is gone, nothing is sent. For
 * connections, GPIs and parameters both routes meet in Apply, and the first two also have an Undo.
 * Saving and loading run through the same field sequence, so the order of those calls is the
 * record format. Connect entries of an earlier save can be taken over by a new one through a scope
 * that is current for one thread.
 */
#include "storage/stored_entries.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "core/block_allocator.h"
#include "core/cx_archive.h"
#include "core/cx_time.h"
#include "engine/queued.h"
#include "model/gadget_parameter.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "storage/storage_bin.h"
#include "storage/storage_prefetch.h"
#include "storage/storage_services.h"
#include "timing/gpi.h"

MV_IMPLEMENT_SERIAL(CMatrix_StoreSignal, CMatrix_Store, 1)
MV_IMPLEMENT_SERIAL(CMatrix_StoreSignalLabel, CMatrix_Store, 1)
MV_IMPLEMENT_SERIAL(CMatrix_StoreGPI, CMatrix_Store, 1)
MV_IMPLEMENT_SERIAL(CMatrix_StoreGadgetParameter, CMatrix_Store, 1)
MV_IMPLEMENT_SERIAL(CMatrix_StoreSecondaryCommand, CMatrix_Store, 1)

std::string FormatStoreText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring consumes the argument list it is given, so the first pass works on a copy and the
    // second on the original.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A format error gives a negative length and ends as an empty string, the same as an empty
    // result. "Set %s" with "G1" measures 6, so the string gets 6 characters and the second pass
    // writes 7 bytes, the last being the terminator that std::string already reserves room for.
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

std::string StoreLabelText(const CmSignal* signal, const CxFormatter_Scheduler* formatter)
{
    if (!signal)
        return "{null}";
    // Both arms of the choice are lvalues of one type, so the reference binds to the caller's
    // formatter or to this local without a copy. The local must therefore live as long as the
    // reference.
    const CxFormatter defaults;
    const CxFormatter& options = formatter ? static_cast<const CxFormatter&>(*formatter) : defaults;
    return signal->GetLabelText(options.m_Value0, options.m_Value1);
}

namespace stored_entries_detail {

/// "«" in UTF-8.
constexpr const char* kFromMark = "\xC2\xAB";

/// Flags of the records of version 1 and later; version 0 keeps the default.
void SerializeLateFlags(CArchive& ar, uint8_t version, uint32_t& flags)
{
    // Reading flags from a version 0 record would consume bytes that belong to whatever follows it
    // in the stream.
    if (ar.IsStoring() || version >= 1)
        SerializeStoreValue(ar, flags);
}

/// The class parameter references are read as: the device parameter's, else any component (a
/// stream naming the missing class is refused by the archive).
const CRuntimeClass* ParameterReadClass()
{
    // The fallback admits components that are not parameters, which is why the parameter entry
    // checks the loaded object again with IsGadgetParameter.
    const CRuntimeClass* cls = GadgetParameterClass();
    return cls ? cls : CMatrix_Component::GetThisClass();
}

}  // namespace stored_entries_detail

namespace sed = stored_entries_detail;

// =============================================================================================
// Connect

CMatrix_StoreSignal::CMatrix_StoreSignal(CCommissioner* commissioner, CmSignal* target, CmSignal* source)
    : CMatrix_Store(commissioner)
{
    m_Target = target;
    m_Source = source;
}

void* CMatrix_StoreSignal::operator new(size_t size)
{
    // Memory comes from a block pool chosen by class and block size. operator delete must name the
    // same pair, or a block would return to a different pool than it came from.
    return AllocateFromBlocks<CMatrix_StoreSignal, kPoolBlock>(size);
}

void CMatrix_StoreSignal::operator delete(void* pointer, size_t size)
{
    FreeToBlocks<CMatrix_StoreSignal, kPoolBlock>(pointer, size);
}

std::string CMatrix_StoreSignal::GetTypeName() const { return "StoredSignal"; }

std::string CMatrix_StoreSignal::GetShortName() const
{
    return "Connect " + CmSignal::DecoratedNameOf(m_Target.Get()) + " <- " + CmSignal::DecoratedNameOf(m_Source.Get());
}

void CMatrix_StoreSignal::FormatForScheduler(std::string& text, CxFormatter_Scheduler* formatter) const
{
    // The tab separates the action from its operands. A connection from "In" to "Out" reads
    // Connect, tab, "Out" « "In", and a missing end shows as "{null}" inside the quotes.
    text = "Connect\t\"" + StoreLabelText(m_Target.Get(), formatter) + "\" " + sed::kFromMark + " \"" +
           StoreLabelText(m_Source.Get(), formatter) + "\"";
}

bool CMatrix_StoreSignal::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    // Only the target is passed as the entry's main component; the source is not.
    return ForwardMainChange(source, kind, m_Target.Get());
}

void CMatrix_StoreSignal::OnTimelinePhase(CMatrix_Component* requester, int32_t eventKind, int32_t code, int32_t)
{
    // The phase code is looked at only for store events. DecidePhaseAction then weighs it against
    // the flags, and a phase that selects neither action leaves the signals alone.
    if (eventKind != kStoreEventKind)
        return;
    switch (DecidePhaseAction(m_Flags, code))
    {
    case EPhaseAction::Apply: Apply(requester, m_SlotMask); break;
    case EPhaseAction::Undo: Undo(requester); break;
    case EPhaseAction::None: break;
    }
}

void CMatrix_StoreSignal::Recall(CMatrix_Component* requester, CBoxing_Box*, int32_t mode)
{
    RecallOverSlots(requester, mode, m_SlotMask);
}

namespace stored_entries_reuse_detail {

/// The scope of the save running on this thread.
thread_local CStoreConnectReuse* t_pConnectReuse = nullptr;
/// How many entries of the last save ahead the offer asks for the one it reads next.
constexpr size_t kOfferAhead = 8;

}  // namespace stored_entries_reuse_detail

// Sorts the entries of the previous save into those a new save may take over and those it may not.
// An offered entry is found by its target through m_ByTarget, which holds its position in
// m_Offered plus one. Everything else goes to m_Unused. From the end of the constructor until the
// destructor, Take on this thread consults this scope.
CStoreConnectReuse::CStoreConnectReuse(const std::vector<CMatrix_Store*>& previous,
                                       const std::vector<CMatrix_Store*>& list)
    : m_List(list), m_ByTarget(previous.size()), m_pOuter(stored_entries_reuse_detail::t_pConnectReuse)
{
    m_Offered.reserve(previous.size());
    for (size_t i = 0; i < previous.size(); ++i)
    {
        // Fetching runs eight entries ahead of the one being examined. With 10 entries, rounds 0
        // and 1 ask for entries 8 and 9, and the later rounds ask for nothing because the index
        // would pass the end.
        if (i + stored_entries_reuse_detail::kOfferAhead < previous.size())
            PrefetchStoreBytes(previous[i + stored_entries_reuse_detail::kOfferAhead], sizeof(CMatrix_StoreSignal));
        CMatrix_Store* entry = previous[i];
        // The class is compared exactly, so an entry of a derived class is not offered and the
        // static_cast matches the real type. A null slot ends as null here too.
        auto* connect = entry && entry->GetRuntimeClass() == CMatrix_StoreSignal::GetThisClass()
                            ? static_cast<CMatrix_StoreSignal*>(entry)
                            : nullptr;
        // Take replaces only the source. An entry with other flags or a narrowed slot mask would
        // carry those settings into the new capture, so it is not offered.
        const bool asCaptured = connect && connect->GetTarget() && connect->GetFlags() == kDefaultStoreTriggerFlags &&
                                connect->GetSlotMask() == ~uint64_t{0};
        bool added = false;
        // The added flag stays false both when the entry does not qualify, where no lookup happens
        // and index is null, and when its target is already present. One test thus covers both
        // cases, and index is dereferenced only after a real insertion. Null slots of the previous
        // list also pass into m_Unused.
        size_t* index = asCaptured ? &m_ByTarget.FindOrAdd(connect->GetTarget(), 0, added) : nullptr;
        if (!added)
        {
            m_Unused.push_back(entry);  // changed since its capture, or a second entry of its target
            continue;
        }
        // The size is taken after the push, so the first offered entry is stored as 1 and the
        // second as 2, and Take subtracts one again.
        m_Offered.push_back(connect);
        *index = m_Offered.size();
    }
    stored_entries_reuse_detail::t_pConnectReuse = this;
}

// Restoring the outer scope lets scopes nest, provided they end in reverse order on the thread
// that made them. Entries left over are not deleted here; whoever runs the save must collect them
// with TakeUnused.
CStoreConnectReuse::~CStoreConnectReuse() { stored_entries_reuse_detail::t_pConnectReuse = m_pOuter; }

CMatrix_StoreSignal* CStoreConnectReuse::Take(const std::vector<CMatrix_Store*>& list, CmSignal* target,
                                              CmSignal* source)
{
    CStoreConnectReuse* scope = stored_entries_reuse_detail::t_pConnectReuse;
    // The list is compared by address, not by content. A capture into another list on the same
    // thread gets null and so cannot take entries meant for this save.
    if (!scope || &scope->m_List != &list || !target)
        return nullptr;
    const size_t* index = scope->m_ByTarget.Find(target, 0);
    if (!index)
        return nullptr;
    // Emptying the slot hands the entry to the caller and makes sure it goes out once. For a
    // target stored as 2, slot 1 is cleared; a second request for that target still finds the
    // index but returns null.
    CMatrix_StoreSignal* entry = std::exchange(scope->m_Offered[*index - 1], nullptr);
    if (entry)
        entry->SetSource(source);
    return entry;
}

std::vector<CMatrix_Store*> CStoreConnectReuse::TakeUnused()
{
    // Ownership of everything not taken passes to the caller. Call this after the captures are
    // done, because it also empties the offered slots and later calls of Take then find nothing.
    std::vector<CMatrix_Store*> unused = std::move(m_Unused);
    for (CMatrix_StoreSignal*& entry : m_Offered)
        if (entry)
            unused.push_back(std::exchange(entry, nullptr));
    // A moved-from vector has no guaranteed content, so it is cleared to make a second call return
    // an empty list.
    m_Unused.clear();
    return unused;
}

void CMatrix_StoreSignal::RecallOverSlots(CMatrix_Component* requester, int32_t mode, uint64_t slotMask)
{
    // The caller's mask limits only the connect; an undo does not receive it.
    if (IsUndoMode(mode))
        Undo(requester);
    else
        Apply(requester, slotMask);
}

void CMatrix_StoreSignal::Apply(CMatrix_Component* requester, uint64_t slotMask)
{
    CmSignal* target = m_Target.Get();
    CmSignal* source = m_Source.Get();
    // The 64-bit slot mask travels as two 32-bit halves, low half first. 0x0000000100000003 is
    // sent as 3 and 1, and the full mask as -1 and -1. An entry without a source does nothing
    // here, so it does not disconnect its target.
    if (target && source)
        target->RequestConnectEx(requester, source, static_cast<int32_t>(slotMask & 0xFFFFFFFFu),
                                 static_cast<int32_t>(slotMask >> 32), kRecallRequestFlags);
}

void CMatrix_StoreSignal::Undo(CMatrix_Component* requester)
{
    // Both halves are -1, which has all bits set, so the stored mask does not narrow the
    // disconnect. The stored source is not needed either, and an entry without one still
    // disconnects.
    if (CmSignal* target = m_Target.Get())
        target->RequestDisconnect(requester, -1, -1);
}

void CMatrix_StoreSignal::SerializeFields(CxArchive& ar, bool byRsn)
{
    // This order is the record layout for both directions, and byRsn changes only how the two
    // references are stored. A new field belongs at the end and needs a version check, as the
    // flags have, or existing records would be misread.
    const uint8_t version = SerializeStoreVersion(ar, kVersion);
    SerializeStoreReference(ar, byRsn, m_Target);
    SerializeStoreReference(ar, byRsn, m_Source);
    SerializeStoreValue(ar, m_SlotMask);
    sed::SerializeLateFlags(ar, version, m_Flags);
}

void CMatrix_StoreSignal::Serialize(CArchive& archive)
{
    uint8_t base = 0;
    // The base part is handled while the argument is evaluated, so it precedes the fields in the
    // stream.
    SerializeFields(SerializeBase(archive, base), false);
}

void CMatrix_StoreSignal::SerializeByRsn(CArchive& archive)
{
    uint8_t base = 0;
    SerializeFields(SerializeBase(archive, base), true);
}

CMatrix_Store* CMatrix_StoreSignal::Clone() const
{
    auto* clone = new CMatrix_StoreSignal(GetCommissioner(), m_Target.Get(), m_Source.Get());
    // The constructor takes only the two signals. The other settings are copied by hand, and a
    // field added later needs its own line or clones lose it.
    clone->m_SlotMask = m_SlotMask;
    clone->m_Flags = m_Flags;
    return clone;
}

Transitory_StorageBinEntry* CMatrix_StoreSignal::CreateTransitory() const
{
    return Transitory_StorageBinEntry::CreateFor(ETransitoryStoreKind::Signal);
}

bool CMatrix_StoreSignal::DescribeTransitory(STransitoryStoreData& data) const
{
    // This assigns the whole structure and so has to come before the single fields; anything set
    // earlier would be overwritten.
    data = DescribedStore(ETransitoryStoreKind::Signal, m_Flags);
    data.indices = m_SlotMask;
    // Position carries the meaning: the target is component 0 and the source component 1.
    data.components[0] = m_Target.Get();
    data.components[1] = m_Source.Get();
    return true;
}

// =============================================================================================
// Label

CMatrix_StoreSignalLabel::CMatrix_StoreSignalLabel(CCommissioner* commissioner, CmSignal* signal, int32_t labelIndex,
                                                   std::string text)
    : CMatrix_Store(commissioner), m_LabelIndex(labelIndex), m_Text(std::move(text))
{
    m_Signal = signal;
}

void* CMatrix_StoreSignalLabel::operator new(size_t size)
{
    return AllocateFromBlocks<CMatrix_StoreSignalLabel, kPoolBlock>(size);
}

void CMatrix_StoreSignalLabel::operator delete(void* pointer, size_t size)
{
    FreeToBlocks<CMatrix_StoreSignalLabel, kPoolBlock>(pointer, size);
}

// Label entries return the same type name as connect entries, so this name alone does not tell the
// two apart.
std::string CMatrix_StoreSignalLabel::GetTypeName() const { return "StoredSignal"; }

std::string CMatrix_StoreSignalLabel::GetShortName() const
{
    const CmSignal* signal = m_Signal.Get();
    if (!signal)
        return "<NULL>";
    // The c_str() pointers come from temporaries that live until this whole expression ends, which
    // is long enough for the formatting. The index is padded to two digits, so label 3 shows as
    // "03".
    return FormatStoreText("Set Label \"%02d %s\" of %s to \"%s\"", m_LabelIndex,
                           signal->GetLabelTypeName(m_LabelIndex).c_str(), signal->GetDecoratedName().c_str(),
                           m_Text.c_str());
}

void CMatrix_StoreSignalLabel::FormatForScheduler(std::string& text, CxFormatter_Scheduler* formatter) const
{
    const CmSignal* signal = m_Signal.Get();
    if (!signal)
    {
        text = "{null}";
        return;
    }
    text = FormatStoreText("Set Label \"%02d %s\"\t\"%s\" to \"%s\"", m_LabelIndex,
                           signal->GetLabelTypeName(m_LabelIndex).c_str(), StoreLabelText(signal, formatter).c_str(),
                           m_Text.c_str());
}

bool CMatrix_StoreSignalLabel::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    return ForwardMainChange(source, kind, m_Signal.Get());
}

void CMatrix_StoreSignalLabel::Recall(CMatrix_Component* requester, CBoxing_Box*, int32_t)
{
    // The request is stamped with the time of the recall. The mode is not consulted: the entry
    // holds only the text to set, not the one it replaces.
    if (CmSignal* signal = m_Signal.Get())
        QueueModifyLabelStamped(requester, signal, m_LabelIndex, m_Text, CxTime::GetCurrentTime());
}

void CMatrix_StoreSignalLabel::SerializeFields(CxArchive& ar, bool byRsn)
{
    SerializeStoreVersion(ar, byRsn ? kRsnVersion : kVersion);  // every field is read whatever the version
    SerializeStoreReference(ar, byRsn, m_Signal);
    SerializeStoreValue(ar, m_LabelIndex);
    SerializeStoreValue(ar, m_Text);
    SerializeStoreValue(ar, m_Flags);
}

void CMatrix_StoreSignalLabel::Serialize(CArchive& archive)
{
    uint8_t base = 0;
    SerializeFields(SerializeBase(archive, base), false);
}

void CMatrix_StoreSignalLabel::SerializeByRsn(CArchive& archive)
{
    uint8_t base = 0;
    SerializeFields(SerializeBase(archive, base), true);
}

CMatrix_Store* CMatrix_StoreSignalLabel::Clone() const
{
    auto* clone = new CMatrix_StoreSignalLabel(GetCommissioner(), m_Signal.Get(), m_LabelIndex, m_Text);
    clone->m_Flags = m_Flags;
    return clone;
}

Transitory_StorageBinEntry* CMatrix_StoreSignalLabel::CreateTransitory() const
{
    return Transitory_StorageBinEntry::CreateFor(ETransitoryStoreKind::SignalLabel);
}

bool CMatrix_StoreSignalLabel::DescribeTransitory(STransitoryStoreData& data) const
{
    data = DescribedStore(ETransitoryStoreKind::SignalLabel, m_Flags);
    data.number = m_LabelIndex;
    data.text = m_Text;
    data.components[0] = m_Signal.Get();
    return true;
}

// =============================================================================================
// GPI

namespace stored_entries_detail {

// One row per action: each format takes a single name, and the command is the text sent to the GPI
// when the action is applied.
struct SGpiAction
{
    int32_t action;
    const char* shortFormat;
    const char* listFormat;
    const char* command;
};

// Set / Clear sends the same "Set" as the plain action. Its second half, "Clear", is sent by Undo
// and does not appear in the table.
constexpr SGpiAction kGpiActions[] = {
    {CMatrix_StoreGPI::eeAction_Clear, "Clear %s", "Clear\t%s", "Clear"},
    {CMatrix_StoreGPI::eeAction_Set, "Set %s", "Set\t%s", "Set"},
    {CMatrix_StoreGPI::eeAction_Toggle, "Toggle %s", "Toggle\t%s", "Toggle"},
    {CMatrix_StoreGPI::eeAction_Pulse, "Pulse %s", "Pulse\t%s", "Pulse"},
    {CMatrix_StoreGPI::eeAction_SetClear, "Set / Clear %s", "Set / Clear\t%s", "Set"},
};
constexpr SGpiAction kInvalidGpiAction = {0, "Invalid %s", "Invalid\t%s", nullptr};

const SGpiAction& GpiActionOf(int32_t action)
{
    // Rows and fallback have static storage, so the returned reference stays valid. An action
    // number that no row knows, such as one read from a stream, is shown as "Invalid" and has a
    // null command, which makes Apply send nothing.
    for (const SGpiAction& entry : kGpiActions)
        if (entry.action == action)
            return entry;
    return kInvalidGpiAction;
}

}  // namespace stored_entries_detail

CMatrix_StoreGPI::CMatrix_StoreGPI(CCommissioner* commissioner, CGpi* gpi, int32_t action)
    : CMatrix_Store(commissioner), m_Action(action)
{
    m_Gpi = gpi;
}

const char* CMatrix_StoreGPI::CommandOf(int32_t action) { return sed::GpiActionOf(action).command; }

// Steps through Set, Clear, Toggle, Pulse and Set / Clear, and returns false on reaching the last
// so that a caller can tell when a round is complete. Starting at Set, four calls return true,
// true, true, false, and the fifth goes back to Set with true. A number above the last action
// becomes Set / Clear, and other unknown numbers become Set.
bool CMatrix_StoreGPI::CycleAction()
{
    switch (m_Action)
    {
    case eeAction_Set: m_Action = eeAction_Clear; break;
    case eeAction_Clear: m_Action = eeAction_Toggle; break;
    case eeAction_Toggle: m_Action = eeAction_Pulse; break;
    case eeAction_Pulse: m_Action = eeAction_SetClear; break;
    default: m_Action = m_Action > eeAction_SetClear ? eeAction_SetClear : eeAction_Set; break;
    }
    return m_Action != eeAction_SetClear;
}

std::string CMatrix_StoreGPI::GetTypeName() const { return "StoredGPI"; }

std::string CMatrix_StoreGPI::GetShortName() const
{
    const CGpi* gpi = m_Gpi.Get();
    if (!gpi)
        return "<error>";
    return FormatStoreText(sed::GpiActionOf(m_Action).shortFormat, gpi->GetShortName().c_str());
}

void CMatrix_StoreGPI::FormatForScheduler(std::string& text, CxFormatter_Scheduler*) const
{
    const CGpi* gpi = m_Gpi.Get();
    // A missing GPI still shows the action, with "<null>" as its name, whereas the short name
    // gives up the whole text for "<error>".
    text = FormatStoreText(sed::GpiActionOf(m_Action).listFormat, gpi ? gpi->GetDescription().c_str() : "<null>");
}

bool CMatrix_StoreGPI::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    return ForwardMainChange(source, kind, m_Gpi.Get());
}

void CMatrix_StoreGPI::OnTimelinePhase(CMatrix_Component* requester, int32_t eventKind, int32_t code, int32_t)
{
    if (eventKind != kStoreEventKind)
        return;
    // The phase code is passed on as the origin of the command, so the GPI can tell a timeline
    // phase from a recall, which passes kStoreRecallOrigin.
    switch (DecidePhaseAction(m_Flags, code))
    {
    case EPhaseAction::Apply: Apply(requester, code); break;
    case EPhaseAction::Undo: Undo(requester, code); break;
    case EPhaseAction::None: break;
    }
}

void CMatrix_StoreGPI::Recall(CMatrix_Component* requester, CBoxing_Box*, int32_t mode)
{
    if (IsUndoMode(mode))
        Undo(requester, kStoreRecallOrigin);
    else
        Apply(requester, kStoreRecallOrigin);
}

void CMatrix_StoreGPI::Apply(CMatrix_Component* requester, int32_t origin)
{
    CGpi* gpi = m_Gpi.Get();
    const char* command = CommandOf(m_Action);
    if (gpi && command)
        gpi->ExecuteCommand(requester, command, origin);
}

void CMatrix_StoreGPI::Undo(CMatrix_Component* requester, int32_t origin)
{
    // Only Set / Clear has a counterpart to send. Undoing a plain Set, Clear, Toggle or Pulse
    // leaves the GPI as it is.
    if (CGpi* gpi = m_Gpi.Get(); gpi && m_Action == eeAction_SetClear)
        gpi->ExecuteCommand(requester, "Clear", origin);
}

void CMatrix_StoreGPI::SerializeFields(CxArchive& ar, bool byRsn)
{
    const uint8_t version = SerializeStoreVersion(ar, kVersion);
    SerializeStoreReference(ar, byRsn, m_Gpi);
    SerializeStoreValue(ar, m_Action);
    sed::SerializeLateFlags(ar, version, m_Flags);
}

void CMatrix_StoreGPI::Serialize(CArchive& archive)
{
    uint8_t base = 0;
    SerializeFields(SerializeBase(archive, base), false);
}

void CMatrix_StoreGPI::SerializeByRsn(CArchive& archive)
{
    uint8_t base = 0;
    SerializeFields(SerializeBase(archive, base), true);
}

CMatrix_Store* CMatrix_StoreGPI::Clone() const
{
    auto* clone = new CMatrix_StoreGPI(GetCommissioner(), m_Gpi.Get(), m_Action);
    clone->m_Flags = m_Flags;
    return clone;
}

Transitory_StorageBinEntry* CMatrix_StoreGPI::CreateTransitory() const
{
    return Transitory_StorageBinEntry::CreateFor(ETransitoryStoreKind::Gpo);
}

bool CMatrix_StoreGPI::DescribeTransitory(STransitoryStoreData& data) const
{
    data = DescribedStore(ETransitoryStoreKind::Gpo, m_Flags);
    data.number = m_Action;
    data.components[0] = m_Gpi.Get();
    return true;
}

// =============================================================================================
// Device parameter

CMatrix_StoreGadgetParameter::CMatrix_StoreGadgetParameter(CCommissioner* commissioner, CMatrix_Component* parameter,
                                                           std::string value)
    : CMatrix_Store(commissioner), m_Value(std::move(value))
{
    m_Parameter = parameter;
}

std::string CMatrix_StoreGadgetParameter::GetTypeName() const { return "StoredParameter"; }

std::string CMatrix_StoreGadgetParameter::GetShortName() const
{
    const CMatrix_Component* parameter = m_Parameter.Get();
    if (!parameter)
        return "<error>";
    return "Set " + parameter->GetShortName() + " to " + m_Value;
}

std::string CMatrix_StoreGadgetParameter::GetActionText() const
{
    const CMatrix_Component* parameter = m_Parameter.Get();
    if (!parameter)
        return "<error>";
    return "Set " + StorageParameterPathName(parameter) + " to " + m_Value;
}

std::string CMatrix_StoreGadgetParameter::GetDescription() const
{
    const CMatrix_StorageBin* bin = GetOwnerBin();
    if (!bin)
        return GetShortName();
    std::string path;
    // The walk starts at the bin and goes outward, so the innermost name comes first: bin B in
    // folder F gives "\B\F - " followed by the short name. Without an owning bin there is no path,
    // only the short name.
    for (const CMatrix_Storage* node = bin; node; node = node->GetParent())
        path += "\\" + node->GetShortName();
    return path + " - " + GetShortName();
}

void CMatrix_StoreGadgetParameter::FormatForScheduler(std::string& text, CxFormatter_Scheduler*) const
{
    text = GetActionText();
}

void CMatrix_StoreGadgetParameter::OnTimelinePhase(CMatrix_Component* requester, int32_t eventKind, int32_t code,
                                                   int32_t)
{
    // Only the phases named by the flags act, and they always apply the value. DecidePhaseAction
    // is not used because this entry has no undo.
    if (eventKind == kStoreEventKind && PhaseNamedByFlags(m_Flags, code))
        Apply(requester, code);
}

void CMatrix_StoreGadgetParameter::Recall(CMatrix_Component* requester, CBoxing_Box*, int32_t mode)
{
    // An undo recall does nothing, since the value the parameter had before is not kept.
    if (!IsUndoMode(mode))
        Apply(requester, kStoreRecallOrigin);
}

void CMatrix_StoreGadgetParameter::Apply(CMatrix_Component* requester, int32_t origin)
{
    // The value follows the command word after the argument marker, so -6 is sent as "Set", the
    // marker and "-6" in one string.
    if (CMatrix_Component* parameter = m_Parameter.Get())
        parameter->ExecuteCommand(requester, "Set" + std::string(CMatrix_Component::kArgumentMarker) + m_Value, origin);
}

void CMatrix_StoreGadgetParameter::SerializeFields(CxArchive& ar, bool byRsn)
{
    SerializeStoreVersion(ar, kVersion);
    SerializeStoreReference(ar, byRsn, m_Parameter, sed::ParameterReadClass());
    // If the loaded object is not a device parameter, the reference is dropped and the entry
    // behaves as if its parameter were gone. The remaining fields are still read, which keeps the
    // stream position right for what follows.
    if (!ar.IsStoring() && !IsGadgetParameter(m_Parameter.Get()))
        m_Parameter = nullptr;
    // Flags come before the value here and do not depend on the version, unlike in the connect and
    // GPI records.
    SerializeStoreValue(ar, m_Flags);
    SerializeStoreValue(ar, m_Value);
}

void CMatrix_StoreGadgetParameter::Serialize(CArchive& archive)
{
    uint8_t base = 0;
    SerializeFields(SerializeBase(archive, base), false);
}

void CMatrix_StoreGadgetParameter::SerializeByRsn(CArchive& archive)
{
    uint8_t base = 0;
    SerializeFields(SerializeBase(archive, base), true);
}

CMatrix_Store* CMatrix_StoreGadgetParameter::Clone() const
{
    auto* clone = new CMatrix_StoreGadgetParameter(GetCommissioner(), m_Parameter.Get(), m_Value);
    clone->m_Flags = m_Flags;
    return clone;
}

Transitory_StorageBinEntry* CMatrix_StoreGadgetParameter::CreateTransitory() const
{
    return Transitory_StorageBinEntry::CreateFor(ETransitoryStoreKind::Parameter);
}

bool CMatrix_StoreGadgetParameter::DescribeTransitory(STransitoryStoreData& data) const
{
    data = DescribedStore(ETransitoryStoreKind::Parameter, m_Flags);
    data.text = m_Value;
    data.components[0] = m_Parameter.Get();
    return true;
}

// =============================================================================================
// Secondary command

CMatrix_StoreSecondaryCommand::CMatrix_StoreSecondaryCommand(CCommissioner* commissioner, CMatrix_Component* component)
    : CMatrix_Store(commissioner)
{
    m_Component = component;
}

// After Delete() the pointer is normally null already and nothing happens here. The plain delete
// serves entries that are destroyed directly.
CMatrix_StoreSecondaryCommand::~CMatrix_StoreSecondaryCommand() { delete std::exchange(m_pCommand, nullptr); }

void* CMatrix_StoreSecondaryCommand::operator new(size_t size)
{
    return AllocateFromBlocks<CMatrix_StoreSecondaryCommand, kPoolBlock>(size);
}

void CMatrix_StoreSecondaryCommand::operator delete(void* pointer, size_t size)
{
    FreeToBlocks<CMatrix_StoreSecondaryCommand, kPoolBlock>(pointer, size);
}

// Takes ownership of the command. The new pointer is in place before the old command is released,
// and passing the command already held changes nothing, so it is not deleted while still in use.
void CMatrix_StoreSecondaryCommand::AdoptCommand(CMatrix_ComponentCommand* command)
{
    CMatrix_ComponentCommand* previous = std::exchange(m_pCommand, command);
    if (previous && previous != command)
        previous->Delete();  // another thread may still be running it
}

void CMatrix_StoreSecondaryCommand::Delete()
{
    // The command is let go first, through its own Delete(), so that the destructor does not later
    // delete it outright.
    AdoptCommand(nullptr);
    CMatrix_Store::Delete();
}

void CMatrix_StoreSecondaryCommand::SetCommand(const CMatrix_ComponentCommand* command)
{
    // The entry keeps a copy, so the caller's command stays the caller's. Null removes the present
    // one.
    AdoptCommand(command ? CMatrix_ComponentCommand::CreateCopy(*command) : nullptr);
}

std::string CMatrix_StoreSecondaryCommand::GetTypeName() const { return "StoredSecondaryCommand"; }

std::string CMatrix_StoreSecondaryCommand::GetShortName() const
{
    const CMatrix_ComponentCommand* command = m_pCommand;
    return command ? command->GetShortName() : std::string();
}

void CMatrix_StoreSecondaryCommand::FormatForScheduler(std::string& text, CxFormatter_Scheduler* formatter) const
{
    if (const CMatrix_ComponentCommand* command = m_pCommand)
        command->FormatForScheduler(text, formatter);
    else
        text = "<UNDEFINED>";
}

void CMatrix_StoreSecondaryCommand::OnTimelinePhase(CMatrix_Component* requester, int32_t eventKind, int32_t code,
                                                    int32_t reserved)
{
    // Events are forwarded without a filter on kind or flags; deciding whether to react is left to
    // the command.
    if (CMatrix_ComponentCommand* command = m_pCommand)
        command->OnTrigger(requester, eventKind, nullptr, code, static_cast<uint32_t>(reserved));
}

uint32_t CMatrix_StoreSecondaryCommand::GetFlags() const
{
    const CMatrix_ComponentCommand* command = m_pCommand;
    // The flags are derived from the command's single trigger event, so at most one is returned: a
    // command triggered at Begin gives eeStoreTrigger_Begin. No command, or an event outside these
    // four, gives 0.
    switch (command ? command->GetTriggerEvent() : 0)
    {
    case eeStorePhase_Preroll: return eeStoreTrigger_Preroll;
    case eeStorePhase_Begin: return eeStoreTrigger_Begin;
    case eeStorePhase_End: return eeStoreTrigger_End;
    case eeStorePhase_Release: return eeStoreTrigger_Release;
    default: return 0;
    }
}

void CMatrix_StoreSecondaryCommand::Recall(CMatrix_Component* requester, CBoxing_Box*, int32_t)
{
    // This goes through Execute instead of OnTrigger, with -1 where a phase code would otherwise
    // stand. The recall mode has no influence.
    if (CMatrix_ComponentCommand* command = m_pCommand)
        command->Execute(requester, kStoreEventKind, nullptr, -1);
}

void CMatrix_StoreSecondaryCommand::Serialize(CArchive& archive)
{
    uint8_t base = 0;
    CxArchive& ar = SerializeBase(archive, base);
    uint8_t version = kVersion;
    if (ar.IsStoring())
    {
        ar << version;
        ar.WriteObject(m_Component.Get());
        ar.WriteObject(m_pCommand);
        return;
    }
    ar >> version;
    m_Component = ReadReference<CMatrix_Component>(ar);
    AdoptCommand(static_cast<CMatrix_ComponentCommand*>(ar.ReadOwnedObject(CMatrix_ComponentCommand::GetThisClass())));
    // The command is attached to the component only now, because both must have been read first.
    // The component precedes the command in the stream.
    if (m_pCommand)
        m_pCommand->SetObject(m_Component.Get());
}

void CMatrix_StoreSecondaryCommand::SerializeByRsn(CArchive& archive)
{
    uint8_t base = 0;
    CxArchive& ar = SerializeBase(archive, base);
    if (ar.IsStoring())
    {
        CMatrix_ComponentCommand* command = m_pCommand;
        // This byte tells the reader whether a command follows: 1 for yes, 0 for no. It takes the
        // place of the version, so the reader builds a command for 1 or more.
        ar << static_cast<uint8_t>(command ? 1 : 0);
        WriteRsnOf(ar, m_Component.Get());
        if (command)
            command->SerializeStored(ar);
        return;
    }
    uint8_t version = 0;
    ar >> version;
    m_Component = ReadRsnAs<CMatrix_Component>(ar);
    if (version >= 1)
    {
        auto* command = new CMatrix_ComponentCommand;
        // The entry adopts the command before its fields are read. If the archive throws midway,
        // the command already has an owner and does not leak.
        AdoptCommand(command);
        command->SerializeStored(ar);
    }
}

CMatrix_Store* CMatrix_StoreSecondaryCommand::Clone() const
{
    auto* clone = new CMatrix_StoreSecondaryCommand(GetCommissioner(), m_Component.Get());
    // SetCommand copies, so the clone and the original each own a command and neither deletes the
    // other's.
    clone->SetCommand(m_pCommand);
    return clone;
}
