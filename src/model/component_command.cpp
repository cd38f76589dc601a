/*
 * Runs configured actions: a fired trigger is checked against a command's event and source in
 * OnTrigger, then against its type in Execute, and a match runs the stored text on a target
 * component. Knowledge of panels and gadgets comes in through one shared table of callbacks,
 * guarded by a mutex and copied before use, with a fallback for a missing callback. Stored forms
 * begin with the base part and a schema byte that selects the fields to read. The command array
 * sets the parents before its commands are written, because the parent decides in which form a
 * target is stored.
 */
#include "model/component_command.h"

#include <array>
#include <atomic>
#include <climits>
#include <mutex>

#include "core/commissioner.h"
#include "core/cx_archive.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "model/gadget_parameter.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"

MV_IMPLEMENT_SERIAL(CMatrix_ComponentCommand, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CMatrix_ConsoleComponentCommand, CMatrix_ComponentCommand, 1)
MV_IMPLEMENT_SERIAL(CMatrix_ComponentReference, CMatrix_Component, 1)

namespace {

/// Commands a carrier's stored array may hold at most.
constexpr uint64_t kMaxStoredCommands = 1u << 16;

// Guards g_CommandServices. It is held just long enough to copy or swap the table, not while a
// callback runs.
std::mutex g_CommandServicesLock;
CMatrix_ComponentCommandServices g_CommandServices;

// Returns a copy, so callers test and call a callback from the same snapshot even if another
// thread installs a new table in between. The callback also runs without the lock: std::mutex is
// not recursive, so a callback that read or replaced the services would otherwise deadlock.
CMatrix_ComponentCommandServices CommandServices()
{
    std::lock_guard lock(g_CommandServicesLock);
    return g_CommandServices;
}

// Callers use this right after reading the schema byte and before any field, because the layout of
// a newer schema is unknown. A schema equal to the current one is accepted.
void RefuseNewer(CArchive& ar, const char* what, unsigned schema, unsigned current)
{
    TraceAlert("\v*** %s: stored schema %u is newer than %u\v", what, schema, current);
    ar.ThrowArchive(CArchiveException::badSchema);
}

/// The crosspoint of two signals of the archive's configuration, made when missing: through
/// the document, or through the commissioner's root when the archive has no document (a panel
/// file being imported). Null when either signal is missing.
CMatrix_Component* NodeInArchive(CxArchive& ar, RSN target, RSN source)
{
    // A document's answer is final: when it returns null, the commissioner's root is not tried.
    if (IArchiveDocument* document = ar.GetDocument())
        return document->FindOrCreateNode(target, source);
    CMatrix* root = ar.GetCommissioner() ? ar.GetCommissioner()->GetMatrix() : nullptr;
    auto* targetSignal = root ? root->LookupRsnAs<CmSignal>(target) : nullptr;
    auto* sourceSignal = root ? root->LookupRsnAs<CmSignal>(source) : nullptr;
    return targetSignal && sourceSignal ? root->FindOrCreateNode(targetSignal, sourceSignal) : nullptr;
}

/// The component under `rsn` in the archive's configuration (its commissioner's root).
CMatrix_Component* LookupInArchive(CxArchive& ar, RSN rsn)
{
    // An unset RSN stands for no component and gives null without a lookup.
    CCommissioner* commissioner = ar.GetCommissioner();
    return commissioner && rsn.IsSet() ? commissioner->LookupRsn(rsn) : nullptr;
}

// The quotes are added here, so the service and the display name fallback must both deliver the
// bare name.
std::string QuotedSignalName(CxFormatter_Scheduler* formatter, CMatrix_Component* signal,
                             const CMatrix_ComponentCommandServices& services)
{
    const std::string name = services.formatSignalName ? services.formatSignalName(formatter, signal)
                                                       : CMatrix_Component::DisplayNameOf(signal);
    return "\"" + name + "\"";
}

// Event numbers have a meaning only together with their type: event 1 is "Pressed" for type 1 but
// "Running" for type 4. A lookup must therefore compare both fields.
struct SEventText
{
    int32_t type;
    int32_t event;
    const char* text;
};

// There are no rows for eeTrigger_Gpi; TriggerEventText words its events 0 and 1 itself. A type
// that gets rows here also belongs in that function's ownTable test, or its unlisted events 0 and
// 1 would read as "False" and "True".
constexpr SEventText kEventTexts[] = {
    {1, 0, "Released"},      {1, 1, "Pressed"},        {1, 2, "Sync"},
    {1, 3, "Conditional"},   {1, 4, "Held > 1000ms"},  {1, 5, "Held > 100ms"},
    {1, 6, "Release > 100ms"}, {1, 7, "Release < 100ms"}, {1, 500, "DAS Trigger"},
    {2, 201, "Preroll"},     {2, 202, "Begin"},        {2, 203, "End"},
    {2, 204, "Release"},     {4, 0, "Stopped"},        {4, 1, "Running"},
    {4, 301, "Start"},       {4, 302, "Zero"},         {4, 303, "Timeout"},
    {5, 401, "Queue Empty"}, {5, 402, "Queue Not Empty"}, {5, 403, "Source Changed"},
    {5, 404, "Source Update"}, {5, 405, "Source Change not Blind"},
};

}  // namespace

