// CPanel_Button: one key of a control panel on one page.
//
// A key carries a key function (key_function.h), an attachment (the signal, GPI, crosspoint,
// panel, preset, timer, view, device parameter or other key it works on), per-function settings
// (selector, parameter, flag bits, layers, target page and scope mask), its appearance on the
// software panel and the hardware panels, a dynamic attachment script, secondary commands and
// conditions for its visibility and enable state. Its slot (CPanel_Item) owns it.
//
// Stored form, key format 32 (panel_button_serialize.cpp): the base part with a document of
// component format 270 or later; the object registration; byte format; object slot; a 32-bit
// presence mask; then only the fields that differ from their defaults, in this order:
//
//     bit 31 int32 function          30 -      page different   29 ref  attachment
//     28 string picture files        27 object small picture    26 object large picture
//     25 int32 target page           24 int32  selector         23 -    new group
//     22..19 colour: normal text, normal background, active text, active background
//     18 int32 the four colour codes (active QW, normal QW, normal KRP, active KRP)
//     17 string special commands     16 string panel text       15 int64 layer mask
//     14 string script               13 int32  flags 0..31       6 int32 flags 32..63
//     12 int32 parameter 0..31        5 int32  parameter 32..63 11 commands
//     10 ref enable condition         9 ref    visibility condition  8 int64 layer set
//      7 int32 scope mask             4 int32  normal opacity    3 int32 active opacity
//      2 -     the attachment class was set (ignored when loading)
//
// A "ref" is a kind byte and its data: in a detached panel (panel files, partner messages)
// 2 = a crosspoint as its source's and its target's RSN, 3 = a device parameter in full, 0 = a
// component reference record; in a configuration 1 = a panel or key as a pointer (RSN), 0 = the
// component as an object. Key formats 0..25 are read in their fixed order with version gates.
//
// Threads: keys are edited on the user-interface thread and read by the panel drivers and the
// run-time context; the script components have their own lock; changes reach the drivers
// through the panel's display revision and key-update queue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/color.h"
#include "core/painter.h"
#include "core/component_array.h"
#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "model/component_command.h"
#include "model/panel_seam.h"
#include "panels/model/dynamic_attachment_script.h"
#include "panels/model/key_function.h"

class CMatrix;
class CMatrix_ViewInformation;
class CmNode;
class CmSignal;
class CmSignal_Connect;
class CPanel;
class CPanel_Context;
class CPanel_Item;
class CPanel_Page;
class CPanel_ScopeData;
class CPanel_ScopeData_MultiTarget;
class CPanelPage_Item;
class CxArchive;
class CxDAS_Lexer;
struct LcdPixelBuffer;

/// One entry of a key's context menu (command numbers 28000 and up).
struct SKeyMenuEntry
{
    int32_t command = 0;
    std::string text;
    bool checked = false;
    bool separator = false;
    /// The entry starts a new menu column.
    bool newColumn = false;
    /// A sub-menu titled `text` (command 0).
    std::vector<SKeyMenuEntry> submenu;
};

class CPanel_Button : public CMatrix_Component, public IDynamicAttachmentScript, public IPanelKey
{
    MV_DECLARE_SERIAL(CPanel_Button)

public:
    static constexpr uint8_t kFormat = 32;
    /// Keys come from blocks of this many objects.
    static constexpr size_t kPoolBlock = 5000;
    /// Default colours (set with the opaque tag byte).
    static constexpr ColorValue kDefaultText = 0xFFFFFFFF;
    static constexpr ColorValue kDefaultBackground = 0xFF808080;
    static constexpr uint8_t kNoColourCode = 0xFF;
    /// Hint bits of AttachComponent.
    enum : uint32_t
    {
        eeAttach_PreferTarget = 0x1,
        eeAttach_PreferSource = 0x2,
    };
    /// First command number of the context menu.
    static constexpr int32_t kMenuCommandBase = 28000;

