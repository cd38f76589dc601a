/*
 * Implements four kinds of stored entry: a connect, a label text and a meta parameter value that
 * find their signals through a role in a box, and the assignment of a Mimic key. Recall resolves
 * the stored pointers when it is called and then sends a request or command, or attaches the key's
 * assignment. The three boxed kinds do nothing without a box, but differ in whether an unbound
 * role falls back to the stored signal. Each kind lists its state in SerializeFields, Clone and
 * DescribeTransitory, so a new field has to be added to all three.
 */
#include "storage/boxed_entries.h"

#include "core/block_allocator.h"
#include "core/cx_archive.h"
#include "core/cx_time.h"
#include "model/gadget_parameter.h"
#include "model/matrix.h"
#include "model/meta_object.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "panels/model/panel_button.h"
#include "storage/boxing.h"
#include "storage/stored_entries.h"

MV_IMPLEMENT_SERIAL(CMatrix_StoreBoxedSignal, CMatrix_Store, 1)
MV_IMPLEMENT_SERIAL(CMatrix_StoreBoxedSignalLabel, CMatrix_Store, 1)
MV_IMPLEMENT_SERIAL(CMatrix_StoreBoxedMetaParameter, CMatrix_Store, 1)
MV_IMPLEMENT_SERIAL(CMatrix_StoreMimic, CMatrix_Store, 1)

namespace boxed_entries_detail {

/// "■ " in UTF-8: a role named instead of a signal.
constexpr const char* kRoleMark = "\xE2\x96\xA0 ";
/// Entry-base byte of the RSN forms that carry their fields (boxed meta, mimic).
constexpr uint8_t kBaseWithFields = 1;

/// "■ <role>" when the role is set, else the signal's decorated name.
std::string RoleOrSignal(const CBoxing_MapEntry* role, const CmSignal* signal)
{
    // The role wins even when a signal is stored as well.
    return role ? kRoleMark + role->GetName() : CmSignal::DecoratedNameOf(signal);
}

/// The signal of a role in the box; the fallback when the role is empty or not bound there.
CmSignal* BoundOr(const CBoxing_MapEntry* role, const CBoxing_Box* box, CmSignal* fallback)
{
    // A link found in the box decides the result even if its signal is null; the fallback serves
    // only an unset role or one with no link in this box.
    if (role)
        if (const CBoxing_MapLink* link = role->FindLink(box))
            return link->GetSignal();
    return fallback;
}

}  // namespace boxed_entries_detail

namespace bed = boxed_entries_detail;

// =============================================================================================
// Boxed connect

CMatrix_StoreBoxedSignal::CMatrix_StoreBoxedSignal(CCommissioner* commissioner, CmSignal* target,
                                                   CBoxing_MapEntry* targetEntry, CmSignal* source,
                                                   CBoxing_MapEntry* sourceEntry)
    : CMatrix_Store(commissioner)
{
    // Assigned in the body and not in the initialiser list, where they would replace the in-class
    // initialisers that give each pointer its owner and its mode.
    m_Target = target;
    m_TargetEntry = targetEntry;
    m_Source = source;
    m_SourceEntry = sourceEntry;
}

void* CMatrix_StoreBoxedSignal::operator new(size_t size)
{
    return AllocateFromBlocks<CMatrix_StoreBoxedSignal, kPoolBlock>(size);
}

void CMatrix_StoreBoxedSignal::operator delete(void* pointer, size_t size)
{
    // Must name the same class and block size as operator new above; change the two together.
    FreeToBlocks<CMatrix_StoreBoxedSignal, kPoolBlock>(pointer, size);
}

std::string CMatrix_StoreBoxedSignal::GetTypeName() const { return "StoredBoxedSignal"; }

std::string CMatrix_StoreBoxedSignal::GetShortName() const
{
    // With a target role "Mic" and no source role this gives "Connect ■ Mic <- " and the decorated
    // name of the stored source.
    return "Connect " + bed::RoleOrSignal(m_TargetEntry.Get(), m_Target.Get()) + " <- " +
           bed::RoleOrSignal(m_SourceEntry.Get(), m_Source.Get());
}

void CMatrix_StoreBoxedSignal::FormatForScheduler(std::string& text, CxFormatter_Scheduler* formatter) const
{
    // Uses the stored signals and not the roles, unlike GetShortName. The bytes C2 AB are "«" in
    // UTF-8.
    text = "Connect\t\"" + StoreLabelText(m_Target.Get(), formatter) + "\" \xC2\xAB \"" +
           StoreLabelText(m_Source.Get(), formatter) + "\"";
}

