// CMatrix_Component: the serialisable base of every object of a configuration (layers, signals,
// nodes, GPIs, panels and their keys, modules, timers, timeline objects, storages, pictures,
// commands ...).
//
// On top of CComponent it adds the configuration identity (RSN), a change stamp and change count,
// the link to the configuration through its commissioner, a place in the configuration's list of
// recently changed objects, the persisted state time, and the virtual operations the editor,
// panels, engine and archive call on any configuration object. The defaults here are what a
// class that does not override an operation shows.
//
// Stored base part (written first by every configuration class):
//
//     byte    schema (3)
//     RSN     identity, the archive's compact encoding   (schema >= 2; 0 without a document)
//     uint32  change stamp                               (schema >= 2; 0 without a document)
//     uint64  state time                                 (schema >= 3)
//
// After the base part is loaded the component is commissioned by the archive's commissioner
// (collect mode: recorded under the object being loaded instead); without a commissioner its
// identity and change stamp are 0.
//
// Command texts: GetCommandNames lists names separated by "\n"; a name that takes an argument
// ends in "°" (U+00B0) followed by a default, and ExecuteCommand receives "name°argument".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive.h"
#include "core/component.h"
#include "core/cx_time.h"
#include "core/read_write_lock.h"
#include "core/rsn.h"

class CBoxing_Box;
class CCommissioner;
class CExpressNode;
class CMatrix;
class CMatrix_Component;
class CMatrix_ComponentCommand;
class CMatrix_ComponentCommandArray;
class CMatrix_Document;
class CMatrix_Store;
class CMatrix_StorageTemplateEntry;
class CQueued;
class CmAssociated;
class CxArchive;
class CxFormatter;
class CxFormatter_Scheduler;
class IMatrixRoot;

/// A number and a text: one choice a component offers (capture kinds of a storage template).
struct SValueString
{
    int32_t value = 0;
    std::string text;
    friend bool operator==(const SValueString&, const SValueString&) = default;
};

/// A trigger type a component can raise (panel keys 1 and 2, GPIs 3, timers 4, signals 5).
struct STriggerType
{
    int32_t type = 0;
    std::string text;
    friend bool operator==(const STriggerType&, const STriggerType&) = default;
};

/// A trigger event a component can raise within a trigger type.
struct STriggerEvent
{
    int32_t type = 0;
    int32_t event = 0;
    std::string text;
    friend bool operator==(const STriggerEvent&, const STriggerEvent&) = default;
};

/// Guards every configuration's list of recently changed components (the older/newer links of
/// the components and the root's newest end). Always taken for writing.
extern CxReadWriteLockObject g_ChangedListLock;

/// Services of higher layers that configuration components call. Installed at start-up; a
/// missing service does nothing.
struct CMatrix_ComponentServices
{
    /// Tells every port item of the communication core that a component changed.
    void (*componentModified)(CMatrix_Component* component) = nullptr;
    /// View update: on the user-interface thread forwards to `document`'s views; from any other
    /// thread posts a deferred update of every open document's views (sender dropped).
    void (*updateAllViews)(CMatrix_Document* document, void* sender, int32_t hint, CObject* object) = nullptr;
};

/// Installs the services (all at once) and returns the ones installed before.
CMatrix_ComponentServices SetMatrixComponentServices(const CMatrix_ComponentServices& services);

/// The installed view update (CMatrix_ComponentServices::updateAllViews) for `document`;
/// nothing without one.
void UpdateDocumentViews(CMatrix_Document* document, void* sender, int32_t hint, CObject* object);

/// Adds one to a 64-bit counter shared between threads and returns the new value (the
/// configuration's state serial).
uint64_t AtomicIncrement64(uint64_t& counter);

class CMatrix_Component : public CComponent
{
    MV_DECLARE_SERIAL(CMatrix_Component)

public:
    /// Schema byte of the stored base part.
    static constexpr uint8_t kBaseSchema = 3;

    /// No commissioner, identity 0 (the archive creates objects this way).
    CMatrix_Component();
    /// Takes `other`'s commissioner (none for null) and registers with it.
    explicit CMatrix_Component(CMatrix_Component* other);
    /// Registers with `commissioner` (none for null).
    explicit CMatrix_Component(CCommissioner* commissioner);
    /// Unregisters from the commissioner and leaves the list of recently changed components.
    ~CMatrix_Component() override;

    CMatrix_Component(const CMatrix_Component&) = delete;
    CMatrix_Component& operator=(const CMatrix_Component&) = delete;

    // --- identity and change state -----------------------------------------------------------

