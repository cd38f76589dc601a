/*
 * Holds a panel with its key slots, pages, common page, joins, pictures and script registers, and
 * stores, copies and removes them as one unit. Loading reads the parts in stream order, ties them
 * to the panel, then matches slots with group boxes and refreshes the layout. Copying fills a map
 * from old to new objects, which the group boxes need at the end. Other code notices changes
 * through two stamps and a locked queue of keys. The run-time context is made on demand. Delete
 * takes the parts out of the configuration; the destructor frees them.
 */
#include "panels/model/panel.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <unordered_set>

#include "core/commissioner.h"
#include "core/cx_archive.h"
#include "core/cx_time.h"
#include "core/html_escape.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/utility.h"
#include "model/component_command.h"
#include "model/gpi_seam.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_classes.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_pool.h"
#include "panels/model/panel_runtime_seam.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_SERIAL(CPanel_Join, CObject, 1)
// The old name "CConsole" creates a CPanel (core/cx_archive.cpp registers the old names).
MV_IMPLEMENT_SERIAL(CPanel, CMatrix_Component, 1)

namespace panel_detail {

/// View hint: a panel changed.
constexpr int32_t kHintPanelChanged = 6;

struct SModelSize
{
    const char* model;
    int32_t width;
    int32_t height;
};

constexpr SModelSize kModelSizes[] = {
    {"ZTV-1534", 984, 88}, {"QW-1517", 984, 88}, {"QW-1548H", 176, 984}, {"QW-1596", 576, 608}, {"QW-1521E", 528, 176},
};

/// The model of CPanel::CreateNew.
constexpr char kNewPanelModel[] = "QW-1548";

/// "Mimic Buttons": the storage kind of a panel.
constexpr int32_t kStoreKindMimic = 1;

/// Stores `picture` into `pointer` through the configuration's picture pool (as given without
/// a configuration or pool).
void InternPicture(CMatrix* root, CComponentPointer<CMatrix_Component>& pointer, CMatrix_Component* picture)
{
    // The hook may be unset, and a null picture also takes the plain assignment, so clearing a
    // picture does not involve the pool.
    const CmSignalServices services = GetSignalServices();
    if (root && picture && services.internButtonBitmap)
        services.internButtonBitmap(root, pointer, picture, false, true);
    else
        pointer = picture;
}

/// Trimmed, runs of blanks reduced to one.
std::string CleanName(std::string_view text) { return CollapseBlanks(text); }

/// Takes a component owned by a panel out of its configuration: it leaves the serial-number
/// map and every pointer aimed at it is reset. It stays owned (and keeps its own pointers)
/// until the panel is destroyed.
void TakeOutOfConfiguration(CMatrix_Component* component)
{
    // Callers pass array entries unchecked, and those can be null.
    if (!component)
        return;
    if (CCommissioner* commissioner = component->GetCommissioner())
        commissioner->Unregister(component);
    // Runs without a commissioner too, since pointers can aim at a component that is not
    // registered.
    component->DetachReferrers();
}

/// What a script register or "Mimic Enable" is stored as. These are written as objects, so a
/// part of a panel (slot, key, page, page item) would be written before the panel that owns it
/// and the file could not be read back (an object is owned only once it is read whole); and a
/// panel file would carry another whole panel. Such a register is stored empty, with a trace
/// line.
CMatrix_Component* StorableRegister(const CPanel& panel, CMatrix_Component* component)
{
    // Another panel counts as a part only when this panel is detached, which is the panel file
    // case. A panel inside the configuration may keep a register that names another panel.
    const bool panelPart = DynamicDowncast<CPanel_Item>(component) || DynamicDowncast<CPanel_Button>(component) ||
                           DynamicDowncast<CPanel_Page>(component) || DynamicDowncast<CPanelPage_Item>(component) ||
                           (panel.IsDetached() && DynamicDowncast<CPanel>(component));
    if (!panelPart)
        return component;
    TraceAlert("*** Panel %s: register %s is part of a panel and is not stored\v",
               CMatrix_Component::Describe(&panel).c_str(), CMatrix_Component::Describe(component).c_str());
    return nullptr;
}

/// A register as the copy takes it: a reference record (read from a distribution message) as
/// the component of `root` it names, when `root` is the configuration it came from.
CMatrix_Component* ResolvedRegister(CMatrix* root, CMatrix_Component* component)
{
    // A component that is no record is returned unchanged. A record from a different
    // configuration, or one without a root to search, gives null, because its serial number would
    // mean nothing here.
    auto* record = DynamicDowncast<CMatrix_ComponentReference>(component);
    if (!record)
        return component;
    return root && record->GetConfigurationId() == root->GetConfigurationId() ? root->LookupComponent(record->GetRsn())
                                                                              : nullptr;
}

}  // namespace panel_detail

// ---------------------------------------------------------------------------------------------
// CPanel_Join

void CPanel_Join::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
    {
        ar << uint8_t{0} << m_nKeys << m_nReserved;
        return;
    }
    // The format byte selects nothing, but it has to be consumed so that the two numbers are read
    // from their right place.
    uint8_t format = 0;
    ar >> format >> m_nKeys >> m_nReserved;
}

// ---------------------------------------------------------------------------------------------
// Construction

CPanel::CPanel() { InitDefaults(); }

// The number is taken after the base constructor has received the commissioner, because the search
// for a free one goes through the root. The model name must match a table entry exactly; otherwise
// the size keeps its initial value.
CPanel::CPanel(CCommissioner* commissioner, std::string_view modelName) : CMatrix_Component(commissioner)
{
    InitDefaults();
    AssignNextNumber();
    for (const panel_detail::SModelSize& size : panel_detail::kModelSizes)
        if (modelName == size.model)
        {
            m_nWidth = size.width;
            m_nHeight = size.height;
        }
}