void CMatrix_StoreBoxedSignal::Recall(CMatrix_Component* requester, CBoxing_Box* box, int32_t mode)
{
    if (!box)
        return;
    const CBoxing_MapEntry* targetEntry = m_TargetEntry.Get();
    // The target has no fallback: with no role, or a role that yields no signal in this box,
    // nothing is connected or disconnected, even though m_Target may be set.
    CmSignal* target = targetEntry ? targetEntry->SignalIn(box) : nullptr;
    // Undo only disconnects the target. It does not bring back an earlier source, and neither the
    // stored source nor m_SlotMask is used.
    if (IsUndoMode(mode))
    {
        if (target)
            target->RequestDisconnect(requester, -1, -1);
        return;
    }
    // The source does fall back, so one fixed signal can feed whichever box is loaded.
    CmSignal* source = bed::BoundOr(m_SourceEntry.Get(), box, m_Source.Get());
    // The 64-bit mask travels as two 32-bit halves, low half first: 0x0000000100000002 is passed
    // as 2, then 1. The default mask of all ones is passed as -1 and -1.
    if (target && source)
        target->RequestConnectEx(requester, source, static_cast<int32_t>(m_SlotMask & 0xFFFFFFFFu),
                                 static_cast<int32_t>(m_SlotMask >> 32), CMatrix_StoreSignal::kRecallRequestFlags);
}

void CMatrix_StoreBoxedSignal::SerializeFields(CxArchive& ar, bool byRsn)
{
    // The order of these calls is the stored format, so moving one makes existing data unreadable.
    // byRsn changes only how the four references are written, not which fields there are or their
    // order.
    SerializeStoreVersion(ar, kSchema);
    SerializeStoreReference(ar, byRsn, m_Target);
    SerializeStoreReference(ar, byRsn, m_TargetEntry);
    SerializeStoreReference(ar, byRsn, m_Source);
    SerializeStoreReference(ar, byRsn, m_SourceEntry);
    SerializeStoreValue(ar, m_SlotMask);
    SerializeStoreValue(ar, m_Flags);
}

void CMatrix_StoreBoxedSignal::Serialize(CArchive& archive)
{
    uint8_t base = 0;
    SerializeFields(SerializeBase(archive, base), false);
}

void CMatrix_StoreBoxedSignal::SerializeByRsn(CArchive& archive)
{
    // The base byte is not examined here: the fields follow in any case, unlike in the meta and
    // mimic entries below.
    uint8_t base = 0;
    SerializeFields(SerializeBase(archive, base), true);
}

CMatrix_Store* CMatrix_StoreBoxedSignal::Clone() const
{
    auto* clone = new CMatrix_StoreBoxedSignal(GetCommissioner(), m_Target.Get(), m_TargetEntry.Get(), m_Source.Get(),
                                               m_SourceEntry.Get());
    // The constructor does not take the mask or the flags; without these two lines the clone would
    // have the defaults.
    clone->m_SlotMask = m_SlotMask;
    clone->m_Flags = m_Flags;
    return clone;
}

Transitory_StorageBinEntry* CMatrix_StoreBoxedSignal::CreateTransitory() const
{
    return Transitory_StorageBinEntry::CreateFor(ETransitoryStoreKind::BoxedSignal);
}

bool CMatrix_StoreBoxedSignal::DescribeTransitory(STransitoryStoreData& data) const
{
    // Has to come first, because it assigns the whole of data and would wipe anything set before
    // it. The kind must match the one in CreateTransitory.
    data = DescribedStore(ETransitoryStoreKind::BoxedSignal, m_Flags);
    data.indices = m_SlotMask;
    // The slot numbers carry the meaning: 0 target, 1 its role, 2 source, 3 its role. Whatever
    // reads the description depends on this order.
    data.components[0] = m_Target.Get();
    data.components[1] = m_TargetEntry.Get();
    data.components[2] = m_Source.Get();
    data.components[3] = m_SourceEntry.Get();
    return true;
}

// =============================================================================================
// Boxed label

CMatrix_StoreBoxedSignalLabel::CMatrix_StoreBoxedSignalLabel(CCommissioner* commissioner, CmSignal* signal,
                                                             CBoxing_MapEntry* entry, int32_t labelIndex,
                                                             std::string text)
    : CMatrix_Store(commissioner), m_LabelIndex(labelIndex), m_Text(std::move(text))
{
    m_Signal = signal;
    m_MapEntry = entry;
}

void* CMatrix_StoreBoxedSignalLabel::operator new(size_t size)
{
    return AllocateFromBlocks<CMatrix_StoreBoxedSignalLabel, kPoolBlock>(size);
}