// Replaces the whole table, so a callback left null in the new one is gone, not inherited. The
// returned previous table lets a caller restore it later.
CMatrix_ComponentCommandServices SetComponentCommandServices(const CMatrix_ComponentCommandServices& services)
{
    std::lock_guard lock(g_CommandServicesLock);
    return std::exchange(g_CommandServices, services);
}

CMatrix_ComponentCommandServices GetComponentCommandServices() { return CommandServices(); }

// ---------------------------------------------------------------------------------------------
// Trigger texts

std::string TriggerTypeText(int32_t type)
{
    switch (type)
    {
        case eeTrigger_Button: return "Button";
        case eeTrigger_Record: return "Record";
        case eeTrigger_Gpi: return "Gpi";
        case eeTrigger_Timer: return "Timer";
        case eeTrigger_Signal: return "Signal";
        default: return "<unknown>";
    }
}

std::string TriggerEventText(int32_t type, int32_t event)
{
    for (const SEventText& entry : kEventTexts)
        if (entry.type == type && entry.event == event)
            return entry.text;
    // Types with rows of their own get no True/False reading. Type 3 with event 1 gives "True" and
    // with event 2 "<missing>"; type 2 with event 0 gives "<missing>", since its rows start at
    // 201.
    const bool ownTable = type == eeTrigger_Button || type == eeTrigger_Record || type == eeTrigger_Timer ||
                          type == eeTrigger_Signal;
    if (!ownTable && (event == 0 || event == 1))
        return event ? "True" : "False";
    return "<missing>";
}

// ---------------------------------------------------------------------------------------------
// CMatrix_ComponentCommand

CMatrix_ComponentCommand::CMatrix_ComponentCommand() = default;

// The trigger fields keep their defaults, so the new command takes any trigger type, with event 0
// and source 0. It is not put into an array here.
CMatrix_ComponentCommand::CMatrix_ComponentCommand(CMatrix_Component* owner, CMatrix_Component* object)
    : CMatrix_Component(owner)
{
    m_Object = object;
    m_Parent = owner;
}

// The result is a plain command even when the argument is a console command. It has no parent yet;
// the caller receives the new object and has to set one.
CMatrix_ComponentCommand* CMatrix_ComponentCommand::CreateCopy(const CMatrix_ComponentCommand& command)
{
    auto* copy = new CMatrix_ComponentCommand;
    copy->CopyFrom(command);
    return copy;
}

// Assigns the target component rather than the pointer member, since each m_Object was constructed
// with its own command as owner. The parent stays as it was, so a copy can belong to a different
// carrier.
void CMatrix_ComponentCommand::CopyFrom(const CMatrix_ComponentCommand& command)
{
    m_TriggerEvent = command.m_TriggerEvent;
    m_TriggerType = command.m_TriggerType;
    m_CommandText = command.m_CommandText;
    m_Object = command.m_Object.Get();
    m_TriggerSource = command.m_TriggerSource;
    m_AttachmentName = command.m_AttachmentName;
}

void CMatrix_ComponentCommand::OnTrigger(CMatrix_Component* requester, int32_t triggerType,
                                         CMatrix_Component* objectOverride, int32_t event, uint32_t source)
{
    // Event -1 bypasses both the event and the source test, but the type test in Execute still
    // applies. With event 1 and source 0 configured, a call with event 1 and source 2 does
    // nothing. The event travels on as the extra argument, so the object can receive -1.
    if (event == -1 || (event == m_TriggerEvent && source == m_TriggerSource))
        Execute(requester, triggerType, objectOverride, event);
}