// The copy gets a free number of its own. CopyFromSource leaves the number and the id of the
// source out.
CPanel::CPanel(CCommissioner* commissioner, CPanel& source) : CMatrix_Component(commissioner)
{
    InitDefaults();
    AssignNextNumber();
    CopyFromSource(source);
}

CPanel* CPanel::CreateNew(CCommissioner* commissioner) { return new CPanel(commissioner, panel_detail::kNewPanelModel); }

void CPanel::InitDefaults()
{
    m_colorFace = 0;
    m_colorIcon = 0xFFFFFFFFu;
    // The array has its full size from the start, because SetPicture ignores an index beyond the
    // current size.
    m_arrPictures.SetSize(kPictureCount);
}

CPanel::~CPanel() { DeleteContents(); }

void CPanel::DeleteContents()
{
    // The context goes first, while the slots, keys and pages it was made for still exist.
    if (CPanel_Context* context = PeekContext())
    {
        const SPanelContextServices services = GetPanelContextServices();
        if (services.destroy)
            services.destroy(context);
        // Compares the address alone, so it does no harm if the destroy hook has already detached
        // the context. It also clears the pointer when no hook is set.
        DetachContext(context);
    }
    m_arrSections.RemoveAll();
    // Slots first: they leave the group boxes of the pages.
    m_arrItems.DeleteAll();
    for (CPanel_Page* page : m_arrPages)
        delete page;
    m_arrPages.clear();
    m_nPages = 0;
    // The common page is held apart from m_arrPages, so the loop above has not deleted it.
    delete m_pCommonPage;
    m_pCommonPage = nullptr;
    {
        // The queue holds bare pointers to keys that went with their slots, so it is emptied under
        // the same lock that its readers take.
        std::lock_guard lock(m_csButtonUpdates);
        m_listButtonUpdates.clear();
    }
    m_arrJoins.clear();
    // Unresolved records read into the registers belong to the panel alone.
    for (CComponentPointer<CMatrix_Component>* held : {&m_pSR1, &m_pSR2, &m_pSR3, &m_pMimicEnable})
        if (auto* record = DynamicDowncast<CMatrix_ComponentReference>(held->GetTarget()))
        {
            // The pointer is released before the record is deleted, so that the register does not
            // aim at a freed object in between.
            held->Reset();
            delete record;
        }
}

CMatrix* CPanel::Root() const { return GetMatrix(); }

void CPanel::CopyFromSource(CPanel& source)
{
    // Collects which new object stands for which old one. Pages and items enter it first, then
    // slots; the group box layouts at the end look both up.
    SPanelCopyMap map;
    if (source.m_pCommonPage)
    {
        GetPage(-1)->CopyFrom(*source.m_pCommonPage, &map);
        map.pages[source.m_pCommonPage] = m_pCommonPage;
    }
    m_colorFace = source.m_colorFace;
    m_colorIcon = source.m_colorIcon;
    // Goes through SetPicture, so that the pictures are shared through the pool of the copy's own
    // configuration.
    for (int i = 0; i < kPictureCount; ++i)
        SetPicture(i, source.GetPicture(i));
    m_strName = source.m_strName;
    m_strText2 = source.m_strText2;
    m_nWidth = source.m_nWidth;
    m_nHeight = source.m_nHeight;
    m_strQuickStartGroup = source.m_strQuickStartGroup;
    m_strLayoutName = source.m_strLayoutName;
    m_nDimAfter = source.m_nDimAfter;
    m_nIdleAfter = source.m_nIdleAfter;
    m_bSwitchOnPress = source.m_bSwitchOnPress;
    m_bSoftPanelRendersLabels = source.m_bSoftPanelRendersLabels;
    m_bAllowSoftPanelKeys = source.m_bAllowSoftPanelKeys;
    m_nSelectionStyle = source.m_nSelectionStyle;
    m_nEncoderOffset = source.m_nEncoderOffset;
    m_nEncoderLedOffset = source.m_nEncoderLedOffset;
    // A source read from a message may hold reference records instead of components; they are
    // resolved against the copy's root or dropped.
    m_pSR1 = panel_detail::ResolvedRegister(Root(), source.m_pSR1.Get());
    m_pSR2 = panel_detail::ResolvedRegister(Root(), source.m_pSR2.Get());
    m_pSR3 = panel_detail::ResolvedRegister(Root(), source.m_pSR3.Get());

    // Pages and slots must exist before the loops below, which fill the copy's own objects by
    // index.
    SetPageCount(source.m_nPages);
    SetItemCount(source.GetItemCount());
    for (int32_t p = 0; p < m_nPages; ++p)
    {
        CPanel_Page* page = GetPage(p);
        CPanel_Page* from = source.GetPage(p);
        page->CopyFrom(*from, &map);
        map.pages[from] = page;
    }
    for (int32_t n = 0; n < source.GetItemCount(); ++n)
    {
        CPanel_Item* from = source.GetItem(n);
        CPanel_Item* slot = GetItem(n);  // the copy's own, new slot
        slot->SetFlag216(from->GetFlag216());
        slot->SetInherit(from->IsInherit());
        slot->SetRect(from->GetRect());
        map.slots[from] = slot;
        // Pages on which the source slot has no key stay without one in the copy. A new key is
        // placed in its slot before it takes over the settings.
        for (int32_t p = 0; p < m_nPages; ++p)
            if (CPanel_Button* fromKey = from->GetKey(p, false))
            {
                auto* key = new CPanel_Button(slot);
                slot->SetKey(p, key);
                key->CopyFrom(*fromKey);
            }
    }
    if (source.m_pCommonPage && m_pCommonPage)
        for (CPanelPage_Item* item : source.m_pCommonPage->GetItems())
        {
            // The lookup comes before the null test, which is harmless: a null item is merely
            // searched for and then skipped. An item that was not copied has no entry and is
            // skipped too.
            const auto copy = map.items.find(item);
            if (!item || !item->IsGroupBox() || copy == map.items.end())
                continue;
            auto* box = static_cast<CPanelPage_Item*>(copy->second);
            if (box->IsGroupBox())
                box->CopyLayoutsFrom(*item, map);
        }
    // Own number plus one addresses the first join. With source number 7, GetJoinKeys(8) reads
    // index 8 - 7 - 1 = 0. The copy gets one join with these keys.
    if (source.HasJoins())
        SetJoin(source.GetJoinKeys(source.GetPanelNumber() + 1));
    UpdateLayout(false);
    // Set after the layout update, so that counts raised during copying do not remain. A viewer
    // that starts with 0 sees a changed layout, since 1 differs from 0, but no changed page.
    m_nLayoutStamp.store(1);
    m_nPageStamp.store(0);
    m_nPoolIndex = -1;
}