void CMatrix_StoreBoxedSignalLabel::operator delete(void* pointer, size_t size)
{
    FreeToBlocks<CMatrix_StoreBoxedSignalLabel, kPoolBlock>(pointer, size);
}

std::string CMatrix_StoreBoxedSignalLabel::GetTypeName() const { return "StoredBoxedSignalLabel"; }

std::string CMatrix_StoreBoxedSignalLabel::GetShortName() const
{
    // The column name comes from the matrix, so without one the short name is empty.
    const CMatrix* root = GetMatrix();
    if (!root)
        return {};
    const std::string column = root->GetLabelTypeName(m_LabelIndex, true);
    // Label 3 in a column called "Name", role "Mic" and text "Vox" give: Set "Label 03 Name" of ■
    // Mic to "Vox".
    if (const CBoxing_MapEntry* entry = m_MapEntry.Get())
        return FormatStoreText("Set \"Label %02d %s\" of \xE2\x96\xA0 %s to \"%s\"", m_LabelIndex, column.c_str(),
                               entry->GetName().c_str(), m_Text.c_str());
    return FormatStoreText("Set \"Label %02d %s\" of %s to \"%s\"", m_LabelIndex, column.c_str(),
                           CmSignal::DecoratedNameOf(m_Signal.Get()).c_str(), m_Text.c_str());
}

void CMatrix_StoreBoxedSignalLabel::FormatForScheduler(std::string& text, CxFormatter_Scheduler* formatter) const
{
    // Only the stored signal counts here: an entry that has a role but no signal still reads
    // "{null}".
    const CmSignal* signal = m_Signal.Get();
    if (!signal)
    {
        text = "{null}";
        return;
    }
    text = FormatStoreText("Set Label %02d %s\t\"%s\" to \"%s\"", m_LabelIndex,
                           signal->GetLabelTypeName(m_LabelIndex).c_str(), StoreLabelText(signal, formatter).c_str(),
                           m_Text.c_str());
}

// The mode is ignored, so an undo recall writes the stored text as well and does not restore the
// former one.
void CMatrix_StoreBoxedSignalLabel::Recall(CMatrix_Component* requester, CBoxing_Box* box, int32_t)
{
    if (!box)
        return;
    // A role not bound in this box falls back to the stored signal, so the label of a signal
    // outside the box can change. The time stamp is that of the recall, not of the moment the
    // entry was stored.
    if (CmSignal* signal = bed::BoundOr(m_MapEntry.Get(), box, m_Signal.Get()))
        QueueModifyLabelStamped(requester, signal, m_LabelIndex, m_Text, CxTime::GetCurrentTime());
}

void CMatrix_StoreBoxedSignalLabel::SerializeFields(CxArchive& ar, bool byRsn)
{
    // The order is the stored format; the flags come last here, whereas the meta parameter entry
    // has them before its texts.
    SerializeStoreVersion(ar, kSchema);
    SerializeStoreReference(ar, byRsn, m_Signal);
    SerializeStoreReference(ar, byRsn, m_MapEntry);
    SerializeStoreValue(ar, m_LabelIndex);
    SerializeStoreValue(ar, m_Text);
    SerializeStoreValue(ar, m_Flags);
}

void CMatrix_StoreBoxedSignalLabel::Serialize(CArchive& archive)
{
    uint8_t base = 0;
    SerializeFields(SerializeBase(archive, base), false);
}

void CMatrix_StoreBoxedSignalLabel::SerializeByRsn(CArchive& archive)
{
    uint8_t base = 0;
    SerializeFields(SerializeBase(archive, base), true);
}

CMatrix_Store* CMatrix_StoreBoxedSignalLabel::Clone() const
{
    auto* clone = new CMatrix_StoreBoxedSignalLabel(GetCommissioner(), m_Signal.Get(), m_MapEntry.Get(), m_LabelIndex,
                                                    m_Text);
    // The flags are not a constructor argument and would otherwise return to the default.
    clone->m_Flags = m_Flags;
    return clone;
}

Transitory_StorageBinEntry* CMatrix_StoreBoxedSignalLabel::CreateTransitory() const
{
    return Transitory_StorageBinEntry::CreateFor(ETransitoryStoreKind::BoxedSignalLabel);
}

bool CMatrix_StoreBoxedSignalLabel::DescribeTransitory(STransitoryStoreData& data) const
{
    data = DescribedStore(ETransitoryStoreKind::BoxedSignalLabel, m_Flags);
    // The label index goes into number and the label text into text; the signal and its role take
    // slots 0 and 1.
    data.number = m_LabelIndex;
    data.text = m_Text;
    data.components[0] = m_Signal.Get();
    data.components[1] = m_MapEntry.Get();
    return true;
}

