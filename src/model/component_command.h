// Component commands: configured actions. When a trigger fires on the command's owner (a key
// is pressed, a GPI becomes true, a timer runs out, a signal's source changes), the owner hands
// the event to each of its commands, and a matching command runs its command text on its
// object through ExecuteCommand.
//
//   CMatrix_ComponentCommand         the command (object, trigger type/event/source, text,
//                                    attachment name, parent)
//   CMatrix_ConsoleComponentCommand  the command of a panel key
//   CMatrix_ComponentCommandArray    the commands a carrier owns
//   CMatrix_ComponentReference       a component by configuration identity and RSN, without
//                                    pointing at it (panel export files)
//
// Stored form of a command, schema 7 (after the component base and the legacy mapping):
//
//     byte    schema (7)
//     string  command text
//     int32   trigger event          (schema > 1)
//     int32   trigger type           (schema > 2)
//     int32   trigger source         (schema > 3)
//     string  attachment name        (schema > 5)
//     ref     parent (SerializePointer)            (schema > 4)
//     object  schema < 7: SerializePointer; from 7 a kind byte:
//               0 none; 1 RSN (panel transfer); 2 SerializePointer; 3 source RSN, target RSN
//               of a node (panel transfer); 4 gadget parameter object (panel transfer)
//
// Console command: the whole command, then the legacy mapping and schema byte 3; loading
// schema 0/1: one more byte (non-zero: trigger event 1, else 0); schema 2: an int32 event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "model/component_placeholder.h"
#include "platform/guid.h"

class CxArchive;

/// Trigger types.
enum ETriggerType : int32_t
{
    eeTrigger_Any = 0,
    eeTrigger_Button = 1,
    eeTrigger_Record = 2,
    eeTrigger_Gpi = 3,
    eeTrigger_Timer = 4,
    eeTrigger_Signal = 5,
};

/// "Button", "Record", "Gpi", "Timer", "Signal"; "<unknown>" for anything else.
std::string TriggerTypeText(int32_t type);
/// The event's text within the type; "<missing>" for an unknown event.
std::string TriggerEventText(int32_t type, int32_t event);

class CMatrix_ComponentCommand : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CMatrix_ComponentCommand)

public:
    static constexpr uint8_t kSchema = 7;
    static constexpr uint8_t kStoredSchema = 4;
    /// Kind bytes of the object (schema 7).
    enum EObjectKind : uint8_t
    {
        eeObject_None = 0,
        eeObject_Rsn = 1,
        eeObject_Pointer = 2,
        eeObject_Node = 3,
        eeObject_GadgetParameter = 4,
    };

    CMatrix_ComponentCommand();
    /// Takes the owner's commissioner; object and parent set.
    CMatrix_ComponentCommand(CMatrix_Component* owner, CMatrix_Component* object);

    /// A new command (default constructor) with CopyFrom (command).
    static CMatrix_ComponentCommand* CreateCopy(const CMatrix_ComponentCommand& command);

    CMatrix_Component* GetObject() const { return m_Object.Get(); }
    void SetObject(CMatrix_Component* object) { m_Object = object; }
    CMatrix_Component* GetParent() const { return m_Parent.Get(); }
    void SetParent(CMatrix_Component* parent) { m_Parent = parent; }
    int32_t GetTriggerType() const { return m_TriggerType; }
    void SetTriggerType(int32_t type) { m_TriggerType = type; }
    int32_t GetTriggerEvent() const { return m_TriggerEvent; }
    void SetTriggerEvent(int32_t event) { m_TriggerEvent = event; }
    uint32_t GetTriggerSource() const { return m_TriggerSource; }
    void SetTriggerSource(uint32_t source) { m_TriggerSource = source; }
    const std::string& GetCommandText() const { return m_CommandText; }
    void SetCommandText(std::string text) { m_CommandText = std::move(text); }
    const std::string& GetAttachmentName() const { return m_AttachmentName; }
    void SetAttachmentName(std::string name) { m_AttachmentName = std::move(name); }

    // --- virtual operations added --------------------------------------------------------------

    /// Event -1, or the command's event and source: Execute.
    virtual void OnTrigger(CMatrix_Component* requester, int32_t triggerType, CMatrix_Component* objectOverride,
                           int32_t event, uint32_t source);
    /// Nothing for a command of another trigger type (0 takes any); otherwise the override or
    /// the object runs ExecuteCommand (requester, text, extra).
    virtual void Execute(CMatrix_Component* requester, int32_t triggerType, CMatrix_Component* objectOverride,
                         int32_t extra);
    /// The compact form inside stored secondary commands.
    virtual void SerializeStored(CArchive& ar);
    /// Trigger event and type, text, object, trigger source, attachment name (not the parent).
    virtual void CopyFrom(const CMatrix_ComponentCommand& command);

    /// The object, or the panel context's dynamic attachment under the attachment name.
    CMatrix_Component* ResolveObject(CMatrix_Component* panelContext, int32_t key) const;
    /// The object is a gadget parameter with an enumeration.
    bool TargetsEnumeratedParameter() const;
    /// The parent when it is a panel button, else null.
    CMatrix_Component* GetParentButton() const;

    // --- overridden --------------------------------------------------------------------------

    void Serialize(CArchive& ar) override;
    /// "Command".
    std::string GetTypeName() const override;
    /// "%s: %s - %s" (parent, object, text); "<NULL>" without an object.
    std::string GetDisplayName() const override;
    /// "<REMOVED>" without an object; else "%s\t%s" (text, object's scheduler text).
    void FormatForScheduler(std::string& text, CxFormatter_Scheduler* formatter) const override;
    /// "<Removed>" without an object; else "%s: %s" (object's short name, text).
    std::string GetShortName() const override;