// ---------------------------------------------------------------------------------------------
// Numbers, ids, joins

void CPanel::SetPanelNumber(int32_t number)
{
    // The number is published before the id is looked after; a panel that already has an id keeps
    // it when its number changes.
    m_nNumber.store(number, std::memory_order_release);
    EnsurePanelId();
}

void CPanel::AssignNextNumber() { m_nNumber.store(NextFreePanelNumber(Root()), std::memory_order_release); }

int32_t CPanel::NextFreePanelNumber(CMatrix* root)
{
    // Goes one past the highest number in use and does not fill gaps. With panel 1 and panel 4,
    // the latter with one join and so reaching to 5, the result is 6. Without a root or panels it
    // is 1.
    int32_t candidate = 1;
    if (!root)
        return candidate;
    for (CPanel* panel : GetPanels(*root))
    {
        const int32_t last = panel->GetLastPanelNumber();
        if (last >= candidate)
            candidate = last + 1;
    }
    return candidate;
}

void CPanel::EnsurePanelId()
{
    // Zero means that no id has been given. Without a root it stays zero, and a later call can
    // still assign one.
    if (m_nId != 0)
        return;
    if (CMatrix* root = Root())
        m_nId = root->NextPanelId();
}

// Each join takes one number directly after the panel's own: panel 4 with two joins owns 4, 5 and
// 6.
int32_t CPanel::GetLastPanelNumber() const { return GetPanelNumber() + GetJoinCount(); }

bool CPanel::OwnsPanelNumber(int32_t number) const
{
    return number >= GetPanelNumber() && number <= GetLastPanelNumber();
}

void CPanel::SetJoin(int32_t keys)
{
    // Replaces whatever joins there were, so the panel ends up with exactly one and owns two
    // numbers.
    ClearJoins();
    m_arrJoins.push_back(std::make_unique<CPanel_Join>(keys));
}

void CPanel::ClearJoins() { m_arrJoins.clear(); }

int32_t CPanel::GetJoinKeys(int32_t number) const
{
    const int32_t own = GetPanelNumber();
    // The panel's own number is not a join and gives 0, as does a number past the last. For panel
    // 4, number 5 is the first join, at index 0.
    if (number <= own || number > GetLastPanelNumber())
        return 0;
    return m_arrJoins[static_cast<size_t>(number - own - 1)]->m_nKeys;
}

// ---------------------------------------------------------------------------------------------
// Settings

void CPanel::SetQuickStartGroup(std::string_view group)
{
    // The limit counts code points, not bytes, so a multi-byte character is not split at the cut.
    m_strQuickStartGroup = std::string(platform::CutToCodePoints(group, kQuickStartGroupLength));
}

void CPanel::SetSize(int32_t width, int32_t height)
{
    m_nWidth = width;
    m_nHeight = height;
}

void CPanel::SetEncoderOffsets(int32_t offset, int32_t ledOffset)
{
    // Values outside 0 to 999 are moved to the nearer bound: -5 becomes 0 and 1200 becomes 999.
    m_nEncoderOffset = std::clamp(offset, 0, 999);
    m_nEncoderLedOffset = std::clamp(ledOffset, 0, 999);
}

CMatrix_Component* CPanel::GetScriptRegister(int index) const
{
    // The index runs from 0 to 2, while the members count from 1. Another index reads as null here
    // and is ignored by the setter.
    switch (index)
    {
    case 0: return m_pSR1.Get();
    case 1: return m_pSR2.Get();
    case 2: return m_pSR3.Get();
    default: return nullptr;
    }
}

void CPanel::SetScriptRegister(int index, CMatrix_Component* component)
{
    switch (index)
    {
    case 0: m_pSR1 = component; break;
    case 1: m_pSR2 = component; break;
    case 2: m_pSR3 = component; break;
    default: break;
    }
}

bool CPanel::IsMimicEnabled() const
{
    // No component means enabled. A component that offers no GPI interface means disabled, and
    // otherwise the GPI's state decides.
    CMatrix_Component* enable = m_pMimicEnable.Get();
    if (!enable)
        return true;
    const IGpi* gpi = AsGpi(enable);
    return gpi && gpi->GetState();
}

CPanel_Pool* CPanel::GetPool() const { return m_pPool.Get(); }

