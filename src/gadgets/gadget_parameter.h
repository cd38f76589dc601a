// CGadget_Parameter: one value of a device (a gain, a switch, a label text, a meter) below a
// gadget node (gadget.h).
//
// The connectors define parameters and report the devices' values (ApplyEmberParameter,
// ApplyOwnTreeParameter, Report...); panels, modules, links and the editor read the value as a
// number or a text and ask for new values. A request never changes the reported value: it is
// sent to the device through the gadget, shown as the requested value for 3 s (the hold), and the
// device's report settles it; when the hold runs out the "Parameter Timeout" entry writes the
// daily-log line of the request.
//
//     no value (stale) --report--> value --request--> holding --equal report / 3 s--> value
//
// Conversions: device-to-user and user-to-device formulas (gadget_formula.h), else a real
// factor (the device value divided by it), and an integer factor for integer positions. The
// format text's first line formats the number (gadget_value_format.h: validated, never handed
// to printf as it is), its second line is the unit that replaces "°".
//
// Subscription: somebody wants live values while the subscription count, the reference count
// or the watcher list is not 0; the parameter then asks its gadget to subscribe it once the
// gadget is online and a provider defined it.
//
// Threads and locks: reports and definitions arrive on the connectors' threads, requests and
// texts on panel, module, editor and timer threads. The component lock guards the texts, the
// watcher list, the octets and the definition fields while a definition is applied; the
// enumeration table and each formula have their own locks, taken inside it (FormatValue). The
// numeric value fields, the hold and the flags are atomics. A parameter never calls its gadget
// while it holds its own lock.
//
// Stored form, schema 6 (after the component base and MapObjectIfLegacy):
//
//     byte 6; object gadget; text name; int32 number; text description; int32 integer factor;
//     text format; text short name; enumeration table; doubles minimum, maximum, real factor;
//     bools writable, trigger; texts formulas device-to-user, user-to-device
//
// Schemas 0 to 5 are read (see gadget_parameter.cpp). Values, hold, requester, streams and the
// run-time flags are not stored.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "gadgets/gadget_enum_table.h"
#include "gadgets/gadget_formula.h"
#include "model/gadget_parameter.h"
#include "model/node.h"
#include "timing/gpi_item.h"

class CAsset_LcdButtonBitmap;
class CEmber_Container;
class CEmber_DynamicContainer;
class CExpressNode;
class CGadget;
class CTimeline_Timer;
struct SEmberPlus_Function;
struct SEmberPlus_Parameter;
struct SEmberPlus_Value;

/// Value types of a parameter.
enum EGadgetValueType : int32_t
{
    eeGadgetValue_Integer = 0,
    eeGadgetValue_Real = 1,
    eeGadgetValue_String = 2,
    eeGadgetValue_Boolean = 3,
    eeGadgetValue_Octets = 4,
};

/// Operators of the GPI items' parameter condition (the parameter's value on the left).
enum EGadgetCompare : int32_t
{
    eeGadgetCompare_None = 0,
    eeGadgetCompare_Equal = 1,
    eeGadgetCompare_NotEqual = 2,
    eeGadgetCompare_Less = 3,
    eeGadgetCompare_LessOrEqual = 4,
    eeGadgetCompare_Greater = 5,
    eeGadgetCompare_GreaterOrEqual = 6,
};