void CMatrix_ComponentCommand::Execute(CMatrix_Component* requester, int32_t triggerType,
                                       CMatrix_Component* objectOverride, int32_t extra)
{
    // The type is tested here and not in OnTrigger, so direct callers of Execute are filtered too.
    // A command of type 4 ignores a trigger of type 1.
    if (m_TriggerType != eeTrigger_Any && m_TriggerType != triggerType)
        return;
    // The override holds for this call only and leaves m_Object unchanged. With neither an
    // override nor an object, nothing runs.
    CMatrix_Component* object = objectOverride ? objectOverride : m_Object.Get();
    if (object)
        object->ExecuteCommand(requester, m_CommandText, extra);
}

CMatrix_Component* CMatrix_ComponentCommand::ResolveObject(CMatrix_Component* panelContext, int32_t key) const
{
    // A non-empty attachment name takes precedence over m_Object; if the service is missing, the
    // result is null and not m_Object. Execute does not call this method, so a resolved component
    // takes effect there only when passed as objectOverride.
    if (m_AttachmentName.empty())
        return m_Object.Get();
    const CMatrix_ComponentCommandServices services = CommandServices();
    return services.dynamicAttachment ? services.dynamicAttachment(panelContext, key, m_AttachmentName) : nullptr;
}

bool CMatrix_ComponentCommand::TargetsEnumeratedParameter() const
{
    CMatrix_Component* object = m_Object.Get();
    const CMatrix_ComponentCommandServices services = CommandServices();
    // The class test comes first, so hasEnumeration is asked only about gadget parameters.
    return IsGadgetParameter(object) && services.hasEnumeration && services.hasEnumeration(object);
}

CMatrix_Component* CMatrix_ComponentCommand::GetParentButton() const
{
    CMatrix_Component* parent = m_Parent.Get();
    const CMatrix_ComponentCommandServices services = CommandServices();
    return parent && services.isPanelButton && services.isPanelButton(parent) ? parent : nullptr;
}

std::string CMatrix_ComponentCommand::GetTypeName() const { return "Command"; }

std::string CMatrix_ComponentCommand::GetDisplayName() const
{
    const CMatrix_Component* parent = m_Parent.Get();
    const CMatrix_Component* object = m_Object.Get();
    // Parent and object have separate placeholders, so with both gone the text still reads
    // "<Parent Missing>: <Attachment Removed> - " followed by the command text.
    return (parent ? parent->GetDescription() : std::string("<Parent Missing>")) + ": " +
           (object ? object->GetDescription() : std::string("<Attachment Removed>")) + " - " + m_CommandText;
}

std::string CMatrix_ComponentCommand::GetShortName() const
{
    const CMatrix_Component* object = m_Object.Get();
    if (!object)
        return "<Removed>";
    return object->GetShortName() + ": " + m_CommandText;
}

// Overwrites text instead of appending to it. Nodes and signals are recognised by class before the
// short name fallback, and one copy of the services serves both signal names of a node.
void CMatrix_ComponentCommand::FormatForScheduler(std::string& text, CxFormatter_Scheduler* formatter) const
{
    CMatrix_Component* object = m_Object.Get();
    if (!object)
    {
        text = "<REMOVED>";
        return;
    }
    const CMatrix_ComponentCommandServices services = CommandServices();
    std::string objectText;
    // A crosspoint is shown target first, then source, separated by the UTF-8 bytes of a
    // left-pointing double angle quotation mark.
    if (const auto* node = DynamicDowncast<CmNode>(object))
        objectText = QuotedSignalName(formatter, node->GetTarget(), services) + " \xC2\xAB " +
                     QuotedSignalName(formatter, node->GetSource(), services);
    else if (DynamicDowncast<CmSignal>(object))
        objectText = QuotedSignalName(formatter, object, services);
    else if (IsGadgetParameter(object))
        objectText = "Gadget Parameter\tTemporarily not Displayable";
    else
        objectText = object->GetShortName();
    text = m_CommandText + "\t" + objectText;
}