    /// For loading: every field at its default, style 0, no slot.
    CPanel_Button();
    /// A key of the slot (registered with the slot's commissioner), style 3.
    explicit CPanel_Button(CPanel_Item* slot);
    ~CPanel_Button() override;

    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);

    /// Function 32800 and every value at its default (the style bits stay).
    void ResetToDefaults();

    // --- IPanelKey (the key-attachment state file) ---------------------------------------------

    CMatrix_Component* GetKeyComponent() override { return this; }
    int32_t GetKeyFunction() const override { return m_nFunction; }
    CMatrix_Component* GetKeyAttachment() const override { return GetAttachment(); }

    // --- function -------------------------------------------------------------------------------

    int32_t GetFunction() const { return m_nFunction; }
    /// 32826 as 32807, 32827 as 32808, a Mimic key as the key it mimics (32835 when it mimics
    /// none, or when the chain of Mimic keys comes back to a key already seen).
    int32_t GetEffectiveFunction() const;
    /// Chooses a function with its defaults (a change first clears the function's values; 32800
    /// resets the key). Returns the function.
    int32_t SetFunction(int32_t code);
    /// Function 32800 with neither group flag set.
    bool IsEmpty() const;

    // --- attachment -----------------------------------------------------------------------------

    CMatrix_Component* GetAttachment() const { return m_pAttachment.Get(); }
    const CRuntimeClass* GetAttachmentClass() const { return m_pAttachmentClass; }
    /// Stores the component (and its class); false when the key already holds it. A reference
    /// record it held (an imported key not yet copied) is deleted. No change notification.
    bool SetAttachedComponent(CMatrix_Component* component) override;
    /// Whether the function takes an attachment.
    bool AcceptsAttachment() const;
    /// The editor's drop: attaches with its rules, may change the function (hints: bit 0 prefer
    /// the target side, bit 1 the source side). False (nothing changed) when the function takes
    /// no attachment.
    bool AttachComponent(CMatrix_Component* component, uint32_t hints);
    /// Typed reads, null when the attachment is of another class.
    CmSignal* GetAttachedSignal() const;
    CPanel* GetAttachedPanel() const;
    CMatrix_Component* GetAttachedStorage() const;
    CMatrix_Component* GetAttachedTimer() const;
    CMatrix_ViewInformation* GetAttachedView() const;
    CMatrix_Component* GetAttachedGpi() const;
    CMatrix_Component* GetAttachedParameter() const;
    CmNode* GetAttachedNode() const;
    CmSignal_Connect* GetAttachedConnect() const;
    CPanel_Button* GetAttachedButton() const;
    /// Through keys attached to keys to the last one's component; else the attached signal,
    /// else the attachment.
    CMatrix_Component* GetAttachedComponent() const;
    /// The context's run-time reads (its override first), or the key's own without context.
    CMatrix_Component* GetContextComponent(CPanel_Context* context) const;
    CMatrix_Component* GetContextGpi(CPanel_Context* context) const;
    CmNode* GetContextNode(CPanel_Context* context) const;
    CPanel_Button* GetContextButton(CPanel_Context* context) const;
    CmSignal* GetContextSignal(CPanel_Context* context) const;
    CMatrix_Component* GetContextParameter(CPanel_Context* context) const;
    CMatrix_Component* GetContextStorage(CPanel_Context* context) const;
    CMatrix_Component* GetContextTimer(CPanel_Context* context) const;
    CMatrix_ViewInformation* GetContextView(CPanel_Context* context) const;
    /// The raw level of the key's GPI, or whether its crosspoint is connected; false else.
    bool GetAttachedState(CPanel_Context* context) const;

    // --- visibility and enable ------------------------------------------------------------------

    CMatrix_Component* GetEnableCondition() const { return m_pEnableCondition.Get(); }
    CMatrix_Component* GetVisibilityCondition() const { return m_pVisibilityCondition.Get(); }
    void SetEnableCondition(CMatrix_Component* condition);
    void SetVisibilityCondition(CMatrix_Component* condition);
    /// Script, layout, record/normal bits (with a context) and the visibility condition.
    bool IsVisible(CPanel_Context* context) const;
    bool IsEnabled(CPanel_Context* context) const;
    /// Reads the attached state into `state`, remembers it; true when it changed.
    bool UpdateConditionState(CPanel_Context* context, bool& state);
    int32_t GetLastConditionState() const { return m_nLastConditionState; }

    // --- values ---------------------------------------------------------------------------------

    int32_t GetTargetPage() const { return m_nTargetPage; }
    /// 32814 stores 0, 32804 stores 0 and every scope bit; others store n. Returns the stored page.
    int32_t SetTargetPage(int32_t page);
    uint32_t GetScopeMask() const { return m_nScopeMask; }
    void SetScopeMask(uint32_t mask);
    /// Flips bit n (0..31; others ignored).
    void ToggleScopeBit(int32_t bit);
    int32_t GetSelector() const { return m_nSelector; }
    /// For 32822 picks the n-th panel of the configuration; for reference keys -1 empties the
    /// reference and the list's length adds an entry. Returns the stored selector.
    int32_t SetSelector(int32_t selector);
    uint64_t GetLayerSet() const { return m_nLayerSet; }
    uint64_t GetLayerMask() const { return m_nLayerMask; }
    /// Stores the mask and set AND mask; a change runs the panel's layout pass.
    void SetLayers(uint64_t set, uint64_t mask);
    uint64_t GetFlags() const { return m_nFlags; }
    uint64_t SetFlags(uint64_t flags);
    bool SetFlagBits(uint64_t bits);
    bool ClearFlagBits(uint64_t bits);
    /// value OR (flags AND NOT mask); the new word.
    uint64_t SetFlagsMasked(uint64_t value, uint64_t mask);
    bool TestFlags(uint64_t bits) const { return (m_nFlags & bits) != 0; }
    uint64_t GetParameter() const { return m_nParameter; }
    uint64_t SetParameter(uint64_t parameter);
    uint64_t SetParameterMasked(uint64_t value, uint64_t mask);
    bool SetParameterBits(uint64_t bits);
    bool ClearParameterBits(uint64_t bits);
    bool TestParameter(uint64_t bits) const { return (m_nParameter & bits) != 0; }
    int32_t GetStyle() const { return static_cast<int32_t>((m_nFlags >> 16) & 0x1F); }
    void SetStyle(int32_t style);
    int32_t GetPreferredLabel() const { return static_cast<int32_t>(m_nFlags & 0x3F); }
    void SetPreferredLabel(int32_t label);
    bool IsNewGroup() const { return m_bNewGroup; }
    void SetNewGroup(bool on);
    bool IsPageDifferent() const { return m_bPageDifferent; }
    void SetPageDifferent(bool on);

    // --- appearance -----------------------------------------------------------------------------

    ColorValue GetNormalText() const { return m_clrNormalText; }
    ColorValue GetNormalBackground() const { return m_clrNormalBackground; }
    ColorValue GetActiveText() const { return m_clrActiveText; }
    ColorValue GetActiveBackground() const { return m_clrActiveBackground; }
    /// Both states' text and background (opaque tag byte); no change notification.
    void SetColours(ColorValue text, ColorValue background);
    /// The active pair only.
    void SetActiveColours(ColorValue text, ColorValue background);
    uint8_t GetNormalQwColour() const { return m_nNormalQwColour; }
    uint8_t GetActiveQwColour() const { return m_nActiveQwColour; }
    uint8_t GetNormalKrpColour() const { return m_nNormalKrpColour; }
    uint8_t GetActiveKrpColour() const { return m_nActiveKrpColour; }
    void SetQwColours(uint8_t normal, uint8_t active);
    void SetKrpColours(uint8_t normal, uint8_t active);
    /// The four codes as older files stored them (active QW in the low byte, then normal QW,
    /// normal KRP, active KRP).
    uint32_t GetColourCodes() const;
    void SetColourCodes(uint32_t codes);
    /// 0x8000 + the stored KRP code, or the 6-bit code of the state's background colour.
    uint16_t GetKrpColourCode(bool active) const;
    int32_t GetNormalOpacity() const { return m_nNormalOpacity; }
    int32_t GetActiveOpacity() const { return m_nActiveOpacity; }
    void SetOpacities(int32_t normal, int32_t active);
    /// The editable appearance groups of the function.
    uint32_t GetStyleGroups() const { return KeyFunctionStyleGroups(m_nFunction); }

    const std::string& GetSpecialCommands() const { return m_strSpecialCommands; }
    void SetSpecialCommands(std::string text) { m_strSpecialCommands = std::move(text); }
    const std::string& GetPanelText() const { return m_strPanelText; }
    void SetPanelText(std::string text) { m_strPanelText = std::move(text); }
    const std::string& GetPictureFiles() const { return m_strPictureFiles; }
    void SetPictureFiles(std::string files) { m_strPictureFiles = std::move(files); }

    /// The own picture of a size class (1 the 64 x 32 one, else the 36 x 24 one).
    CMatrix_Component* GetOwnPicture(int32_t size) const;
    /// Shares the picture through the configuration's picture pool.
    void SetOwnPicture(int32_t size, CMatrix_Component* picture);
    CMatrix_Component* GetGeneratedPicture(int32_t size) const;
    void DropGeneratedPictures();

    // --- layout (set by the panel's layout pass) ------------------------------------------------

    CPanel_Item* GetItem() const { return m_pItem; }
    void SetItem(CPanel_Item* slot) { m_pItem = slot; }
    CPanel* GetPanel() const;
    /// The configuration root of the key's panel.
    CMatrix* GetPanelMatrix() const;
    CPanel_Page* GetPage() const { return m_pPage; }
    void SetPage(CPanel_Page* page) { m_pPage = page; }
    /// The page the key sits at in its slot.
    int32_t GetPageIndex() const;
    CPanelPage_Item* GetGroupBox() const { return m_pGroupBox; }
    /// With a box: whether the box's layout for the key's page includes the slot.
    void SetGroupBox(CPanelPage_Item* box);
    CPanelPage_Item* GetGroupElementsItem() const { return m_pGroupElementsItem; }
    void SetGroupElementsItem(CPanelPage_Item* item) { m_pGroupElementsItem = item; }
    bool IsInLayout() const { return m_bInLayout; }
    CPanel_ScopeData* GetScopeData() const { return m_pScopeData; }
    void SetScopeData(CPanel_ScopeData* data) { m_pScopeData = data; }
    /// Forgets the scope data only when it is `data`.
    void ClearScopeData(CPanel_ScopeData* data);
    int32_t GetScopePosition() const { return m_nScopePosition; }
    void SetScopePosition(int32_t position) { m_nScopePosition = position; }

    // --- script results (the script run of the context) -----------------------------------------

    CMatrix_Component* GetScriptResult() const { return m_pScriptResult.Get(); }
    /// False when unchanged; else stores it and drops the generated pictures.
    bool SetScriptResult(CMatrix_Component* component);
    void ClearScriptComponents();
    void SetScriptComponents(std::span<CMatrix_Component* const> components);
    bool IsScriptComponent(const CMatrix_Component* component) const;
    bool IsScriptVisible() const { return m_bScriptVisible; }
    bool IsScriptEnabled() const { return m_bScriptEnabled; }
    void SetScriptVisible(bool on) { m_bScriptVisible = on; }
    void SetScriptEnabled(bool on) { m_bScriptEnabled = on; }
    int32_t GetScriptActive() const { return m_nScriptActive; }
    void SetScriptActive(int32_t active) { m_nScriptActive = active; }
    uint8_t GetScriptTrigger() const { return m_bScriptTrigger; }
    void SetScriptTrigger(uint8_t trigger) { m_bScriptTrigger = trigger; }

    // --- secondary commands ---------------------------------------------------------------------

    CMatrix_ComponentCommandArray* GetCommandArray() override { return &m_arrSecondaryCommands; }
    /// None without target or when the target offers no command names; else a new button
    /// command with the text (event Sync for the first command of a panel-change key).
    CMatrix_ComponentCommand* CreateCommand(CMatrix_Component* target, const std::string& text) override;
    /// Fires every command with the event (a command with an alias text only when the context
    /// knows the alias as a script variable of the key).
    void FireEvent(CPanel_Context* context, int32_t event);
    /// The trigger event of the commands that follow the key's device parameter ("Sync").
    static constexpr int32_t kSyncEvent = 2;
    /// The object of the first Sync command that is of `cls` (any class for null), or null. A
    /// command with an alias acts on the context's script variable of that name.
    CMatrix_Component* FindSyncTarget(CPanel_Context* context, const CRuntimeClass* cls);
    /// The device parameter's value is set on every writable parameter of the Sync commands.
    void SyncParameters(CPanel_Context* context, CMatrix_Component* parameter);
    /// An encoder's value reaches the Sync commands: "Set Absolute" with `absolute`, "Set
    /// Relative" steps with `relative` (an enumeration to its neighbour, else clamped), "Set"
    /// with `absolute`.
    void ApplyParameterValue(CPanel_Context* context, int32_t value, int32_t step, bool absolute, bool relative);
    /// The scope data the key is registered in when it is a multi-target one, else null.
    CPanel_ScopeData_MultiTarget* GetMultiTargetScope() const;

    // --- key pictures (panel_button_picture.cpp) -----------------------------------------------

    /// The picture the key shows now for a size class (0 the 36 x 24 LCD, 1 the 64 x 32 one):
    /// its own, the panel's default of its function, its attachment's, a generated one, or a
    /// signal state picture (`mode` 0: by function; else the lock or origin picture). The
    /// context makes the attachment reads its run-time ones.
    CMatrix_Component* GetKeyPicture(CPanel_Context* context, int32_t size, int32_t mode);
    /// Stores a generated picture through the configuration's picture pool (none clears it);
    /// the picture stored.
    CMatrix_Component* SetGeneratedPicture(int32_t size, CMatrix_Component* picture);
    /// The shared picture a picture edit or drop changes instead of the key's own: a member of
    /// the key, its panel, its GPI, crosspoint or signal. Empty when there is none.
    struct SPictureSlot
    {
        /// The component holding the member (told of a change when it is not the key).
        CMatrix_Component* holder = nullptr;
        std::function<CMatrix_Component*()> get;
        std::function<void(CMatrix_Component*)> set;
        explicit operator bool() const { return static_cast<bool>(set); }
    };
    SPictureSlot GetPictureSlot(CPanel_Context* context, int32_t size);
    /// The picture the picture editor starts from.
    CMatrix_Component* GetEditablePicture(CPanel_Context* context, int32_t size);
    /// Whether a slot other than the key's own member stands behind its own picture (the
    /// panel's default of the function, its GPI's, crosspoint's or signal's picture).
    bool HasDefaultPicture(CPanel_Context* context, int32_t size);
    /// The picture of that slot (what the key shows without its own picture); none without one.
    CMatrix_Component* GetDefaultPicture(CPanel_Context* context, int32_t size);
    /// Whether the editor offers picture editing for the key.
    bool HasEditablePicture(CPanel_Context* context) const;
    /// What the picture editor's OK gives: the edited pixels of a size class, whether the user
    /// cleared the picture, whether the shared picture (GetPictureSlot) is to change.
    struct SPictureEdit
    {
        int32_t size = 0;
        const LcdPixelBuffer* pixels = nullptr;
        bool cleared = false;
        bool changeShared = false;
    };
    /// The engine's part of the picture edit after OK; true. With `changeShared` the key's own
    /// picture of the class goes and the slot behind it takes the new picture (none when blank).
    bool ApplyPictureEdit(const SPictureEdit& edit);
    /// A picture dropped on the key goes to the picture slot of its size (64 x 32: large);
    /// false without a slot.
    bool DropPicture(CMatrix_Component* picture);

    // --- software-panel face (panel_button_face.cpp) ---------------------------------------------

    /// Line 0 and line 1 of the picture text: the picture under "Resources/Pictures" and the name
    /// of its copy under "Resources/tqzPanel".
    std::string GetPictureSource() const;
    std::string GetPictureCopy() const;
    /// The two files in the data root's folders.
    std::filesystem::path GetPictureSourcePath() const;
    std::filesystem::path GetPictureCopyPath() const;
    /// Draws the key's LCD picture into `rect` (the 64 x 32 class when the rectangle holds it,
    /// else the 36 x 24 one, then the other class) in the normal or, when `active`, the active
    /// colours; red without a picture.
    void DrawFace(CPanel_Context* context, IPainter& painter, const SScreenRect& rect, int32_t mode, bool active);
    /// Loads the picture file (its source, else its copy) into a face of `width` x `height`
    /// (the picture at (0, 0), unscaled, the rest transparent); false, and no face, when neither
    /// file reads.
    bool BuildCachedFace(IPictureLoader& loader, int32_t width, int32_t height);
    /// The face built last, or null; its size is the size it was built for.
    const SPaintPicture* GetCachedFace() const { return m_pCachedFace.get(); }
    void DropCachedFace() { m_pCachedFace.reset(); }

    // --- editor services ------------------------------------------------------------------------

    /// The property-page classes of the key (none for a blank key: false).
    bool GetPropertyPageNames(std::vector<std::string>& pages) const;
    bool GetTriggerTypes(std::vector<STriggerType>& types) const override;
    bool GetTriggerEvents(std::vector<STriggerEvent>& events) const override;
    /// The context menu of the function (empty for functions without one).
    std::vector<SKeyMenuEntry> BuildContextMenu(bool german) const;
    /// A chosen menu command: ToggleControlOption (n - 28000), else SetSelector (n - 28001).
    void ApplyMenuCommand(int32_t command);
    /// Control keys only: 1 "Display Only", 2 jump when true, 4 act on page entry, 8 "Display
    /// Source Only"; true for every option of a control key.
    bool ToggleControlOption(int32_t option);
    /// Copies the appearance groups the key allows; true when anything changed.
    bool CopyStyleFrom(const CPanel_Button& source, std::span<const int32_t> groups);

    /// The copy of the panel copy and of the editor's paste (see the Part).
    void CopyFrom(CPanel_Button& other);

    // --- virtual operations ---------------------------------------------------------------------

    void Serialize(CArchive& ar) override;
    /// "PanelButton".
    std::string GetTypeName() const override;
    /// "%s, %s, %s; %s": panel, page, slot and the internal name of the effective function.
    std::string GetDisplayName() const override;
    /// The key's change: drops the generated pictures, then the slot's SetModified, then the base.
    void SetModified(CMatrix_Component* changed) override;
    /// A watched component changed (see the Part); true (the key watches).
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    /// The attachment going away makes the key blank.
    void OnComponentRemoved(CComponent* component) override;