void CPanel::SetPool(CPanel_Pool* pool)
{
    CPanel_Pool* old = m_pPool.Get();
    // Setting the same pool again must not remove and add the panel, which could change its index
    // in the pool.
    if (old == pool)
        return;
    if (old)
        old->RemovePanel(this);
    // The pointer is set before AddPanel, so the panel already names its new pool when the pool
    // takes it in. Index -1 stands for no pool.
    m_pPool = pool;
    m_nPoolIndex = pool ? pool->AddPanel(this) : -1;
}

CMatrix_Component* CPanel::GetPicture(int index) const { return m_arrPictures.GetAt(index); }

void CPanel::SetPicture(int index, CMatrix_Component* picture)
{
    if (index < 0 || index >= m_arrPictures.GetSize())
        return;
    // ElementAt hands over the stored pointer itself, so that the pool can set it in place.
    panel_detail::InternPicture(Root(), m_arrPictures.ElementAt(index), picture);
}

// ---------------------------------------------------------------------------------------------
// Stamps and the key-update queue

bool CPanel::HasLayoutChanged(uint64_t& lastSeen)
{
    // Storing the new stamp and comparing the old one is a single exchange: of two threads that
    // share lastSeen and read the same stamp, one gets true. With stamp 5 and lastSeen 3 the first
    // call returns true, the next false. Several changes between two calls are reported as one.
    const uint64_t stamp = m_nLayoutStamp.load(std::memory_order_acquire);
    return std::atomic_ref<uint64_t>(lastSeen).exchange(stamp) != stamp;
}

bool CPanel::HasPageChanged(uint64_t& lastSeen)
{
    const uint64_t stamp = m_nPageStamp.load(std::memory_order_acquire);
    return std::atomic_ref<uint64_t>(lastSeen).exchange(stamp) != stamp;
}

// Raises the stamp that HasPageChanged compares; the layout stamp is left alone.
void CPanel::BumpDisplayRevision() { m_nPageStamp.fetch_add(1, std::memory_order_acq_rel); }

void CPanel::QueueButtonUpdate(CPanel_Button* key)
{
    // Null must stay out of the queue, because NextButtonUpdate returns null to say that it is
    // empty.
    if (!key)
        return;
    std::lock_guard lock(m_csButtonUpdates);
    // A key may be queued more than once and is then handed out as often. The queue does not own
    // it, so DropButtonUpdates has to run before a queued key is freed.
    m_listButtonUpdates.push_back(key);
}

CPanel_Button* CPanel::NextButtonUpdate()
{
    std::lock_guard lock(m_csButtonUpdates);
    if (m_listButtonUpdates.empty())
        return nullptr;
    CPanel_Button* key = m_listButtonUpdates.front();
    m_listButtonUpdates.pop_front();
    return key;
}

void CPanel::DropButtonUpdates(const CPanel_Button* key)
{
    std::lock_guard lock(m_csButtonUpdates);
    // Removes each occurrence of the key, since it may have been queued repeatedly.
    std::erase(m_listButtonUpdates, key);
}

// ---------------------------------------------------------------------------------------------
// Run-time context and viewers

CPanel_Context* CPanel::GetContext()
{
    if (CPanel_Context* context = PeekContext())
        return context;
    const SPanelContextServices services = GetPanelContextServices();
    if (!services.create || !IsLive())
        return nullptr;
    // The context is made without holding the lock, so two threads may both get this far. The
    // first to take the write lock stores its context; the other destroys its own and returns the
    // stored one.
    CPanel_Context* made = services.create(this);
    CPanel_Context* loser = nullptr;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        if (!m_pContext)
            m_pContext = made;
        else
            loser = made;
    }
    if (loser && services.destroy)
        services.destroy(loser);
    return PeekContext();
}

void CPanel::DetachContext(const CPanel_Context* context)
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    // The comparison keeps a late call for an earlier context from clearing one that has been
    // stored since.
    if (m_pContext == context)
        m_pContext = nullptr;
}

CPanel_Context* CPanel::PeekContext() const
{
    // The lock covers reading the pointer, not the use of the context after the return.
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return m_pContext;
}

void CPanel::AttachViewer(void* viewer)
{
    // Entries can be null, and the common page is not part of this array, so the three viewer
    // calls do not reach it.
    for (CPanel_Page* page : m_arrPages)
        if (page)
            page->AttachViewer(viewer);
}

void CPanel::DetachViewer(void* viewer)
{
    for (CPanel_Page* page : m_arrPages)
        if (page)
            page->DetachViewer(viewer);
}

void CPanel::UpdateViewer(void* viewer, int32_t hint, CObject* object, intptr_t extra)
{
    for (CPanel_Page* page : m_arrPages)
        if (page)
            page->UpdateViewer(viewer, hint, object, extra);
}

// ---------------------------------------------------------------------------------------------
// Stored form

void CPanel::Serialize(CArchive& archive)
{
    // The base part comes first in the stream, ahead of the panel's format byte.
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Panel");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kFormat;
        SerializeStore(ar);
    }
    else
    {
        uint8_t format = 0;
        ar >> format;
        // Checked before a single field is read, because the layout of a newer format is unknown
        // here.
        if (format > kFormat)
            RefuseNewerFormat(ar, "Panel", format, kFormat);
        SerializeLoad(ar, format);
    }
    // Runs after storing as well as after loading.
    AfterSerialize();
}