// =============================================================================================
// Boxed meta parameter

CMatrix_StoreBoxedMetaParameter::CMatrix_StoreBoxedMetaParameter(CCommissioner* commissioner, CmSignal* signal,
                                                                 std::string parameterName, std::string value)
    : CMatrix_Store(commissioner), m_ParameterName(std::move(parameterName)), m_Value(std::move(value))
{
    m_Signal = signal;
}

void* CMatrix_StoreBoxedMetaParameter::operator new(size_t size)
{
    return AllocateFromBlocks<CMatrix_StoreBoxedMetaParameter, kPoolBlock>(size);
}

void CMatrix_StoreBoxedMetaParameter::operator delete(void* pointer, size_t size)
{
    FreeToBlocks<CMatrix_StoreBoxedMetaParameter, kPoolBlock>(pointer, size);
}

// The constructor takes no role, so this has to be called on a newly built entry before Recall can
// have any effect.
void CMatrix_StoreBoxedMetaParameter::SetMapEntry(CBoxing_MapEntry* entry) { m_MapEntry = entry; }

std::string CMatrix_StoreBoxedMetaParameter::GetTypeName() const { return "StoredMeta"; }

std::string CMatrix_StoreBoxedMetaParameter::GetShortName() const
{
    // Role "Mic", parameter "Gain" and value "5" give "Load Meta ■ Mic.Gain = 5".
    return "Load Meta " + bed::RoleOrSignal(m_MapEntry.Get(), m_Signal.Get()) + "." + m_ParameterName + " = " +
           m_Value;
}

void CMatrix_StoreBoxedMetaParameter::FormatForScheduler(std::string& text, CxFormatter_Scheduler*) const
{
    text = GetShortName();
}

bool CMatrix_StoreBoxedMetaParameter::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    // The stored signal, the pointer held as Watch, is passed as the main component. The role is
    // held as Refer and is not passed.
    return ForwardMainChange(source, kind, m_Signal.Get());
}

void CMatrix_StoreBoxedMetaParameter::Recall(CMatrix_Component* requester, CBoxing_Box* box, int32_t)
{
    const CBoxing_MapEntry* entry = m_MapEntry.Get();
    // Needs both a role and a box. There is no fallback to m_Signal, which serves only the texts,
    // the notification and the stored data.
    CmSignal* signal = entry && box ? entry->SignalIn(box) : nullptr;
    if (!signal)
        return;
    CmAssociated* meta = signal->GetMeta(false);
    // Looked up by alias on each recall, so the entry holds no pointer to the parameter. A signal
    // without a meta object, or a meta object without that alias, leaves the recall without
    // effect.
    CMatrix_Component* parameter = meta ? meta->FindObjectByAlias(m_ParameterName) : nullptr;
    // The alias may name some other kind of object; only a gadget parameter is sent the Set
    // command. The mode is ignored, so undo sends the same value again.
    if (parameter && IsGadgetParameter(parameter))
        parameter->ExecuteCommand(requester, "Set" + std::string(CMatrix_Component::kArgumentMarker) + m_Value,
                                  kStoreRecallOrigin);
}

void CMatrix_StoreBoxedMetaParameter::SerializeFields(CxArchive& ar, bool byRsn)
{
    // The order is the stored format: the flags precede the name and the value.
    SerializeStoreVersion(ar, kSchema);
    SerializeStoreReference(ar, byRsn, m_Signal);
    SerializeStoreReference(ar, byRsn, m_MapEntry);
    SerializeStoreValue(ar, m_Flags);
    SerializeStoreValue(ar, m_ParameterName);
    SerializeStoreValue(ar, m_Value);
}

void CMatrix_StoreBoxedMetaParameter::Serialize(CArchive& archive)
{
    uint8_t base = 0;
    SerializeFields(SerializeBase(archive, base), false);
}

void CMatrix_StoreBoxedMetaParameter::SerializeByRsn(CArchive& archive)
{
    uint8_t base = 0;
    CxArchive& ar = SerializeBase(archive, base, bed::kBaseWithFields);
    // An entry-base byte of 0 marks the older form, which ends after the base part. Reading fields
    // then would consume bytes that belong to whatever follows, so they are skipped and the
    // members keep their values. With byte 1 the fields are present.
    if (base >= bed::kBaseWithFields)
        SerializeFields(ar, true);
}