void CMatrix_ComponentCommand::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Command");
    // Must stay between the base part and the schema byte for storing and loading alike, since
    // both directions have to walk the stream in the same order.
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        // The loading branch below reads in exactly this order. A new field needs a higher kSchema
        // and a matching schema test there, or older streams would be read out of step.
        ar << kSchema << m_CommandText << m_TriggerEvent << m_TriggerType << m_TriggerSource << m_AttachmentName;
        ar.SerializePointer(m_Parent);
        SerializeObject(ar, kSchema);
        return;
    }
    uint8_t schema = 0;
    ar >> schema;
    if (schema > kSchema)
        RefuseNewer(ar, "Command", schema, kSchema);
    // Fields follow their place in the stream, not the order of their schemas: the attachment name
    // came with schema 6 but lies before the parent of schema 5. A schema 5 stream holds text,
    // event, type, source, parent and object. A field the stream lacks keeps its present value.
    ar >> m_CommandText;
    if (schema > 1)
        ar >> m_TriggerEvent;
    if (schema > 2)
        ar >> m_TriggerType;
    if (schema > 3)
        ar >> m_TriggerSource;
    if (schema > 5)
        ar >> m_AttachmentName;
    if (schema > 4)
        ar.SerializePointer(m_Parent);
    // Passes the schema that was read, not kSchema, because it decides whether a kind byte
    // precedes the object.
    SerializeObject(ar, schema);
}

void CMatrix_ComponentCommand::SerializeObject(CxArchive& ar, uint8_t schema)
{
    // Serialize stores with schema 7, so from there this branch is reached only when loading older
    // streams, which have no kind byte.
    if (schema < 7)
    {
        ar.SerializePointer(m_Object);
        return;
    }
    const CMatrix_ComponentCommandServices services = CommandServices();
    IArchiveDocument* document = ar.GetDocument();
    if (ar.IsStoring())
    {
        CMatrix_Component* object = m_Object.Get();
        // Depends on m_Parent, so the parent must be set before storing. Without the service the
        // plain pointer form is written. Loading needs no such test, as the kind byte tells the
        // form.
        const bool transfer = services.isPanelTransfer && services.isPanelTransfer(m_Parent.Get());
        RSN source, target;
        if (!object)
            ar << uint8_t{eeObject_None};
        else if (!transfer)
        {
            ar << uint8_t{eeObject_Pointer};
            ar.SerializePointer(m_Object);
        }
        else if (const auto* node = DynamicDowncast<CmNode>(object))
        {
            // Without a document, or when it returns false, the node's own signals are used. Both
            // RSNs are then assigned afresh, and a missing signal is written as an unset RSN.
            if (!document || !document->GetNodeSignals(object, source, target))
            {
                source = node->GetSource() ? node->GetSource()->GetRsn() : RSN();
                target = node->GetTarget() ? node->GetTarget()->GetRsn() : RSN();
            }
            ar << uint8_t{eeObject_Node};
            ar.WriteRsn(source);
            ar.WriteRsn(target);
        }
        else if (IsGadgetParameter(object))
        {
            // Writes the parameter object itself rather than an RSN, so that the loading side has
            // something to match against its own parameters.
            ar << uint8_t{eeObject_GadgetParameter};
            ar.WriteObject(object);
        }
        else
        {
            ar << uint8_t{eeObject_Rsn};
            ar.WriteRsn(object->GetRsn());
        }
        return;
    }

    uint8_t kind = 0;
    ar >> kind;
    switch (kind)
    {
        case eeObject_None:
            m_Object.Reset();
            break;
        case eeObject_Rsn:
        {
            RSN rsn;
            ar.ReadRsn(rsn);
            // When nothing is found under the RSN, the command stays loaded without an object, and
            // Execute does nothing unless given an override.
            m_Object = LookupInArchive(ar, rsn);
            break;
        }
        case eeObject_Pointer:
            ar.SerializePointer(m_Object);
            break;
        case eeObject_Node:
        {
            RSN source, target;
            ar.ReadRsn(source);
            ar.ReadRsn(target);
            // The stream holds source before target, while NodeInArchive takes target before
            // source. Both are RSNs, so the compiler would not notice a swap.
            m_Object = NodeInArchive(ar, target, source);
            break;
        }
        case eeObject_GadgetParameter:
        {
            // Narrows the accepted class to gadget parameters when that class is known; otherwise
            // CMatrix_Component is the class asked for.
            const CRuntimeClass* cls = GadgetParameterClass();
            auto* read = static_cast<CMatrix_Component*>(ar.ReadObject(cls ? cls : CMatrix_Component::GetThisClass()));
            CMatrix_Component* match = read && services.matchGadgetParameter ? services.matchGadgetParameter(read) : nullptr;
            // A match in the open configuration is preferred; without one, the command acts on the
            // object just read.
            m_Object = match ? match : read;
            break;
        }
        default:
            TracePlain("Command: object kind %u ignored\v", kind);
            break;
    }
}