    RSN GetRsn() const { return RSN(m_Rsn.load(std::memory_order_acquire)); }
    void SetRsn(RSN rsn) { m_Rsn.store(rsn.GetValue(), std::memory_order_release); }
    /// The configuration's change counter at the last change.
    uint32_t GetChangeStamp() const { return m_ChangeStamp.load(std::memory_order_acquire); }
    void SetChangeStamp(uint32_t stamp) { m_ChangeStamp.store(stamp, std::memory_order_release); }
    /// Changes since construction.
    uint32_t GetChangeCount() const { return m_ChangeCount.load(std::memory_order_acquire); }
    /// Counts a change without any notification (a panel link reads the counter to resend).
    void IncrementChangeCount() { m_ChangeCount.fetch_add(1, std::memory_order_acq_rel); }
    /// Time of the last run-time state change (persisted).
    CxTime GetStateTime() const { return m_StateTime.load(std::memory_order_acquire); }
    void SetStateTime(CxTime time) { m_StateTime.store(time.GetValue(), std::memory_order_release); }
    /// The configuration's state serial at the last run-time state change (not persisted).
    uint64_t GetStateSerial() const { return m_StateSerial.load(std::memory_order_acquire); }
    void SetStateSerial(uint64_t serial) { m_StateSerial.store(serial, std::memory_order_release); }

    CCommissioner* GetCommissioner() const { return m_pCommissioner; }
    /// Stores the commissioner and registers with it (nothing more for null).
    void SetCommissioner(CCommissioner* commissioner);
    /// Stores the commissioner without registering: for components an archive creates, which
    /// are commissioned and registered once their data are read.
    void AttachCommissioner(CCommissioner* commissioner);

    // --- list of recently changed components -------------------------------------------------

    /// Unlinks the component from its configuration's list; the root's newest end moves to the
    /// older neighbour when the component was the newest.
    void LeaveChangedList();
    /// Makes the component the newest of its configuration's list.
    void MoveToFrontOfChangedList();
    /// Neighbours in the list (read under g_ChangedListLock).
    CMatrix_Component* GetOlderChanged() const { return m_pOlder; }
    CMatrix_Component* GetNewerChanged() const { return m_pNewer; }

    // --- storing -----------------------------------------------------------------------------

    /// The base part (see the file comment), then the archive's step for loaded components.
    void Serialize(CArchive& ar) override;
    /// The base part (CMatrix_Component::Serialize), only when the archive has a document whose component format is at least
    /// `minimumFormat` (classes that gained the base part in later formats).
    void SerializeIfFormat(CArchive& ar, uint32_t minimumFormat);

    // --- virtual operations ------------------------------------------------------------------