CMatrix_Store* CMatrix_StoreBoxedMetaParameter::Clone() const
{
    auto* clone = new CMatrix_StoreBoxedMetaParameter(GetCommissioner(), m_Signal.Get(), m_ParameterName, m_Value);
    // The role is not a constructor argument; a clone without it would do nothing on Recall.
    clone->m_MapEntry = m_MapEntry.Get();
    clone->m_Flags = m_Flags;
    return clone;
}

Transitory_StorageBinEntry* CMatrix_StoreBoxedMetaParameter::CreateTransitory() const
{
    return Transitory_StorageBinEntry::CreateFor(ETransitoryStoreKind::BoxedMetaParameter);
}

bool CMatrix_StoreBoxedMetaParameter::DescribeTransitory(STransitoryStoreData& data) const
{
    data = DescribedStore(ETransitoryStoreKind::BoxedMetaParameter, m_Flags);
    // The value goes into text and the parameter name into alias. Both are strings, so swapping
    // them would still compile.
    data.text = m_Value;
    data.alias = m_ParameterName;
    data.components[0] = m_Signal.Get();
    data.components[1] = m_MapEntry.Get();
    return true;
}

// =============================================================================================
// Mimic

CMatrix_StoreMimic::CMatrix_StoreMimic(CCommissioner* commissioner, CPanel_Button* key, CPanel_Button* assignment)
    : CMatrix_Store(commissioner)
{
    m_Key = key;
    m_Assignment = assignment;
}

void* CMatrix_StoreMimic::operator new(size_t size) { return AllocateFromBlocks<CMatrix_StoreMimic, kPoolBlock>(size); }

void CMatrix_StoreMimic::operator delete(void* pointer, size_t size)
{
    FreeToBlocks<CMatrix_StoreMimic, kPoolBlock>(pointer, size);
}

std::string CMatrix_StoreMimic::GetTypeName() const { return "StoredMimic"; }

std::string CMatrix_StoreMimic::GetShortName() const
{
    // No assignment is a valid state and means that recalling the entry clears the key.
    return m_Assignment.IsNull() ? "Clear Mimic Button Assignment" : "Load Mimic Button Assignment";
}

void CMatrix_StoreMimic::FormatForScheduler(std::string& text, CxFormatter_Scheduler*) const { text = GetShortName(); }

bool CMatrix_StoreMimic::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    // The key is the main component; the assignment is not passed.
    return ForwardMainChange(source, kind, m_Key.Get());
}

void CMatrix_StoreMimic::Recall(CMatrix_Component*, CBoxing_Box*, int32_t)
{
    CPanel_Button* key = m_Key.Get();
    // The function is checked at recall, so a key that has been given another function since the
    // entry was stored is left alone. A null assignment is passed on deliberately, as that is how
    // the key is cleared.
    if (key && key->GetFunction() == eeKey_Mimic)
        key->AttachComponent(m_Assignment.Get(), 0);
}

void CMatrix_StoreMimic::SerializeFields(CxArchive& ar, bool byRsn)
{
    // The order is the stored format: key, assignment, flags.
    SerializeStoreVersion(ar, kSchema);
    SerializeStoreReference(ar, byRsn, m_Key);
    SerializeStoreReference(ar, byRsn, m_Assignment);
    SerializeStoreValue(ar, m_Flags);
}

void CMatrix_StoreMimic::Serialize(CArchive& archive)
{
    uint8_t base = 0;
    SerializeFields(SerializeBase(archive, base), false);
}

void CMatrix_StoreMimic::SerializeByRsn(CArchive& archive)
{
    uint8_t base = 0;
    CxArchive& ar = SerializeBase(archive, base, bed::kBaseWithFields);
    // As for the meta parameter: byte 0 is the older form without fields, and key and assignment
    // then stay as they were.
    if (base >= bed::kBaseWithFields)
        SerializeFields(ar, true);
}

CMatrix_Store* CMatrix_StoreMimic::Clone() const
{
    auto* clone = new CMatrix_StoreMimic(GetCommissioner(), m_Key.Get(), m_Assignment.Get());
    // Copied separately, since the constructor takes only the two buttons.
    clone->m_Flags = m_Flags;
    return clone;
}

Transitory_StorageBinEntry* CMatrix_StoreMimic::CreateTransitory() const
{
    return Transitory_StorageBinEntry::CreateFor(ETransitoryStoreKind::Mimic);
}

bool CMatrix_StoreMimic::DescribeTransitory(STransitoryStoreData& data) const
{
    data = DescribedStore(ETransitoryStoreKind::Mimic, m_Flags);
    // Slot 0 is the key and slot 1 its assignment. Both are buttons, so the compiler would not
    // notice an exchange.
    data.components[0] = m_Key.Get();
    data.components[1] = m_Assignment.Get();
    return true;
}