void CPanel::SerializeStore(CxArchive& ar)
{
    // The order of the fields has to match SerializeLoad at the current format. A new field needs
    // a higher kFormat and a read that depends on it, or older files would be read out of step.
    ar << GetPanelNumber() << m_nId;
    ar << m_strName << m_strText2 << m_strQuickStartGroup << m_strLayoutName;
    ar << static_cast<uint8_t>(m_bDetached);
    ar << m_nWidth << m_nHeight << m_nPages;
    ar << m_colorFace << m_colorIcon << m_nDimAfter << m_nIdleAfter << m_nIcon;
    ar << m_nEncoderOffset << m_nEncoderLedOffset;
    ar << static_cast<uint8_t>(m_bSwitchOnPress) << static_cast<uint8_t>(m_bSoftPanelRendersLabels)
       << static_cast<uint8_t>(m_bAllowSoftPanelKeys);
    ar << m_nSelectionStyle;
    // The records made for registers are kept in a member, so they outlive the WriteObject calls
    // and stay until the next store begins.
    m_WrittenRecords.clear();
    for (CComponentPointer<CMatrix_Component>* held : {&m_pSR1, &m_pSR2, &m_pSR3, &m_pMimicEnable})
    {
        CMatrix_Component* component = panel_detail::StorableRegister(*this, held->Get());
        // Without component references a component would be written whole: a detached copy
        // names it by a record, as its keys do.
        if (component && m_bDetached && !ar.IsComponentMode() && !DynamicDowncast<CMatrix_ComponentReference>(component))
        {
            m_WrittenRecords.push_back(std::make_unique<CMatrix_ComponentReference>(component));
            component = m_WrittenRecords.back().get();
        }
        ar.WriteObject(component);
    }
    // Slots are written ahead of the pages, so a group box named by a slot can bring its page into
    // the stream at that point. EnterSlotBoxes sorts this out on loading.
    ar.WriteCount(static_cast<uint64_t>(m_arrItems.GetSize()));
    for (CPanel_Item* slot : m_arrItems)
        ar.WriteObject(slot);
    ar.WriteCount(m_arrPages.size());
    for (CPanel_Page* page : m_arrPages)
        ar.WriteObject(page);
    ar.WriteCount(m_arrJoins.size());
    for (const auto& join : m_arrJoins)
        ar.WriteObject(join.get());
    ar.WriteObject(m_pCommonPage);
    ar << m_strAutoOpen << m_strText3;
    ar.WriteCount(static_cast<uint64_t>(m_arrPictures.GetSize()));
    for (int i = 0; i < m_arrPictures.GetSize(); ++i)
        ar.WriteObject(m_arrPictures.GetAt(i));
    ar.SerializePointer(m_pPool);
}

namespace panel_detail {

/// A count of a panel's children, bounded by the bytes present (`bytesEach`) and a cap.
int32_t ReadBoundedCount(CxArchive& ar, uint64_t bytesEach, int32_t cap, const char* what)
{
    // The count is compared with the cap while still 64 bits wide; narrowing first could turn a
    // huge count into a small or negative one.
    const uint64_t count = ar.ReadCount(bytesEach);
    if (count > static_cast<uint64_t>(cap))
        ar.ThrowArchive(CArchiveException::badIndex,
                        std::string("panel ") + what + " count " + std::to_string(count) + " over " +
                            std::to_string(cap));
    return static_cast<int32_t>(count);
}

template <class T>
T* ReadOwned(CxArchive& ar)
{
    // The cast relies on the class passed to the read. The result can be null, and callers test
    // for it.
    return static_cast<T*>(ar.ReadOwnedObject(T::GetThisClass()));
}

CMatrix_Component* ReadComponent(CxArchive& ar, const CRuntimeClass* cls)
{
    return static_cast<CMatrix_Component*>(ar.ReadObject(cls));
}

}  // namespace panel_detail