// Differs from Serialize in having its own schema count and in writing parent and object as bare
// RSNs, with the trigger source last. Both are found again through the archive's commissioner, so
// loading without one leaves them null.
void CMatrix_ComponentCommand::SerializeStored(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Command");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kStoredSchema << m_CommandText << m_TriggerEvent << m_TriggerType << m_AttachmentName;
        // An absent parent or object is written as an unset RSN, which LookupInArchive turns back
        // into null.
        ar.WriteRsn(m_Parent.Get() ? m_Parent->GetRsn() : RSN());
        ar.WriteRsn(m_Object.Get() ? m_Object->GetRsn() : RSN());
        ar << m_TriggerSource;
        return;
    }
    uint8_t schema = 0;
    ar >> schema;
    if (schema > kStoredSchema)
        RefuseNewer(ar, "Stored command", schema, kStoredSchema);
    // The order in the stream again differs from the order of the schemas. A schema 2 stream holds
    // text, event, type, object RSN and source; its parent RSN stays unset, so m_Parent becomes
    // null below.
    ar >> m_CommandText >> m_TriggerEvent >> m_TriggerType;
    if (schema > 3)
        ar >> m_AttachmentName;
    RSN parent, object;
    if (schema > 2)
        ar.ReadRsn(parent);
    ar.ReadRsn(object);
    if (schema > 1)
        ar >> m_TriggerSource;
    m_Parent = LookupInArchive(ar, parent);
    m_Object = LookupInArchive(ar, object);
}

// ---------------------------------------------------------------------------------------------
// CMatrix_ConsoleComponentCommand

CMatrix_ConsoleComponentCommand::CMatrix_ConsoleComponentCommand() = default;

CMatrix_ConsoleComponentCommand::CMatrix_ConsoleComponentCommand(CMatrix_Component* owner, CMatrix_Component* object)
    : CMatrix_ComponentCommand(owner, object)
{
}

void CMatrix_ConsoleComponentCommand::CopyConsoleFrom(const CMatrix_ComponentCommand& command) { CopyFrom(command); }

std::string CMatrix_ConsoleComponentCommand::GetTypeName() const { return "ConsoleCommand"; }

void CMatrix_ConsoleComponentCommand::Serialize(CArchive& archive)
{
    // The complete base command, with its own schema byte, comes first; the byte read below counts
    // only the console part.
    CMatrix_ComponentCommand::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "ConsoleCommand");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kConsoleSchema;
        return;
    }
    uint8_t schema = 0;
    ar >> schema;
    if (schema > kConsoleSchema)
        RefuseNewer(ar, "ConsoleCommand", schema, kConsoleSchema);
    // Older streams carry the event after the base part, and it replaces whatever the base part
    // left. With schema 1, a byte of 7 becomes event 1. Schema 3 has no further data, so the event
    // of the base part stands.
    if (schema <= 1)
    {
        uint8_t pressed = 0;
        ar >> pressed;
        SetTriggerEvent(pressed != 0 ? 1 : 0);
    }
    else if (schema == 2)
    {
        int32_t event = 0;
        ar >> event;
        SetTriggerEvent(event);
    }
}

// ---------------------------------------------------------------------------------------------
// CMatrix_ComponentCommandArray

CMatrix_ComponentCommand* CMatrix_ComponentCommandArray::AppendNew(CMatrix_Component* carrier, CMatrix_Component* target,
                                                                  const std::string& name)
{
    std::string names;
    // The names only decide whether the target offers this carrier a command at all. Testing
    // before anything is created means a refusal leaves both the array and the carrier's modified
    // state untouched.
    if (!carrier || !target || !target->GetCommandNames(carrier, names) || names.empty())
        return nullptr;
    auto* command = new CMatrix_ComponentCommand(carrier, target);
    command->SetCommandText(name);
    Add(command);
    carrier->SetModified(carrier);
    return command;
}