    /// Short type name; the run-time class name here.
    virtual std::string GetTypeName() const;
    /// Schedules a deferred re-evaluation (logic modules); nothing here.
    virtual void ScheduleRefresh();
    /// Called by the document once a configuration has been read completely, on every logic
    /// module and count timer in list order (modules publish themselves and start their first
    /// deferred action here); nothing here.
    virtual void OnActivate();
    /// A change: marks the document modified, counts the change, takes the root's next change
    /// number as change stamp and, when `changed` is this component, tells the port items.
    virtual void SetModified(CMatrix_Component* changed);
    /// The configuration root, or null without a commissioner.
    virtual CMatrix* GetMatrix() const;
    /// The document owning the root, or null.
    virtual CMatrix_Document* GetDocument() const;
    /// Opens the component's property dialog; false here (nothing to show).
    virtual bool ShowProperties();
    /// "<Unknown>" here.
    virtual std::string GetDisplayName() const;
    /// The display name here.
    virtual std::string GetDescription() const;
    /// Title and body of the editor's tool tip; here the type name and a "no information"
    /// text, and false.
    virtual bool GetToolTip(std::string& title, std::string& body) const;
    /// The scheduler's text; here an error text naming the type.
    virtual void FormatForScheduler(std::string& text, CxFormatter_Scheduler* formatter) const;
    /// The formatter's text; here an error text naming the type.
    virtual void Format(std::string& text, CxFormatter* formatter) const;
    /// The command names ("\n"-separated) offered to `asking` (may be null); false with an
    /// empty text when there are none (as here).
    virtual bool GetCommandNames(CMatrix_Component* asking, std::string& names) const;
    /// Runs a command text ("name" or "name°argument"); nothing here.
    virtual void ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t extra);
    /// The commands the component carries; null here.
    virtual CMatrix_ComponentCommandArray* GetCommandArray();
    /// A new command of this carrier acting on `target` with `name`; null here.
    virtual CMatrix_ComponentCommand* CreateCommand(CMatrix_Component* target, const std::string& name);
    /// CreateCommand with `target`'s first command name; null when the target offers none.
    virtual CMatrix_ComponentCommand* CreateDefaultCommand(CMatrix_Component* target);
    /// Takes `command` out of the component's commands (DetachCommand), destroys it at once and
    /// marks the component modified; false, with nothing done, when the component does not
    /// carry it.
    virtual bool RemoveCommand(CMatrix_Component* command);
    /// Appends the trigger types the component can raise; false here.
    virtual bool GetTriggerTypes(std::vector<STriggerType>& types) const;
    /// Appends the trigger events the component can raise; false here.
    virtual bool GetTriggerEvents(std::vector<STriggerEvent>& events) const;
    /// The meta object (created on demand when `create`); null here.
    virtual CmAssociated* GetMeta(bool create);
    /// Gives the component a meta object; only classes that keep one accept it: here the call
    /// is refused with an alert trace line.
    virtual void SetMeta(CmAssociated* meta);
    /// Unregisters, releases the component's own pointers, resets every pointer aimed at it
    /// and parks it for deferred deletion.
    virtual void Delete();
    /// A run-time state change at `time` (0 keeps the state time) of `kind`, forwarded to the
    /// root; nothing without one.
    virtual void Touch(uint64_t time, int32_t kind);
    /// The display name here.
    virtual std::string GetShortName() const;
    /// Whether a storage template may hold the component; false here.
    virtual bool IsStorable() const;
    /// The stored entries capturing the component's state for a template entry; none here.
    virtual void CollectRelated(std::vector<CMatrix_Store*>& list, CMatrix_StorageTemplateEntry* entry,
                                CBoxing_Box* box);
    /// Appends the choices the component offers to a storage template; false here.
    virtual bool GetValueStrings(std::vector<SValueString>& values) const;
    /// Exports the component into the panel element tree below `parent`; nothing here.
    virtual void ExportExpress(CExpressNode* parent);
    /// Appends the run-time classes of the component's property pages; false here.
    virtual bool GetPropertyPageClasses(std::vector<const CRuntimeClass*>& classes) const;
    /// The display name here.
    virtual std::string GetSortName() const;
    /// Progress of a storage the component started; nothing here.
    virtual void OnStorageNotify(uint32_t a, uint32_t b, uint32_t c);
    /// Serialize; the archive calls this one for the components it creates.
    virtual void SerializeVia(CxArchive& ar);
    /// Whether a logic module takes over the request (deferring a source change); false here.
    virtual bool ApplyDeferral(CQueued* request);
    /// The engine's result of a connect this component requested; nothing here.
    virtual void OnConnectDone(CMatrix_Component* target, CMatrix_Component* source, int32_t result);

    // --- texts of possibly absent components -------------------------------------------------

    /// "{type: description}", or "{null}": the form in which components appear in traces.
    static std::string Describe(const CMatrix_Component* component);
    /// The display name, or "<NULL>".
    static std::string DisplayNameOf(const CMatrix_Component* component);
    /// The description, or "{null}".
    static std::string DescriptionOf(const CMatrix_Component* component);
    /// The short name, or "<NULL>".
    static std::string ShortNameOf(const CMatrix_Component* component);
    /// The formatter's text for the component, or "<NULL>" for none.
    static void FormatComponent(CxFormatter* formatter, const CMatrix_Component* component, std::string& text);

    // --- command texts -----------------------------------------------------------------------

    /// The argument marker "°" in UTF-8.
    static constexpr std::string_view kArgumentMarker = "\xC2\xB0";
    /// The first line of a list of command names (the whole text without "\n").
    static std::string FirstCommandName(std::string_view names);
    /// Splits "name°argument" at the first marker; false (all of it the name, argument empty)
    /// when the text has none.
    static bool SplitCommandText(std::string_view text, std::string& name, std::string& argument);

    // --- views -------------------------------------------------------------------------------

    /// Updates the document's views with the hint and object; safe from any thread.
    void UpdateAllViews(void* sender, int32_t hint, CObject* object);

protected:
    /// Takes `command` out of the carrier's command array; false when it is not there. Carriers
    /// of commands override it (this class has no array).
    virtual bool DetachCommand(CMatrix_Component* command);

private:
    friend class CCommissioner;

    /// Stores the commissioner and calls its Register.
    void RegisterWith(CCommissioner* commissioner);
    /// Unlinks from the changed list of `root`'s configuration; g_ChangedListLock held.
    void UnlinkChanged(IMatrixRoot* root);

    std::atomic<uint64_t> m_Rsn{0};
    std::atomic<uint32_t> m_ChangeStamp{0};
    std::atomic<uint32_t> m_ChangeCount{0};
    CCommissioner* m_pCommissioner = nullptr;
    CMatrix_Component* m_pOlder = nullptr;  // guarded by g_ChangedListLock
    CMatrix_Component* m_pNewer = nullptr;
    std::atomic<uint64_t> m_StateTime{0};
    std::atomic<uint64_t> m_StateSerial{0};
};

/// The registered class of that name, or the component base while the class does not exist yet
/// (a stream naming the missing class is refused by the archive anyway).
const CRuntimeClass* RegisteredClassOrComponent(const char* name);

/// The component's RSN, or the null RSN for no component.
inline RSN ComponentRsn(const CMatrix_Component* component) { return component ? component->GetRsn() : RSN(); }
