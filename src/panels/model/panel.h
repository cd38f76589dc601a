// CPanel: one control panel of a configuration (a hardware panel on the S101 bus, a panel of
// another maker described by a layout file, or a screen panel of the companion software panel).
//
// A panel owns its key slots (CPanel_Item, one key CPanel_Button per page each), its pages
// (CPanel_Page), the common page shown on every page, and the joins that give a composite panel
// further panel numbers. The configuration root owns the panels in its panel list.
//
// Stored form (format 35; F = the format read, "from N" = present when F >= N):
//
//     base part, object registration, byte format
//      1 int32   discarded                      F < 8
//      2 int32   number
//      3 int32   id                             from 28
//      4 string  name
//      5 string  second text
//      6 string  quick-start group              from 27
//      7 string  layout name                    from 31
//      8 byte    detached
//      9 int32   width, int32 height
//     10 int32   page count
//     11 colour  face                           from 10 (before: unset, icon opaque white)
//     12 colour  icon                           from 10 (10 <= F < 20: alpha cleared)
//     13 int32   dim after (s)                  from 16
//     14 int32   idle after (s)                 from 16
//     15 int32   icon index                     from 21
//     16 int32   encoder offset                 from 29
//     17 int32   encoder LED offset             from 33 (before: the encoder offset)
//     18 byte    switch on press                from 23
//     19 byte    software panel renders labels  from 25
//     20 byte    allow software-panel keys      from 32 (before: true)
//     21 int32   selection style                from 26
//     22 object  script registers SR1..SR3      from 30
//     23 object  "Mimic Enable" GPI             from 35
//     24 count, objects: key slots (null allowed)
//     25 strings: page names                    F < 9
//     26 count, objects: pages                  from 9
//     27 count, objects: joins                  from 34
//     28 object  common page                    from 11
//     29 string  auto-open text                 from 14
//     30 string  third text                     from 22
//     31 count, objects: key pictures           from 13 (not for F 13..14 when detached)
//     32 component array: sections, dropped     F = 18
//     33 pointer panel pool                     from 17
//
// Threads: the stamps are exchanged atomically and polled by the panel drivers and the
// run-time context without the panel's lock; the key-update queue has its own mutex; the
// layout pass and GetContext take the panel's own lock for writing; everything else runs on
// the user-interface thread or under the document's exclusive engine lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/color.h"
#include "core/component_array.h"
#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "panels/model/page_item.h"

class CMatrix;
class CMatrix_ComponentReference;
class CPanel_Button;
class CPanel_Context;
class CPanel_Item;
class CPanel_Page;
class CPanel_Pool;
class CxArchive;
struct SPanelLayoutGeometry;
struct SPanelTypeChoice;
struct SPanelTypeRecord;

/// The extra panel numbers of a composite panel: the number of keys after which it is split.
class CPanel_Join : public CObject
{
    MV_DECLARE_SERIAL(CPanel_Join)

public:
    CPanel_Join() = default;
    explicit CPanel_Join(int32_t keys) : m_nKeys(keys) {}

    /// Byte 0, then both values (read whatever the byte says).
    void Serialize(CArchive& ar) override;

    int32_t m_nKeys = 0;
    int32_t m_nReserved = -1;
};

class CPanel : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CPanel)