void CPanel::SerializeLoad(CxArchive& ar, uint8_t format)
{
    using panel_detail::ReadBoundedCount;
    // Formats before 8 begin with a number that is no longer used but must be read past.
    if (format < 8)
    {
        int32_t discarded = 0;
        ar >> discarded;
    }
    int32_t number = 0;
    ar >> number;
    m_nNumber.store(number, std::memory_order_release);
    if (format >= 28)
        ar >> m_nId;
    ar >> m_strName >> m_strText2;
    if (format >= 27)
        ar >> m_strQuickStartGroup;
    if (format >= 31)
        ar >> m_strLayoutName;
    uint8_t detached = 0;
    ar >> detached;
    m_bDetached = detached != 0;
    int32_t pages = 0;
    ar >> m_nWidth >> m_nHeight >> pages;
    // Refused here, because the count later decides how many pages are created and how far the
    // loops run.
    if (pages < 0 || pages > kMaxPages)
        ar.ThrowArchive(CArchiveException::badIndex, "panel page count " + std::to_string(pages));
    m_nPages = pages;
    if (format >= 10)
    {
        ar >> m_colorFace >> m_colorIcon;
        // Formats 10 to 19 lose the stored top byte here; the step for formats before 24 near the
        // end then sets it to FF.
        if (format < 20)
            m_colorIcon &= 0x00FFFFFFu;
    }
    else
    {
        m_colorFace = 0;
        m_colorIcon = 0xFFFFFFFFu;
    }
    if (format >= 16)
        ar >> m_nDimAfter >> m_nIdleAfter;
    if (format >= 21)
        ar >> m_nIcon;
    if (format >= 29)
        ar >> m_nEncoderOffset;
    if (format >= 33)
        ar >> m_nEncoderLedOffset;
    else
        m_nEncoderLedOffset = m_nEncoderOffset;
    if (format >= 23)
        ar >> m_bSwitchOnPress;
    if (format >= 25)
        ar >> m_bSoftPanelRendersLabels;
    if (format >= 32)
        ar >> m_bAllowSoftPanelKeys;
    else
        m_bAllowSoftPanelKeys = true;
    if (format >= 26)
        ar >> m_nSelectionStyle;
    if (format >= 30)
    {
        // Read in the order in which they were written. What arrives may be a reference record
        // instead of the component itself.
        m_pSR1 = panel_detail::ReadComponent(ar, CMatrix_Component::GetThisClass());
        m_pSR2 = panel_detail::ReadComponent(ar, CMatrix_Component::GetThisClass());
        m_pSR3 = panel_detail::ReadComponent(ar, CMatrix_Component::GetThisClass());
    }
    if (format >= 35)
        m_pMimicEnable = panel_detail::ReadComponent(
            ar, NamedClassOr(EPanelNamedClass::Gpi, CMatrix_Component::GetThisClass()));

    const int32_t slots = ReadBoundedCount(ar, 2, kMaxSlots, "slot");
    m_arrItems.SetSize(slots);
    for (int32_t i = 0; i < slots; ++i)
    {
        CPanel_Item* slot = panel_detail::ReadOwned<CPanel_Item>(ar);
        // Stored in the array before the next one is read, so that the panel already owns it if a
        // later read throws. The panel and the slot number are set here, the latter from the
        // position in the stream.
        m_arrItems.SetAt(i, slot);
        if (slot)
        {
            slot->SetPanel(this);
            slot->SetSlotNumber(i);
        }
    }
    if (format < 9)
    {
        // Formats before 9 stored page names without pages. All names are read, to keep the stream
        // in step, and then applied as far as pages exist: with 4 pages and 6 names, the last two
        // are dropped.
        const int32_t names = ReadBoundedCount(ar, 1, kMaxPages, "page name");
        std::vector<std::string> pageNames;
        for (int32_t i = 0; i < names; ++i)
            pageNames.push_back(ar.ReadString());
        SetPageCount(m_nPages);
        for (int32_t i = 0; i < m_nPages && i < names; ++i)
            m_arrPages[static_cast<size_t>(i)]->SetName(pageNames[static_cast<size_t>(i)]);
    }
    else
    {
        const int32_t count = ReadBoundedCount(ar, 2, kMaxPages, "page");
        for (int32_t i = 0; i < count; ++i)
        {
            CPanel_Page* page = panel_detail::ReadOwned<CPanel_Page>(ar);
            // A null page keeps its place, so that the following pages stay at their index.
            m_arrPages.push_back(page);
            if (page)
                page->SetPanel(this);
        }
    }
    if (format >= 34)
    {
        const int32_t joins = ReadBoundedCount(ar, 2, kMaxJoins, "join");
        for (int32_t i = 0; i < joins; ++i)
            if (auto* join = static_cast<CPanel_Join*>(ar.ReadOwnedObject(CPanel_Join::GetThisClass())))
                m_arrJoins.emplace_back(join);
    }
    if (format >= 11)
    {
        m_pCommonPage = panel_detail::ReadOwned<CPanel_Page>(ar);
        if (m_pCommonPage)
        {
            m_pCommonPage->SetPanel(this);
            m_pCommonPage->SetIndex(0);
        }
    }
    // Has to wait until the pages and the common page are read, as it gathers the boxes of both.
    EnterSlotBoxes(ar);
    if (format >= 14)
        ar >> m_strAutoOpen;
    if (format >= 22)
        ar >> m_strText3;
    LoadPictures(ar, format);
    if (format == 18)
    {
        // The section boxes of that format: references to group boxes of the pages, dropped.
        const int32_t sections = ReadBoundedCount(ar, 2, CPanel_Page::kMaxItems, "section");
        const CRuntimeClass* box = NamedClassOr(EPanelNamedClass::GroupBox, CPanelPage_Item::GetThisClass());
        // The references must be consumed, because the pool pointer follows them in this format.
        for (int32_t i = 0; i < sections; ++i)
            ar.ReadBackReference(box);
    }
    if (format >= 17)
        ar.SerializePointer(m_pPool);
    if (format < 24)
    {
        // Before format 24 the top byte did not count as opacity: the icon becomes fully opaque
        // and the face gets 0. An icon stored as 12ABCDEF in format 15 first becomes 00ABCDEF and
        // here FFABCDEF.
        m_colorIcon |= 0xFF000000u;
        m_colorFace &= 0x00FFFFFFu;
    }
    m_arrPictures.SetSize(kPictureCount);
    // The stored id belongs to the configuration the panel was taken from. With 0, EnsurePanelId
    // gives it a new one.
    if (m_bDetached)
        m_nId = 0;
}

void CPanel::LoadPictures(CxArchive& ar, uint8_t format)
{
    std::vector<CMatrix_Component*> pictures;
    const CRuntimeClass* any = NamedClassOr(EPanelNamedClass::ButtonBitmap, CMatrix_Component::GetThisClass());
    // From format 12 on the pictures are counted, but detached panels of formats 13 and 14 carry
    // none. Before format 12 there is a fixed run of 32, again without detached panels. In the
    // remaining cases nothing may be read, or the stream would get out of step.
    if (format >= 12 && !(format >= 13 && format <= 14 && m_bDetached))
    {
        const int32_t count = panel_detail::ReadBoundedCount(ar, 2, kPictureCount, "picture");
        for (int32_t i = 0; i < count; ++i)
            pictures.push_back(panel_detail::ReadComponent(ar, any));
    }
    else if (format < 12 && !m_bDetached)
    {
        constexpr int kOldPictureCount = 32;
        const CRuntimeClass* old = NamedClassOr(EPanelNamedClass::LcdButtonBitmap36x24, any);
        for (int i = 0; i < kOldPictureCount; ++i)
            pictures.push_back(panel_detail::ReadComponent(ar, old));
    }
    // Shared through the configuration's picture pool only when a configuration is read: an
    // import changes the pool once its panel is copied in.
    m_arrPictures.SetSize(kPictureCount);
    for (size_t k = 0; k < pictures.size(); ++k)
        if (ar.GetDocument())
            SetPicture(static_cast<int>(k), pictures[k]);
        else
            m_arrPictures.SetAt(static_cast<int>(k), pictures[k]);
}