protected:
    void SerializeObject(CxArchive& ar, uint8_t schema);

private:
    CComponentPointer<CMatrix_Component> m_Object{this, eeComponentPointer_Watch};
    int32_t m_TriggerType = 0;
    int32_t m_TriggerEvent = 0;
    uint32_t m_TriggerSource = 0;
    std::string m_CommandText;
    std::string m_AttachmentName;
    CComponentPointer<CMatrix_Component> m_Parent{this, eeComponentPointer_Watch};
};

class CMatrix_ConsoleComponentCommand : public CMatrix_ComponentCommand
{
    MV_DECLARE_SERIAL(CMatrix_ConsoleComponentCommand)

public:
    static constexpr uint8_t kConsoleSchema = 3;

    CMatrix_ConsoleComponentCommand();
    CMatrix_ConsoleComponentCommand(CMatrix_Component* owner, CMatrix_Component* object);

    /// The same as CopyFrom.
    virtual void CopyConsoleFrom(const CMatrix_ComponentCommand& command);

    void Serialize(CArchive& ar) override;
    /// "ConsoleCommand".
    std::string GetTypeName() const override;
};

/// The commands a carrier owns. Its own Serialize does nothing: the owner calls
/// Serialize (archive, owner).
class CMatrix_ComponentCommandArray : public CComponentPointerArray<CMatrix_ComponentCommand>
{
public:
    explicit CMatrix_ComponentCommandArray(CComponent* owner, int mode = eeComponentPointer_Watch)
        : CComponentPointerArray<CMatrix_ComponentCommand>(owner, mode)
    {
    }
    void Serialize(CArchive&) override {}
    /// Storing: every command's parent becomes `owner` first; then count and commands; loading:
    /// every command's parent becomes `owner` afterwards.
    void Serialize(CArchive& ar, CMatrix_Component* owner);
    /// A new command of `carrier` (this array's owner) acting on `target` with `name`, appended
    /// and the carrier marked modified; null when the target offers the carrier no command.
    CMatrix_ComponentCommand* AppendNew(CMatrix_Component* carrier, CMatrix_Component* target, const std::string& name);
};

class CMatrix_ComponentReference : public CMatrix_Component, public IComponentPlaceholder
{
    MV_DECLARE_SERIAL(CMatrix_ComponentReference)

public:
    static constexpr uint8_t kSchema = 2;

    CMatrix_ComponentReference();
    /// The GUID of the component's root (when it has one), its class and its RSN.
    explicit CMatrix_ComponentReference(CMatrix_Component* component);
    /// Sets the identity to 0 first: the reference is never registered.
    ~CMatrix_ComponentReference() override;

    const platform::Guid& GetConfigurationId() const { return m_Configuration; }
    const CRuntimeClass* GetReferencedClass() const { return m_pClass; }
    CMatrix_Component* GetReferencedComponent() const { return m_pComponent; }
    platform::Guid GetConfigurationIdentity() const override { return m_Configuration; }
    RSN GetComponentRsn() const override { return GetRsn(); }

    void Serialize(CArchive& ar) override;
    /// "Reference".
    std::string GetTypeName() const override;

private:
    platform::Guid m_Configuration;
    const CRuntimeClass* m_pClass = nullptr;
    CMatrix_Component* m_pComponent = nullptr;  // plain, not counted
};

/// What commands use of panels and gadgets (installed at start-up; missing: as noted).
struct CMatrix_ComponentCommandServices
{
    /// The parent is a panel button whose panel is being written to or read from a panel file.
    /// Missing: never.
    bool (*isPanelTransfer)(CMatrix_Component* parent) = nullptr;
    /// The component is a panel button. Missing: never.
    bool (*isPanelButton)(CMatrix_Component* component) = nullptr;
    /// The panel context's dynamic attachment of `key` under `name`. Missing: null.
    CMatrix_Component* (*dynamicAttachment)(CMatrix_Component* context, int32_t key, const std::string& name) = nullptr;
    /// The gadget parameter of the open configuration matching one read from a panel file.
    /// Missing: no match.
    CMatrix_Component* (*matchGadgetParameter)(CMatrix_Component* parameter) = nullptr;
    /// The gadget parameter has an enumeration. Missing: false.
    bool (*hasEnumeration)(CMatrix_Component* parameter) = nullptr;
    /// The formatter's text of a signal's name. Missing: the signal's display name.
    std::string (*formatSignalName)(CxFormatter_Scheduler* formatter, CMatrix_Component* signal) = nullptr;
};
CMatrix_ComponentCommandServices SetComponentCommandServices(const CMatrix_ComponentCommandServices& services);
/// The services installed now (a copy).
CMatrix_ComponentCommandServices GetComponentCommandServices();