public:
    static constexpr uint8_t kFormat = 35;
    static constexpr int kPictureCount = 64;
    /// The number of a panel being deleted.
    static constexpr int32_t kDeletedNumber = -2;
    /// Bounds of what a stream may hold (a larger count is an archive error).
    static constexpr int32_t kMaxPages = 1024;
    static constexpr int32_t kMaxSlots = 4096;
    static constexpr int32_t kMaxJoins = 64;
    static constexpr int32_t kMaxStoredPictures = 256;
    /// "Schnellstart Gruppe" holds at most this many characters.
    static constexpr size_t kQuickStartGroupLength = 32;
    /// New panels and panels of unknown model.
    static constexpr int32_t kDefaultWidth = 984;
    static constexpr int32_t kDefaultHeight = 176;

    /// For loading: number 0, 984 x 176, no pages, 64 empty pictures, stamps 1 and 0.
    CPanel();
    /// Registered with the commissioner, with the next free panel number and the size of the
    /// model (case-sensitive names).
    CPanel(CCommissioner* commissioner, std::string_view modelName);
    /// A copy of `source` registered with the commissioner: a new number, id 0, not detached, no
    /// pool, no "Mimic Enable", no auto-open or third text, independent pages, slots, keys and
    /// page items. Creates the source's missing slots.
    CPanel(CCommissioner* commissioner, CPanel& source);
    /// Deletes the context, the pages, the slots, the common page, the queued key updates and
    /// the joins.
    ~CPanel() override;

    /// A new panel of model "QW-1548" (984 x 176).
    static CPanel* CreateNew(CCommissioner* commissioner);

    // --- numbers, ids, joins --------------------------------------------------------------------

    int32_t GetPanelNumber() const { return m_nNumber.load(std::memory_order_acquire); }
    /// Stores the number, then EnsurePanelId.
    void SetPanelNumber(int32_t number);
    /// The next free panel number of the panel's configuration.
    void AssignNextNumber();
    /// One more than the highest last panel number of the configuration's panels; 1 for none.
    static int32_t NextFreePanelNumber(CMatrix* root);
    int32_t GetPanelId() const { return m_nId; }
    /// Gives a panel of a configuration without an id the configuration's next panel id.
    void EnsurePanelId();
    /// The number plus the number of joins.
    int32_t GetLastPanelNumber() const;
    bool OwnsPanelNumber(int32_t number) const;
    bool HasJoins() const { return !m_arrJoins.empty(); }
    int32_t GetJoinCount() const { return static_cast<int32_t>(m_arrJoins.size()); }
    /// ClearJoins, then one join splitting after `keys` keys.
    void SetJoin(int32_t keys);
    void ClearJoins();
    /// For a number past the panel's own up to its last one, the keys of that join; else 0.
    int32_t GetJoinKeys(int32_t number) const;
    /// False while the panel is being deleted (number -2): run-time users let go of it.
    bool IsLive() const { return GetPanelNumber() != kDeletedNumber; }

    // --- settings -------------------------------------------------------------------------------

    const std::string& GetName() const { return m_strName; }
    void SetName(std::string name) { m_strName = std::move(name); }
    const std::string& GetText2() const { return m_strText2; }
    void SetText2(std::string text) { m_strText2 = std::move(text); }
    const std::string& GetText3() const { return m_strText3; }
    void SetText3(std::string text) { m_strText3 = std::move(text); }
    const std::string& GetQuickStartGroup() const { return m_strQuickStartGroup; }
    /// Cut to 32 characters (code points).
    void SetQuickStartGroup(std::string_view group);
    const std::string& GetLayoutName() const { return m_strLayoutName; }
    void SetLayoutName(std::string name) { m_strLayoutName = std::move(name); }
    const std::string& GetAutoOpen() const { return m_strAutoOpen; }
    /// "Auto": open on the companion software panel when the configuration has loaded.
    void SetAutoOpen(std::string text) { m_strAutoOpen = std::move(text); }
    int32_t GetWidth() const { return m_nWidth; }
    int32_t GetHeight() const { return m_nHeight; }
    void SetSize(int32_t width, int32_t height);
    ColorValue GetFaceColor() const { return m_colorFace; }
    void SetFaceColor(ColorValue color) { m_colorFace = color; }
    ColorValue GetIconColor() const { return m_colorIcon; }
    void SetIconColor(ColorValue color) { m_colorIcon = color; }
    int32_t GetIcon() const { return m_nIcon; }
    void SetIcon(int32_t icon) { m_nIcon = icon; }
    bool IsDetached() const { return m_bDetached; }
    void SetDetached(bool detached) { m_bDetached = detached; }
    int32_t GetEncoderOffset() const { return m_nEncoderOffset; }
    int32_t GetEncoderLedOffset() const { return m_nEncoderLedOffset; }
    /// Each 0..999.
    void SetEncoderOffsets(int32_t offset, int32_t ledOffset);
    bool IsSwitchOnPress() const { return m_bSwitchOnPress; }
    void SetSwitchOnPress(bool on) { m_bSwitchOnPress = on; }
    bool SoftPanelRendersLabels() const { return m_bSoftPanelRendersLabels; }
    void SetSoftPanelRendersLabels(bool on) { m_bSoftPanelRendersLabels = on; }
    bool AllowsSoftPanelKeys() const { return m_bAllowSoftPanelKeys; }
    void SetAllowSoftPanelKeys(bool on) { m_bAllowSoftPanelKeys = on; }
    /// -1 rotating white/black, 0 pulsing blue.
    int32_t GetSelectionStyle() const { return m_nSelectionStyle; }
    void SetSelectionStyle(int32_t style) { m_nSelectionStyle = style; }
    uint32_t GetDimAfter() const { return m_nDimAfter; }
    uint32_t GetIdleAfter() const { return m_nIdleAfter; }
    void SetDimAfter(uint32_t seconds) { m_nDimAfter = seconds; }
    void SetIdleAfter(uint32_t seconds) { m_nIdleAfter = seconds; }
    /// The script registers "$panel.SR1" .. "$panel.SR3" (index 0..2).
    CMatrix_Component* GetScriptRegister(int index) const;
    void SetScriptRegister(int index, CMatrix_Component* component);
    CMatrix_Component* GetMimicEnable() const { return m_pMimicEnable.Get(); }
    void SetMimicEnable(CMatrix_Component* gpi) { m_pMimicEnable = gpi; }
    /// True without "Mimic Enable", else the GPI's logical state.
    bool IsMimicEnabled() const;
    CPanel_Pool* GetPool() const;
    /// Leaves the old pool, joins the new one (its first empty entry, not twice) and takes the
    /// index there; nothing when the pool is already the panel's.
    void SetPool(CPanel_Pool* pool);
    int32_t GetPoolIndex() const { return m_nPoolIndex; }
    void SetPoolIndex(int32_t index) { m_nPoolIndex = index; }

    /// Key picture k (0..63): the default picture of function 32800 + k.
    CMatrix_Component* GetPicture(int index) const;
    /// Shares the picture through the configuration's picture pool.
    void SetPicture(int index, CMatrix_Component* picture);

    // --- stamps and the key-update queue --------------------------------------------------------

    /// Exchanges the caller's last-seen value with the layout stamp; true when they differed.
    bool HasLayoutChanged(uint64_t& lastSeen);
    /// The same with the display revision.
    bool HasPageChanged(uint64_t& lastSeen);
    void BumpDisplayRevision();
    uint64_t GetLayoutStamp() const { return m_nLayoutStamp.load(std::memory_order_acquire); }
    uint64_t GetPageStamp() const { return m_nPageStamp.load(std::memory_order_acquire); }
    /// Queues a key whose display must be refreshed.
    void QueueButtonUpdate(CPanel_Button* key);
    /// The first queued key, taken out; null when none is queued.
    CPanel_Button* NextButtonUpdate();
    /// Takes every entry of the key out (a key going away).
    void DropButtonUpdates(const CPanel_Button* key);

    // --- run-time context -----------------------------------------------------------------------

    /// The panel's run-time context, created on first use; null while the run-time part is not
    /// installed or the panel is being deleted. The context is made outside the panel's lock
    /// (it lays the panel out and lists itself); a context made by another thread meanwhile
    /// wins and the second one is destroyed.
    CPanel_Context* GetContext();
    /// The context if one exists.
    CPanel_Context* PeekContext() const;
    /// A context going away (its destructor) lets go of the panel.
    void DetachContext(const CPanel_Context* context);

    // --- viewers --------------------------------------------------------------------------------

    /// Hand a viewer (an editor view, a panel driver) to the page items of pages 0..n-1.
    void AttachViewer(void* viewer);
    void DetachViewer(void* viewer);
    void UpdateViewer(void* viewer, int32_t hint, CObject* object, intptr_t extra);

    // --- slots and pages (panel_page.cpp) -------------------------------------------------------

    int32_t GetItemCount() const { return m_arrItems.GetSize(); }
    /// The slot at n, created (and stored) when missing; its slot number becomes n. Null for a
    /// negative n.
    CPanel_Item* GetItem(int32_t n);
    /// The slot at n when it exists, without creating it.
    CPanel_Item* PeekItem(int32_t n) const { return m_arrItems.GetAt(n); }
    /// Stores the slot at an existing entry.
    void SetItem(int32_t n, CPanel_Item* slot);
    /// Puts the same slots in a new order (each gets its new slot number); false, nothing
    /// changed, when `order` is not a permutation of the slots.
    bool ReorderItems(const std::vector<CPanel_Item*>& order);
    /// Deletes the slots from n on, truncates (or grows with empty entries) to n, runs the layout
    /// pass without removal and, for n other than 0, marks the panel changed.
    void SetItemCount(int32_t n);
    int32_t GetPageCount() const { return m_nPages; }
    /// -1: the common page (created on first use); 0..n-1: the page; otherwise null.
    CPanel_Page* GetPage(int32_t n);
    CPanel_Page* PeekPage(int32_t n) const;
    /// Resizes every slot's keys and the pages to n; keys that jumped to a removed page jump
    /// nowhere (-1).
    void SetPageCount(int32_t n);
    /// Every empty page entry gets a new page; every page's index becomes its position.
    void EnsurePages();
    /// Exchanges pages a and b, the slots' keys of both pages and the page jumps to them.
    void SwapPages(int32_t a, int32_t b);
    /// The first page of that name (case ignored); -1 when none.
    int32_t FindPage(std::string_view name) const;
    /// The layout pass (under the panel's lock): sections, group boxes, the keys' pages and
    /// group items, linked views, the slots' inside flags; with `removeOutside` page items
    /// outside the panel area or smaller than 16 x 16 pixels are deleted.
    void UpdateLayout(bool removeOutside);
    /// Sections plus one (set by the layout pass).
    int32_t GetScopeCount() const { return m_nScopeCount; }
    bool HasLinkedViews() const { return m_bHasLinkedViews; }
    /// Section n's group box is entry n - 1.
    CComponentArray<CPanelPage_Item>& GetSections() { return m_arrSections; }
    /// Enters a section box (not twice, the first empty entry reused); its section number.
    int32_t AddSection(CPanelPage_Item* box);
    /// Empties the entry of a box leaving its page (the list keeps its length, so the later
    /// sections keep their numbers).
    void ForgetSection(const CPanelPage_Item* box);

    // --- placement (panel_types.cpp) ------------------------------------------------------------

    /// Size from the choice; type 3 places by a layout file, any other type by its type record.
    void ApplyPanelType(const SPanelTypeChoice& choice);
    /// Empties the layout name; places by positions or as a grid.
    void ApplyTypeRecord(const SPanelTypeRecord& record, int32_t columns, int32_t rows);
    /// Applies every layout of that name (case-sensitive) that has a geometry.
    void ApplyLayoutByName(std::string_view name);
    /// Places the slots by a layout-file geometry; false (nothing changed) when it needs more
    /// slots than a panel may have.
    bool ApplyLayout(const SPanelLayoutGeometry& geometry);

    // --- panel files, partners, software panel (panel_file.cpp) ---------------------------------

    /// "Panel %04d (%s).zqConsole".
    std::string GetExportFileName() const;
    /// Writes a detached copy of the panel as a panel file (replacing the file only once it is
    /// complete).
    std::error_code ExportToFile(const std::filesystem::path& path);
    /// The panel file's bytes for a detached copy.
    std::string BuildPanelFile();
    /// Reads a panel file into `root`: the panel, or null with `error` set; a failed read leaves
    /// the configuration as it was.
    static CPanel* ImportFromFile(const std::filesystem::path& path, CMatrix& root, std::string* error = nullptr);
    /// The same from bytes.
    static CPanel* ImportFromBytes(std::string_view bytes, CMatrix& root, std::string* error = nullptr);
    /// The distribution message of a detached copy (message kind 411).
    std::vector<uint8_t> BuildDistributionMessage();
    /// Reads a distribution message into `root` as ImportFromBytes reads a file: the panel
    /// (registered, not in the panel list), or null with `error` set and nothing changed.
    static CPanel* ReadDistributionMessage(std::string_view bytes, CMatrix& root, std::string* error = nullptr);
    /// Hands the distribution message to the partner-server links.
    void SendToPartners();
    /// With `onlyIfAuto` and no auto-open text: nothing (true); else StartSoftwarePanel.
    bool OpenSoftwarePanel(bool onlyIfAuto);
    /// Starts one window of the companion software panel for the panel when the companion runs
    /// and its path is set; whether a process was started.
    bool StartSoftwarePanel();
    /// The key handed to the software panel ("{GUID}"), made on first use, never stored.
    const std::string& GetSoftwarePanelKey();
    /// The key when one was made (a software panel was started for the panel), else empty.
    const std::string& PeekSoftwarePanelKey() const { return m_strKey; }

    // --- virtual operations ---------------------------------------------------------------------

    void Serialize(CArchive& ar) override;
    /// Empties the sections whatever the component (group boxes enter them again).
    void OnComponentRemoved(CComponent* component) override;
    /// "Panel".
    std::string GetTypeName() const override;
    /// The layout stamp, view hint 6, then the base.
    void SetModified(CMatrix_Component* changed) override;
    /// The name.
    std::string GetDisplayName() const override;
    /// "Panel"; "%03d/%02x<t><b>%s</b><br>" up to number 255, else "%04d<t><b>%s</b><br>".
    bool GetToolTip(std::string& title, std::string& body) const override;
    /// "Escape", "Goto°main" and "End Alarm Processing".
    bool GetCommandNames(CMatrix_Component* asking, std::string& names) const override;
    /// "goto°page,section", "escape", "End Alarm Processing" (case ignored); others nothing.
    void ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t extra) override;
    bool IsStorable() const override { return true; }
    /// For kind 1 ("Mimic Buttons"): a stored Mimic entry per Mimic key, in slot and page order.
    void CollectRelated(std::vector<CMatrix_Store*>& list, CMatrix_StorageTemplateEntry* entry,
                        CBoxing_Box* box) override;
    /// {1, "Mimic Buttons"}.
    bool GetValueStrings(std::vector<SValueString>& values) const override;
    /// Takes the panel and everything it owns out of the configuration (unregistered, pointers
    /// to them reset), then parks the panel for deferred deletion.
    void Delete() override;