private:
    /// Serialisation (panel_button_serialize.cpp).
    void Store(CxArchive& ar);
    /// The loaders answer which colours came from the stream (bits: normal text, normal
    /// background, active text, active background).
    uint8_t LoadCurrent(CxArchive& ar, uint8_t format);
    uint8_t LoadFixedOrder(CxArchive& ar, uint8_t format);
    void FixUpAfterLoad(CxArchive& ar, uint8_t format, uint8_t coloursRead);
    void WriteKindReference(CxArchive& ar, CComponentPointer<CMatrix_Component>& pointer);
    void ReadKindReference(CxArchive& ar, uint8_t format, CComponentPointer<CMatrix_Component>& pointer);
    void InternOwnPictures();
    /// Step 3 of GetKeyPicture: the pictures of signal keys (own, else the signal's states).
    CMatrix_Component* GetSignalPicture(CPanel_Context* context, int32_t size, int32_t mode);
    /// GetPictureSlot and GetEditablePicture; without `withOwn` as if the key had no own picture.
    SPictureSlot PictureSlot(CPanel_Context* context, int32_t size, bool withOwn);
    CMatrix_Component* EditablePicture(CPanel_Context* context, int32_t size, bool withOwn);
    bool IsDetachedForStoring() const;

    void ApplyFunctionDefaults(int32_t code);
    void ClearCondition(CComponentPointer<CMatrix_Component>& condition);
    /// The typed read of the attachment by class (null for no class).
    CMatrix_Component* AttachmentOfClass(const CRuntimeClass* cls) const;
    CMatrix_Component* ContextRead(CPanel_Context* context, const CRuntimeClass* cls) const;
    bool ConditionState(CPanel_Context* context, const CMatrix_Component* condition, uint64_t invertBit) const;
    /// The reference list of a reference key (32826 sources, 32827 targets); null for others.
    CComponentArray<CMatrix_Component>* ReferenceList() const;
    void SetReference(CMatrix_Component* component);

    int32_t m_nFunction = eeKey_Blank;
    int32_t m_nTargetPage = -1;
    uint32_t m_nScopeMask = 0;
    int32_t m_nSelector = -1;
    uint64_t m_nFlags = 0;
    uint64_t m_nParameter = 0;
    uint64_t m_nLayerSet = 0;
    uint64_t m_nLayerMask = 0;
    CComponentPointer<CMatrix_Component> m_pAttachment{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_pScriptResult{this, eeComponentPointer_Watch};
    const CRuntimeClass* m_pAttachmentClass = nullptr;
    CComponentPointer<CMatrix_Component> m_pPicture36x24{this, eeComponentPointer_Refer};
    CComponentPointer<CMatrix_Component> m_pPicture64x32{this, eeComponentPointer_Refer};
    CComponentPointer<CMatrix_Component> m_pEnableCondition{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_pVisibilityCondition{this, eeComponentPointer_Watch};
    CComponentPointerArray<CMatrix_Component> m_arrScriptComponents{this, eeComponentPointer_Watch};
    CPanelPage_Item* m_pGroupElementsItem = nullptr;
    CPanelPage_Item* m_pGroupBox = nullptr;
    CPanel_Page* m_pPage = nullptr;
    bool m_bInLayout = true;
    CPanel_ScopeData* m_pScopeData = nullptr;
    CPanel_Item* m_pItem = nullptr;
    CComponentPointer<CMatrix_Component> m_pGeneratedPicture36x24{this, eeComponentPointer_Refer};
    CComponentPointer<CMatrix_Component> m_pGeneratedPicture64x32{this, eeComponentPointer_Refer};
    int32_t m_nLastConditionState = 0;
    bool m_bNewGroup = false;
    bool m_bPageDifferent = false;
    CMatrix_ComponentCommandArray m_arrSecondaryCommands{this};
    int32_t m_nScopePosition = -1;
    bool m_bScriptVisible = true;
    bool m_bScriptEnabled = true;
    int32_t m_nScriptActive = -1;
    uint8_t m_bScriptTrigger = 0;
    std::string m_strSpecialCommands;
    std::string m_strPictureFiles;
    std::shared_ptr<const SPaintPicture> m_pCachedFace;
    std::string m_strPanelText;
    uint8_t m_nActiveQwColour = kNoColourCode;
    uint8_t m_nNormalQwColour = kNoColourCode;
    uint8_t m_nNormalKrpColour = kNoColourCode;
    uint8_t m_nActiveKrpColour = kNoColourCode;
    ColorValue m_clrNormalBackground = kDefaultBackground;
    ColorValue m_clrNormalText = kDefaultText;
    ColorValue m_clrActiveBackground = kDefaultBackground;
    ColorValue m_clrActiveText = kDefaultText;
    int32_t m_nNormalOpacity = 100;
    int32_t m_nActiveOpacity = 100;
    /// Reference records written for this key by a detached store; they live as long as the
    /// archive might still number them (the key of a detached copy is deleted after writing).
    std::vector<std::unique_ptr<CMatrix_ComponentReference>> m_WrittenRecords;
};