void CPanel::EnterSlotBoxes(CxArchive& ar)
{
    // The section list is rebuilt from this panel's own pages: a page read inside a slot enters
    // its boxes while it still names the panel, even when the panel then does not take it.
    m_arrSections.RemoveAll();
    // Addresses of the group boxes found on the panel's own pages. Index -1 stands for the common
    // page, so one loop covers both kinds.
    std::unordered_set<const CPanelPage_Item*> own;
    for (int32_t p = -1; p < static_cast<int32_t>(m_arrPages.size()); ++p)
        if (CPanel_Page* page = p < 0 ? m_pCommonPage : m_arrPages[static_cast<size_t>(p)])
            for (CPanelPage_Item* item : page->GetItems())
                if (item && item->IsGroupBox())
                {
                    own.insert(item);
                    item->SetPage(page);  // a section box read inside a slot enters its section now
                }
    // A slot naming a box that none of the panel's pages holds: the box and its page belong to
    // nobody (a damaged stream). Refused, so that the failed load frees them.
    for (int32_t n = 0; n < m_arrItems.GetSize(); ++n)
        if (const CPanel_Item* slot = m_arrItems.GetAt(n))
            if (slot->GetGroup() && !own.count(slot->GetGroup()))
                ar.ThrowArchive(CArchiveException::badIndex,
                                "key slot " + std::to_string(n) + " names a group box on no page of its panel");
}

void CPanel::AfterSerialize()
{
    // The pages are completed first, so that the layout update finds them in place.
    EnsurePages();
    UpdateLayout(true);
}

// ---------------------------------------------------------------------------------------------
// Virtual operations

void CPanel::OnComponentRemoved(CComponent* component)
{
    (void)component;
    // Drops the whole list whichever component was removed. The list does not own its boxes, so
    // nothing is freed.
    m_arrSections.RemoveAll();
}

std::string CPanel::GetTypeName() const { return "Panel"; }

void CPanel::SetModified(CMatrix_Component* changed)
{
    // The stamp is raised before the views are told, so a view that asks HasLayoutChanged during
    // its update already sees the change.
    m_nLayoutStamp.fetch_add(1, std::memory_order_acq_rel);
    UpdateAllViews(nullptr, panel_detail::kHintPanelChanged, this);
    CMatrix_Component::SetModified(changed);
}

std::string CPanel::GetDisplayName() const { return m_strName; }

bool CPanel::GetToolTip(std::string& title, std::string& body) const
{
    title = "Panel";
    const int32_t number = GetPanelNumber();
    char text[64];
    // Numbers up to 255 are shown in decimal and hexadecimal, larger ones in decimal alone: 7
    // gives "007/07", 255 gives "255/ff" and 256 gives "0256".
    if (number <= 255)
        std::snprintf(text, sizeof text, "%03d/%02x", number, static_cast<unsigned>(number));
    else
        std::snprintf(text, sizeof text, "%04d", number);
    // The name is escaped because the body is markup; a "<" in it would otherwise be taken for a
    // tag.
    body = std::string(text) + "<t><b>" + HtmlEscape(m_strName) + "</b><br>";
    return true;
}

bool CPanel::GetCommandNames(CMatrix_Component* asking, std::string& names) const
{
    (void)asking;
    // One command per line; the text after the marker is a sample argument. ExecuteCommand
    // compares with these same words, so both must change together.
    names = std::string("Escape\nGoto") + std::string(kArgumentMarker) + "main\nEnd Alarm Processing";
    return true;
}

void CPanel::ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t extra)
{
    (void)extra;
    const SPanelContextServices services = GetPanelContextServices();
    const size_t marker = command.find(kArgumentMarker);
    // A marker at the very start does not count as a command with an argument. The text then goes
    // on to the comparisons below and matches none of them.
    if (marker != std::string::npos && marker > 0)
    {
        if (!EqualsNoCase(std::string_view(command).substr(0, marker), "goto"))
            return;
        const std::string argument = command.substr(marker + kArgumentMarker.size());
        const size_t comma = argument.find(',');
        // With the argument "main, left, x" the page is "main" and the section "left"; what
        // follows the second comma is ignored. Without a comma the whole argument is the page and
        // the section becomes "~".
        std::string page = panel_detail::CleanName(argument.substr(0, comma));
        std::string section;
        if (comma != std::string::npos)
        {
            const std::string rest = argument.substr(comma + 1);
            section = panel_detail::CleanName(rest.substr(0, rest.find(',')));
        }
        if (section.empty())
            section = "~";
        if (page.empty())
            return;
        // Creates the context if there is none yet. It stays null for a panel that is not live,
        // and the command then does nothing.
        if (CPanel_Context* context = GetContext(); context && services.gotoNamedPage)
            services.gotoNamedPage(context, page, section);
        return;
    }
    if (EqualsNoCase(command, "escape"))
    {
        if (CPanel_Context* context = GetContext(); context && services.resetScopes)
            services.resetScopes(context, true);
    }
    else if (EqualsNoCase(command, "End Alarm Processing"))
    {
        if (CPanel_Context* context = GetContext(); context && services.acknowledgeAlarmEvents)
            services.acknowledgeAlarmEvents(context, CxTime::GetCurrentTime(), requester);
    }
}