private:
    friend class CPanel_Page;
    friend class CPanel_Item;

    void InitDefaults();
    /// A copy for writing out (panel files, partners): detached, with the panel's own number.
    std::unique_ptr<CPanel> MakeDetachedCopy();
    void CopyFromSource(CPanel& source);
    void SerializeStore(CxArchive& ar);
    void SerializeLoad(CxArchive& ar, uint8_t format);
    void LoadPictures(CxArchive& ar, uint8_t format);
    /// After the pages: the section boxes of the panel's pages enter its section list; a slot
    /// naming a box on none of them is refused.
    void EnterSlotBoxes(CxArchive& ar);
    void AfterSerialize();
    void DeleteContents();
    /// The commissioner's configuration (null without one).
    CMatrix* Root() const;
    /// Placement helpers (panel_types.cpp).
    void PlaceSpareSlots(const std::vector<CPanel_Item*>& spare, int32_t extentRight, int32_t extentBottom);
    void SetSizeFromExtent(int32_t right, int32_t bottom);

    CComponentArray<CPanel_Item> m_arrItems;  // owned
    mutable std::mutex m_csButtonUpdates;
    std::deque<CPanel_Button*> m_listButtonUpdates;
    std::vector<std::unique_ptr<CPanel_Join>> m_arrJoins;
    std::atomic<int32_t> m_nNumber{0};
    int32_t m_nId = 0;
    ColorValue m_colorFace = 0;
    ColorValue m_colorIcon = 0xFFFFFFFFu;
    bool m_bHasLinkedViews = false;
    bool m_bDetached = false;
    int32_t m_nIcon = 0;
    int32_t m_nEncoderOffset = 0;
    int32_t m_nEncoderLedOffset = 0;
    std::string m_strKey;
    std::string m_strName;
    std::string m_strText2;
    std::string m_strQuickStartGroup;
    std::string m_strLayoutName;
    int32_t m_nWidth = kDefaultWidth;
    int32_t m_nHeight = kDefaultHeight;
    int32_t m_nPages = 0;
    int32_t m_nScopeCount = 0;
    std::vector<CPanel_Page*> m_arrPages;
    CPanel_Page* m_pCommonPage = nullptr;
    bool m_bSwitchOnPress = false;
    bool m_bSoftPanelRendersLabels = false;
    bool m_bAllowSoftPanelKeys = false;
    int32_t m_nSelectionStyle = 0;
    CComponentPointerArray<CMatrix_Component> m_arrPictures{this, eeComponentPointer_Refer};
    CComponentPointer<CPanel_Pool> m_pPool{this, eeComponentPointer_Refer};
    CComponentArray<CPanelPage_Item> m_arrSections;
    CComponentPointer<CMatrix_Component> m_pSR1{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_pSR2{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_pSR3{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_pMimicEnable{this, eeComponentPointer_Watch};
    /// Records naming the registers of a detached copy written without component references;
    /// they live as long as the archive may number them.
    std::vector<std::unique_ptr<CMatrix_ComponentReference>> m_WrittenRecords;
    int32_t m_nPoolIndex = -1;
    uint32_t m_nDimAfter = 0;
    uint32_t m_nIdleAfter = 0;
    std::atomic<uint64_t> m_nLayoutStamp{1};
    std::atomic<uint64_t> m_nPageStamp{0};
    CPanel_Context* m_pContext = nullptr;  // guarded by the panel's lock
    std::string m_strAutoOpen;
    std::string m_strText3;
};

/// The configuration's panels in list order (the root keeps them as components).
std::vector<CPanel*> GetPanels(CMatrix& root);
/// The panel of the configuration that owns the number (the first in list order), or null.
CPanel* FindPanelOwningNumber(CMatrix& root, int32_t number);
/// The per-panel fix-up after a configuration was read: every panel gets an id.
void FixPanelsAfterLoad(CMatrix& root);