class CGadget_Parameter : public CMatrix_Component,
                          public IBooleanState,
                          public IGpiCompareTarget,
                          public IGadgetParameterControl
{
    MV_DECLARE_SERIAL(CGadget_Parameter)

public:
    using EnumEntry = CGadget_ParameterEnumEntry;
    using EnumTable = CGadget_ParameterEnumTable;
    using Formula = CGadget_ParameterFormula;

    /// Where a stream value lies in the stream's octets.
    struct StreamDescriptor
    {
        int32_t format = 0;
        int32_t offset = 0;
    };
    /// A provider function the parameter stands for.
    struct CFunctionDeclaration
    {
        std::vector<std::string> arguments;
        std::vector<int32_t> types;  ///< the Ember+ type code of each argument
        std::string identifier;
    };
    /// Kinds of stream identifiers.
    enum EStreamKind : int32_t
    {
        eeStream_OwnTree = 0,
        eeStream_EmberPlus = 1,
    };

    static constexpr uint8_t kSchema = 6;
    /// The hold after a request, 100-ns units.
    static constexpr uint64_t kHoldTicks = 30'000'000;
    /// Order key of the "Parameter Timeout" entry.
    static constexpr int32_t kTimeoutOrder = -999;
    /// View update hint of parameters.
    static constexpr int32_t kViewHint = 34;
    /// Change kinds of the watchers' notifications.
    static constexpr uint32_t kChangeValue = 2;
    static constexpr uint32_t kChangeDisplay = 4;
    static constexpr uint32_t kChangeConfirmed = 5;
    /// The change kind by which a new link source announces itself.
    static constexpr uint32_t kChangeLinked = 7;
    /// Requester text of requests without a requester (the editor).
    static constexpr const char* kEditorRequester = "User: Parameter View";

    /// For loading.
    CGadget_Parameter();
    /// A parameter of `gadget` (its commissioner), added to its list.
    CGadget_Parameter(CGadget* gadget, uint32_t number, const std::string& name);
    /// Unregisters its streams, dissolves its link and leaves its gadget's list.
    ~CGadget_Parameter() override;

    // --- component ---------------------------------------------------------------------------

    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;
    /// "GadgetParameter".
    std::string GetTypeName() const override;
    /// The description (line feeds as ", "), else the name; "<NULL>" for none.
    std::string GetDisplayName() const override;
    bool GetToolTip(std::string& title, std::string& body) const override;
    bool GetCommandNames(CMatrix_Component* asking, std::string& names) const override;
    void ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t extra) override;
    /// The display name, " @ " and the gadget's alias or identifier.
    std::string GetShortName() const override;
    /// A storage template may hold the parameter while it is writable.
    bool IsStorable() const override { return IsWritable(); }
    /// One parameter entry holding FormatValue (no unit, not decorated) once the parameter has
    /// a value; nothing before (defined with the other captures in storage).
    void CollectRelated(std::vector<CMatrix_Store*>& list, CMatrix_StorageTemplateEntry* entry,
                        CBoxing_Box* box) override;
    bool GetValueStrings(std::vector<SValueString>& values) const override;
    void ExportExpress(CExpressNode* parent) override;
    /// FormatValue with unit, not decorated.
    std::string GetSortName() const override;
    /// The short name; else the first description line; else the name.
    virtual std::string GetLabel() const;
    /// The value is not 0.
    bool GetState() const override;

    // --- definition --------------------------------------------------------------------------

    CGadget* GetGadget() const { return m_pGadget.load(std::memory_order_acquire); }
    /// Moves the parameter to another gadget's list.
    void SetGadget(CGadget* gadget);
    uint32_t GetNumber() const { return m_Number.load(std::memory_order_acquire); }
    std::string GetName() const;
    /// Both under the write lock; the gadget's indexes follow.
    void SetNumberAndName(uint32_t number, const std::string& name);
    std::string GetDescriptionText() const;
    void SetDescriptionText(const std::string& text);
    std::string GetFormat() const;
    void SetFormat(const std::string& text);
    std::string GetShortNameText() const;
    /// The user-given name of the parameter (its short name, chosen in the editor): a copy, under
    /// the field's own lock like every text of the parameter.
    std::string GetAlias() const { return GetShortNameText(); }
    int32_t GetValueType() const { return m_Type.load(std::memory_order_acquire); }
    bool IsWritable() const override { return m_bWritable.load(std::memory_order_acquire); }
    void SetWritable(bool writable) { m_bWritable.store(writable, std::memory_order_release); }
    bool IsTrigger() const override { return m_bTrigger.load(std::memory_order_acquire); }
    bool IsString() const { return GetValueType() == eeGadgetValue_String; }
    bool IsOctets() const { return GetValueType() == eeGadgetValue_Octets; }
    bool HasEnumeration() const override { return m_Enumeration.HasDeviceEntries(); }
    /// Not a string and minimum differs from maximum.
    bool HasRange() const;
    double GetMinimum() const { return m_Minimum.load(std::memory_order_acquire); }
    double GetMaximum() const { return m_Maximum.load(std::memory_order_acquire); }
    void SetRange(double minimum, double maximum);
    int32_t GetIntegerFactor() const { return m_IntegerFactor.load(std::memory_order_acquire); }
    double GetRealFactor() const { return m_RealFactor.load(std::memory_order_acquire); }
    void SetRealFactor(double factor) { m_RealFactor.store(factor, std::memory_order_release); }
    /// The scaling attribute the panels look at (2: values pushed to panels go in user units
    /// times 32). Nothing in the system sets it yet: it stays 0, also after a reset.
    int32_t GetScalingAttribute() const { return m_Scaling.load(std::memory_order_acquire); }
    uint64_t GetDefinitionTime() const { return m_DefinitionTime.load(std::memory_order_acquire); }
    void TouchDefinitionTime();
    EnumTable& GetEnumTable() { return m_Enumeration; }
    const EnumTable& GetEnumTable() const { return m_Enumeration; }
    Formula& GetDeviceToUserFormula() { return m_DeviceToUser; }
    Formula& GetUserToDeviceFormula() { return m_UserToDevice; }
    const StreamDescriptor* GetStreamDescriptor() const { return m_pStreamDescriptor.get(); }
    std::shared_ptr<const CFunctionDeclaration> GetFunctionDeclaration() const;
    /// The gadget exists and is online.
    bool IsOnline() const;
    bool IsOffline() const { return !IsOnline(); }

    // --- user settings (marked modified, display notified, the gadget pruned) ------------------

    void SetIntegerFactor(int32_t factor);
    void SetShortName(const std::string& text);
    void SetUserEnumEntries(const EnumTable::Entries& entries);
    /// A short name, a user enumeration or an integer factor other than 1.
    bool NeedsStoring() const;

    // --- modifiers (the editor's "Edit Modifier"; stored as the user settings above) -----------

    /// The "Simple Divider": the integer factor, by which positions and values are shown divided.
    int32_t GetDivider() const { return GetIntegerFactor(); }
    /// SetIntegerFactor: modified, notified and pruned only when it changed.
    void SetDivider(int32_t divider) { SetIntegerFactor(divider); }
    /// The enumeration's entries, ordered by value, copied under the enumeration's lock.
    EnumTable::Entries CopyEnumEntries() const { return m_Enumeration.CopyEnumEntries(); }
    /// The enumeration modifiers: the user list (a text "~" hides a value under its own name,
    /// "~name" hides it renamed, "" keeps it, another text renames it; once there are modifiers
    /// a value without one is hidden). Ordered by value, copied under the enumeration's lock.
    EnumTable::Entries GetEnumModifiers() const { return m_Enumeration.CopyUserEntries(); }
    /// Replaces the modifiers as SetUserEnumEntries does; whether they changed.
    bool SetEnumModifiers(const EnumTable::Entries& modifiers);

    // --- values ------------------------------------------------------------------------------

    /// A real factor or a device-to-user formula.
    bool HasConversion() const;
    /// Type 1, or type 0 with a conversion.
    bool IsRealValued() const;
    /// Type 0 or 3 without a conversion.
    bool IsPlainInteger() const;
    bool HasValue() const { return m_bHasValue.load(std::memory_order_acquire); }
    bool IsStale() const { return m_bStale.load(std::memory_order_acquire); }
    double GetCurrentValue() const { return m_CurrentValue.load(std::memory_order_acquire); }
    double GetRequestedValue() const { return m_RequestedValue.load(std::memory_order_acquire); }
    std::string GetRequestedString() const;
    std::vector<uint8_t> GetOctets() const;
    uint64_t GetHoldDeadline() const { return m_HoldDeadline.load(std::memory_order_acquire); }
    /// The hold lasts: now is not later than the deadline.
    bool IsHolding() const;
    /// False without a value; else the current value truncated (no factor).
    bool GetIntegerValue(int32_t& value) const;
    /// The requested value during the hold, else the current one; truncated, divided by the
    /// integer factor.
    bool GetEffectiveIntegerValue(int32_t& value) const override;
    /// The same choice through DeviceToUserValue.
    bool GetEffectiveRealValue(double& value) const;
    int32_t GetIntegerMinimum() const override;
    int32_t GetIntegerMaximum() const override;
    /// A user value as a slider position.
    bool UserToIntegerPosition(double x, int32_t& position) const;
    double DeviceToUserValue(double x) const;
    double UserToDeviceValue(double x) const;
    /// The value as text (empty without a value).
    std::string FormatValue(bool withUnit, bool decorated) const;
    /// The text of an integer position (slider ends, scale marks).
    std::string GetValueText(int32_t value) const;

    // --- reports (true when something changed) ------------------------------------------------

    bool ReportIntegerValue(int64_t value);
    bool ReportRealValue(double value);
    bool ReportBooleanValue(bool value);
    bool ReportStringValue(const std::string& text);
    bool ReportOctetsValue(const uint8_t* bytes, size_t length);
    /// Key pictures dropped; watchers told (kind 4 when display only, else 2 with a new change
    /// stamp); views told (hint 34).
    void NotifyValueChanged(bool displayOnly);
    /// Change time and change stamp cleared.
    void ClearChangeStamp();
    /// The editor's reset: value fields and definition back to their defaults.
    void ResetValueFields();

    // --- requests, commands, links (gadget_parameter_requests.cpp) ----------------------------

    void SetIntegerValue(CMatrix_Component* requester, int64_t value);
    /// The panels' form of SetIntegerValue (a position in user units).
    void SetIntegerValue(CMatrix_Component* requester, int32_t value) override
    {
        SetIntegerValue(requester, int64_t{value});
    }
    void SetRealValue(CMatrix_Component* requester, double value);
    void SetValueText(CMatrix_Component* requester, const std::string& text);
    void SelectNextEnumValue(CMatrix_Component* requester);
    void RequestDeviceValue(CMatrix_Component* requester, double value);
    void RequestDeviceString(CMatrix_Component* requester, const std::string& text);
    std::string GetRequesterText() const;
    uint64_t GetRequestTime() const { return m_RequestTime.load(std::memory_order_acquire); }

    void SetLinkSource(CGadget_Parameter* source);
    CGadget_Parameter* GetLinkSource() const { return m_LinkSource.Get(); }
    CGadget_Parameter* GetLinkTarget() const { return m_LinkTarget.Get(); }
    void PullLinkedValue(CGadget_Parameter* source);
    /// Sets this parameter from the giver's value text on its own behalf, unless the giver's own
    /// link already leads here (the giver passes its values on itself). Nothing for no giver,
    /// itself, or a giver without a value text.
    void CopyValueFrom(CGadget_Parameter* giver);

    // --- panels (IGadgetParameterControl) ------------------------------------------------------

    /// The selectable enumeration values, ascending.
    std::vector<int32_t> GetEnumerationValues() const override;
    /// SelectNextEnumValue: a plain value toggles, an enumeration takes its next value.
    void StepValue(CMatrix_Component* requester) override { SelectNextEnumValue(requester); }
    /// The key picture of label and value (`valueOnly`: the value alone), or with `base` the
    /// value drawn over the base's pixels; drawn when first asked after a change, shared through
    /// the configuration's picture pool (gadget_parameter_pictures.cpp).
    CMatrix_Component* GetKeyPicture(int32_t size, bool valueOnly, CMatrix_Component* base) override;
    /// The picture of `kind` (0 36 x 24, 1 64 x 32) of label and value (layout 0) or the value
    /// alone (layout 1; other layouts draw nothing); null for another kind.
    CMatrix_Component* RenderKeyPicture(int32_t kind, int32_t layout);
    /// The value drawn over the pixels of `keyItem`, the key's own LCD picture (or over nothing):
    /// a 64 x 32 parameter of range 0 to 64 as a bar, others as text.
    CMatrix_Component* RenderValuePicture(int32_t kind, CMatrix_Component* keyItem);
    /// A panel context joins the watchers (it is told of value changes and stream values).
    void Subscribe(IParameterSubscriber* subscriber) override;
    void Unsubscribe(IParameterSubscriber* subscriber) override;

    void AddWatcher(CMatrix_Component* watcher);
    void RemoveWatcher(CMatrix_Component* watcher);
    std::vector<CMatrix_Component*> GetWatchers() const;
    void AddSubscriber();
    void RemoveSubscriber();
    /// Someone wants live values.
    bool IsSubscriptionWanted() const;
    void UpdateSubscription();
    void ResetSubscription();
    void OnGadgetStateChanged(bool online);
    void MarkSubscribable();
    bool IsSubscribable() const { return m_bSubscribable.load(std::memory_order_acquire); }
    bool IsSubscribed() const { return m_Subscribed.load(std::memory_order_acquire) != 0; }

    /// The GPI items' condition: the value compared with `text` by `op` (EGadgetCompare).
    bool CompareForGpi(int32_t op, const std::string& text) const override;

    // --- definitions, streams, exports (gadget_parameter_definitions.cpp) --------------------

    void ApplyEmberParameter(const SEmberPlus_Parameter& parameter);
    void ApplyOwnTreeParameter(const CEmber_Container& element);
    void ApplyFunctionSignature(const SEmberPlus_Function& function);
    void RegisterStreamIdentifier(uint32_t identifier, int32_t kind);
    void UnregisterStream(int32_t kind);
    bool IsStreamRegistered() const { return m_bStreamRegistered.load(std::memory_order_acquire); }
    /// Set by the gadget that holds the registration.
    void SetStreamRegistered(bool registered) { m_bStreamRegistered.store(registered, std::memory_order_release); }
    void ForwardStreamValue(const SEmberPlus_Value& value);
    void ForwardStreamInteger(int32_t value);
    void ForwardStreamOctets(const uint8_t* bytes, size_t length);
    void DecodeStreamOctets(const std::vector<uint8_t>& octets);
    /// Definition and value into an own-tree parameter container.
    void ExportDefinition(CEmber_DynamicContainer& container) const;

    // --- texts (gadget_parameter_texts.cpp) ---------------------------------------------------

    /// "•Channel 1•Gain": the gadgets below the top one, then the display name.
    std::string GetPath() const;

    /// Reads a stored reference to a parameter (modules, panels, nodes and presets).
    static CGadget_Parameter* ReadReference(CArchive& ar);