void CPanel::CollectRelated(std::vector<CMatrix_Store*>& list, CMatrix_StorageTemplateEntry* entry, CBoxing_Box* box)
{
    (void)box;
    const SPanelStorageServices services = GetPanelStorageServices();
    // Without the hook the kind of the entry cannot be told, so nothing is collected. The kind is
    // the same constant that GetValueStrings offers for choice.
    if (!entry || !services.templateEntryKind || services.templateEntryKind(entry) != panel_detail::kStoreKindMimic)
        return;
    for (int32_t n = 0; n < GetItemCount(); ++n)
    {
        CPanel_Item* slot = GetItem(n);
        for (int32_t p = 0; p < m_nPages; ++p)
        {
            // Looks at existing keys and passes over pages on which the slot has none.
            CPanel_Button* key = slot->GetKey(p, false);
            if (!key || key->GetFunction() != eeKey_Mimic)
                continue;
            TracePlain("Store: %s\v", Describe(key).c_str());
            if (!services.createStoreMimic)
                continue;
            // The hook may decline a key by returning null, which is left out of the list.
            if (CMatrix_Store* stored = services.createStoreMimic(this, key, key->GetAttachedButton()))
                list.push_back(stored);
        }
    }
}

bool CPanel::GetValueStrings(std::vector<SValueString>& values) const
{
    values.push_back({panel_detail::kStoreKindMimic, "Mimic Buttons"});
    return true;
}

void CPanel::Delete()
{
    // Leaves the pool first, while the panel and its parts are still registered.
    SetPool(nullptr);
    for (CPanel_Item* slot : m_arrItems)
    {
        if (!slot)
            continue;
        // Goes by the slot's own key count and not by the panel's page count.
        for (int32_t p = 0; p < slot->GetKeyCount(); ++p)
            if (CPanel_Button* key = slot->GetKey(p, false))
            {
                CMatrix_ComponentCommandArray* commands = key->GetCommandArray();
                // Works from the inside out: commands, then their key, then the slot. The objects
                // remain in their arrays and are freed with the panel.
                for (int i = 0; i < commands->GetSize(); ++i)
                    panel_detail::TakeOutOfConfiguration(commands->GetAt(i));
                panel_detail::TakeOutOfConfiguration(key);
            }
        panel_detail::TakeOutOfConfiguration(slot);
    }
    const auto takePage = [](CPanel_Page* page) {
        if (!page)
            return;
        for (CPanelPage_Item* item : page->GetItems())
            panel_detail::TakeOutOfConfiguration(item);
        panel_detail::TakeOutOfConfiguration(page);
    };
    for (CPanel_Page* page : m_arrPages)
        takePage(page);
    takePage(m_pCommonPage);
    // The base removal comes last, after the parts have left the serial-number map and no pointer
    // refers to them.
    CMatrix_Component::Delete();
}

// ---------------------------------------------------------------------------------------------
// The configuration's panels

std::vector<CPanel*> GetPanels(CMatrix& root)
{
    // Returns a list of its own, so a caller can go through it while the configuration's list
    // changes. Elements of another class are left out.
    std::vector<CPanel*> panels;
    for (CMatrix_Component* element : root.GetPanels())
        if (auto* panel = DynamicDowncast<CPanel>(element))
            panels.push_back(panel);
    return panels;
}

CPanel* FindPanelOwningNumber(CMatrix& root, int32_t number)
{
    // If ranges overlap, the first panel in the configuration's order wins.
    for (CPanel* panel : GetPanels(root))
        if (panel->OwnsPanelNumber(number))
            return panel;
    return nullptr;
}

void FixPanelsAfterLoad(CMatrix& root)
{
    // Serves panels whose stored form had no id; panels with an id keep it.
    for (CPanel* panel : GetPanels(root))
        panel->EnsurePanelId();
}

// ---------------------------------------------------------------------------------------------
// The root's panel ids

int32_t CMatrix::NextPanelId()
{
    // The global GetPanels has to be named with "::", because the member of the same name would
    // hide it. Panels without an id add a 0, which does not matter, as the search starts at 1 or
    // above.
    std::vector<int32_t> used;
    for (CPanel* panel : ::GetPanels(*this))
        used.push_back(panel->GetPanelId());
    std::sort(used.begin(), used.end());
    // Takes 64 bits, so that the search can step past the largest 32-bit id without overflowing.
    const auto taken = [&](int64_t id) { return std::binary_search(used.begin(), used.end(), id); };
    const auto firstFreeFrom = [&](int64_t id) {
        while (taken(id))
            ++id;
        // Past the largest 32-bit value the search starts again at 1 and takes the lowest free id.
        if (id > INT32_MAX)
            for (id = 1; taken(id); ++id) {
            }
        return id;
    };
    // With ids 1, 2 and 5 in use and the counter at 2, this gives 3, and the counter moves on to
    // 4. Once 3 and 4 are in use, the counter skips 5 and stands at 6.
    const int64_t id = firstFreeFrom(std::max(m_NextPanelId, 1));
    // The counter moves on past the id just given, so the id of a removed panel is not handed out
    // again until the numbers have wrapped round.
    m_NextPanelId = static_cast<int32_t>(firstFreeFrom(id + 1));
    return static_cast<int32_t>(id);
}