void CMatrix_ComponentCommandArray::Serialize(CArchive& ar, CMatrix_Component* owner)
{
    if (ar.IsStoring())
    {
        // Must run before the objects are written: each command stores its parent, and
        // SerializeObject asks isPanelTransfer about that parent to choose the form of the object.
        for (int i = 0; i < GetSize(); ++i)
            if (CMatrix_ComponentCommand* command = GetAt(i))
                command->SetParent(owner);
        // Empty slots are counted as well and passed to WriteObject below, so the count agrees
        // with the number of entries that follow.
        ar.WriteCount(static_cast<uint64_t>(GetSize()));
        for (int i = 0; i < GetSize(); ++i)
            ar.WriteObject(GetAt(i));
        return;
    }
    const uint64_t count = ar.ReadCount(2);
    // Tested before the array is touched, so a damaged count cannot cause a huge allocation or
    // overflow the cast to int. 65536 commands are accepted, 65537 are refused.
    if (count > kMaxStoredCommands)
    {
        TraceAlert("\v*** Commands: %llu commands refused\v", static_cast<unsigned long long>(count));
        ar.ThrowArchive(CArchiveException::badIndex);
    }
    RemoveAll();
    SetSize(static_cast<int>(count));
    // The carrier owns its commands: one command may not appear in two arrays.
    for (int i = 0; i < static_cast<int>(count); ++i)
        SetAt(i, static_cast<CMatrix_ComponentCommand*>(ar.ReadOwnedObject(CMatrix_ComponentCommand::GetThisClass())));
    // The owner replaces any parent read from the stream. Commands stored before schema 5 carry no
    // parent and get theirs only here.
    for (int i = 0; i < GetSize(); ++i)
        if (CMatrix_ComponentCommand* command = GetAt(i))
            command->SetParent(owner);
}

// ---------------------------------------------------------------------------------------------
// CMatrix_ComponentReference

CMatrix_ComponentReference::CMatrix_ComponentReference() = default;

// A null component gives an empty reference: no class, no pointer, a default configuration
// identity and no RSN taken over.
CMatrix_ComponentReference::CMatrix_ComponentReference(CMatrix_Component* component)
    : m_pClass(component ? component->GetRuntimeClass() : nullptr), m_pComponent(component)
{
    if (!component)
        return;
    // Without a root the identity keeps its default value, but the RSN is still taken over.
    if (const CMatrix* root = component->GetMatrix())
        m_Configuration = root->GetConfigurationId();
    SetRsn(component->GetRsn());
}

// The RSN is the referenced component's own number. Clearing it here means the base class
// destructor, which runs afterwards, no longer sees that number on this object.
CMatrix_ComponentReference::~CMatrix_ComponentReference() { SetRsn(RSN()); }

std::string CMatrix_ComponentReference::GetTypeName() const { return "Reference"; }

// Stores only the configuration identity and the RSN. The class and component pointers are not
// written, so a reference created by loading has null for both.
void CMatrix_ComponentReference::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Reference");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        // The identity is written as 16 raw bytes without a length, so the loading side must read
        // exactly as many.
        const std::array<uint8_t, 16> bytes = platform::ToBytes(m_Configuration);
        ar << kSchema;
        ar.Write(bytes.data(), bytes.size());
        ar.WriteRsn(GetRsn());
        return;
    }
    uint8_t schema = 0;
    ar >> schema;
    if (schema > kSchema)
        RefuseNewer(ar, "Reference", schema, kSchema);
    std::array<uint8_t, 16> bytes{};
    ar.ReadExact(bytes.data(), bytes.size());
    m_Configuration = platform::FromBytes(bytes);
    // A schema 1 stream ends after the identity, and the RSN then stays as it was.
    if (schema > 1)
    {
        RSN rsn;
        ar.ReadRsn(rsn);
        SetRsn(rsn);
    }
}

// These lines are written out by hand, one for each member of CMatrix_ComponentCommandServices, so
// a callback added to the struct needs its own line here. Each expression reads the table through
// CommandServices and thus under the lock.
MV_SEAM("CMatrix_ComponentCommandServices.isPanelTransfer", CommandServices().isPanelTransfer);
MV_SEAM("CMatrix_ComponentCommandServices.isPanelButton", CommandServices().isPanelButton);
MV_SEAM("CMatrix_ComponentCommandServices.dynamicAttachment", CommandServices().dynamicAttachment);
MV_SEAM("CMatrix_ComponentCommandServices.matchGadgetParameter", CommandServices().matchGadgetParameter);
MV_SEAM("CMatrix_ComponentCommandServices.hasEnumeration", CommandServices().hasEnumeration);
MV_SEAM("CMatrix_ComponentCommandServices.formatSignalName", CommandServices().formatSignalName);