private:
    friend class CGadget;

    /// A text field copied, or stored, under the component lock.
    std::string LockedCopy(const std::string& field) const;
    void LockedStore(std::string& field, const std::string& text);
    /// The value fields of a report; true when one changed.
    bool StoreReport(int32_t type, double value);
    /// A numeric report: stored, the hold ended when it was requested, watchers told of a change.
    bool ReportNumber(int32_t type, double value);
    /// Ends the hold when the requested value has been reported.
    void EndHoldIfRequested(double value);
    void EndHoldIfRequested(const std::string& text);
    /// FormatValue's number: the formatted first line of the format.
    std::string FormatNumber(const std::string& format, double x) const;
    /// The format in use: the format text, else "%.2f" or "%d".
    std::string EffectiveFormat() const;
    /// Hold, requester, notification and timeout entry of a request (after the value is set).
    void StartHold(CMatrix_Component* requester);
    /// Passes a request on to the link target once (the propagation guard).
    template <class Operation>
    void Propagate(Operation operation);
    /// Find & Set: the parameter of the same caption at the device feeding the key's target.
    void FindAndSet(CMatrix_Component* requester, const std::string& command, int32_t extra);
    /// The caption Find & Set compares: the description, else the name.
    std::string GetCaption() const;
    /// Applies the definition fields of a Glow parameter; returns what changed.
    bool ApplyEmberDefinition(const SEmberPlus_Parameter& parameter, bool& streamValueTaken,
                              int32_t& streamIdentifier);
    /// Applies a provider value; true when a report changed something.
    bool ApplyProviderValue(const SEmberPlus_Value& value, bool& changed);
    void TraceFormulas() const;
    void ForwardToPanels(int32_t value, const uint8_t* bytes, size_t length, bool octets);
    /// The first local gadget from the own one up.
    CGadget* FindStreamGadget() const;

    CGadget_ParameterEnumTable m_Enumeration;
    std::atomic<uint64_t> m_HoldDeadline{0};
    std::atomic<uint64_t> m_DefinitionTime{0};
    std::atomic<int32_t> m_Type{eeGadgetValue_Integer};
    std::atomic<double> m_RequestedValue{0.0};
    std::atomic<double> m_CurrentValue{0.0};
    std::vector<uint8_t> m_Octets;
    std::string m_RequestedString;
    mutable Formula m_DeviceToUser;  // prepared on first use, also by const readers
    mutable Formula m_UserToDevice;
    std::shared_ptr<CTimeline_Timer> m_TimeoutAction;  // guarded by m_TimeoutLock
    std::mutex m_TimeoutLock;
    std::atomic<uintptr_t> m_LastRequester{0};
    std::string m_RequesterText;
    std::atomic<uint64_t> m_RequestTime{0};
    std::atomic<int32_t> m_SubscriptionCount{0};
    std::atomic<int32_t> m_Subscribed{0};
    std::atomic<CGadget*> m_pGadget{nullptr};
    std::atomic<uint32_t> m_Number{0};
    std::string m_Name;
    std::string m_Description;
    std::string m_Format;
    std::unique_ptr<StreamDescriptor> m_pStreamDescriptor;
    std::shared_ptr<CFunctionDeclaration> m_pFunction;
    std::string m_ShortName;
    std::atomic<int32_t> m_IntegerFactor{1};
    std::atomic<double> m_Minimum{0.0};
    std::atomic<double> m_Maximum{0.0};
    std::atomic<double> m_RealFactor{0.0};
    std::atomic<int32_t> m_Scaling{0};
    std::atomic<bool> m_bWritable{false};
    std::atomic<bool> m_bTrigger{false};
    std::atomic<bool> m_bHasValue{false};
    std::atomic<bool> m_bStale{true};
    std::atomic<bool> m_bStreamRegistered{false};
    std::atomic<bool> m_bSubscribable{false};
    std::vector<CMatrix_Component*> m_Watchers;  // not counted; a watcher removes itself
    CComponentPointer<CGadget_Parameter> m_LinkSource{this, eeComponentPointer_Watch};
    CComponentPointer<CGadget_Parameter> m_LinkTarget{this, eeComponentPointer_Plain};
    std::atomic<int32_t> m_PropagationGuard{0};
    // The key pictures: per size class the label-and-value, the value-only, the value picture
    // (with the base it was drawn on) and the blank, each with the value revision it shows. A value
    // change only counts the revision (it takes no lock); a picture of an older revision, or
    // one that a change overtook while it was drawn, is drawn again when next asked.
    static constexpr int32_t kPictureSlots = 8;
    CMatrix_Component* RenderPicture(int32_t size, int32_t variant, CAsset_LcdButtonBitmap* base);
    void DropPictures() { m_PictureRevision.fetch_add(1, std::memory_order_acq_rel); }
    std::mutex m_PictureLock;  // the slots; taken before the component lock
    uint64_t m_PictureRevisions[kPictureSlots] = {};
    std::atomic<uint64_t> m_PictureRevision{0};
    CComponentPointer<CMatrix_Component> m_Pictures[kPictureSlots]{
        {this, eeComponentPointer_Plain}, {this, eeComponentPointer_Plain}, {this, eeComponentPointer_Plain},
        {this, eeComponentPointer_Plain}, {this, eeComponentPointer_Plain}, {this, eeComponentPointer_Plain},
        {this, eeComponentPointer_Plain}, {this, eeComponentPointer_Plain}};
    struct SPictureBase
    {
        const void* picture = nullptr;  // compared, never followed
        uint32_t revision = 0;
        uint32_t checksum = 0;
        bool operator==(const SPictureBase&) const = default;
    };
    SPictureBase m_PictureBases[kPictureSlots] = {};  // value pictures only
};
