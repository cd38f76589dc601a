// Scope data: a group of keys of one panel section used as a window onto a list longer than the
// group (the selected or offered targets of multi-target keys, the targets a source feeds, the
// signals of a view that rotation keys step through). The object collects the keys of its group
// and does the paging arithmetic: which list entry each key shows, which key pages back or
// forward, and how the window moves.
//
// Codes of GetSlotContent: -1 the key shows nothing, -2 the previous-page key, -3 the next-page
// key, -4 the only key of the group; 0 and more: the list index the key shows.
//
// Example, 8 positioned keys over 20 entries: at offset 0 keys 0..6 show entries 0..6 and key 7
// pages forward; after ScrollForward the offset is 7: key 0 pages back, keys 1..6 show 7..12,
// key 7 pages forward; after another the offset is 13: keys 1..7 show 13..19.
//
// Scope data objects are owned by their scope and have no lock: the threads that handle and
// render the keys of their context use them under the context's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "core/archive.h"
#include "core/component_pointer.h"
#include "model/signal.h"
#include "model/view_information.h"

class CPanel_Button;
class CPanel_Context;

class CPanel_ScopeData : public CObject
{
    MV_DECLARE_DYNCREATE(CPanel_ScopeData)

public:
    static constexpr int32_t kShowsNothing = -1;
    static constexpr int32_t kPreviousPage = -2;
    static constexpr int32_t kNextPage = -3;
    static constexpr int32_t kSingleKey = -4;

    CPanel_ScopeData() = default;
    /// Every registered key forgets the object.
    ~CPanel_ScopeData() override;
    CPanel_ScopeData(const CPanel_ScopeData&) = delete;
    CPanel_ScopeData& operator=(const CPanel_ScopeData&) = delete;

    /// Not stored.
    void Serialize(CArchive&) override {}

    /// The keys leave (position -1, back pointer cleared); counts and offset 0. Reset when the
    /// scope is initialised, Refresh when it resets for a refresh (the same in every kind).
    virtual void Reset();
    virtual void Refresh() { Reset(); }
    /// Registers the key (once): back pointer, position, count.
    virtual void AddKey(CPanel_Context* context, CPanel_Button* key);
    /// What the key shows of a list of `listLength` entries (see the file comment).
    virtual int32_t GetSlotContent(const CPanel_Button* key, int32_t listLength);
    /// Keys that show list entries.
    virtual int32_t GetListKeyCount(int32_t listLength) const;
    virtual int32_t GetOffset() const { return m_nOffset; }
    virtual int32_t GetCount() const { return m_nCount; }
    virtual bool ScrollBack(int32_t listLength);
    virtual bool ScrollForward(int32_t listLength);

    /// Every registered key, in registration order.
    const std::vector<CPanel_Button*>& GetKeys() const { return m_listKeys; }
    /// A key going away leaves the group (its position stays with the others).
    void ForgetKey(const CPanel_Button* key);

protected:
    /// Appends the key to the registered keys (false when it already is one) and points it here.
    bool Register(CPanel_Button* key);
    void Position(CPanel_Button* key);

    int32_t m_nCount = 0;
    int32_t m_nLastCount = 0;
    int32_t m_nOffset = 0;
    std::vector<CPanel_Button*> m_listKeys;
    std::vector<CPanel_Button*> m_listPositioned;
};

/// Multi-target keys; the status indicator key (parameter bit 31) registers without a position.
class CPanel_ScopeData_MultiTarget : public CPanel_ScopeData
{
    MV_DECLARE_DYNCREATE(CPanel_ScopeData_MultiTarget)

public:
    void AddKey(CPanel_Context* context, CPanel_Button* key) override;
};

/// Target-of-source keys.
class CPanel_ScopeData_TargetOfSource : public CPanel_ScopeData
{
    MV_DECLARE_DYNCREATE(CPanel_ScopeData_TargetOfSource)
};

/// Rotation keys: the view of the keys' attachments and its signals, rebuilt on every press.
class CPanel_ScopeData_RotateSignal : public CPanel_ScopeData
{
    MV_DECLARE_DYNCREATE(CPanel_ScopeData_RotateSignal)

public:
    CPanel_ScopeData_RotateSignal();
    ~CPanel_ScopeData_RotateSignal() override;

    /// The key's attachment in the context becomes the view, then as the base.
    void AddKey(CPanel_Context* context, CPanel_Button* key) override;
    /// The view's signals of the kind, in list order, without empty entries; none without a view.
    virtual std::vector<CmSignal*> CollectSignals() const { return {}; }
    /// The list becomes CollectSignals; with fewer than three keys, a `selected` signal in the
    /// list becomes the offset.
    void Rebuild(CmSignal* selected);
    /// The number of signals (the list, not the keys).
    int32_t GetSignalCount() const { return m_arrSignals.GetSize(); }
    /// Null below 0 or past the list.
    CmSignal* GetAt(int32_t index) const { return index < 0 ? nullptr : m_arrSignals.GetAt(index); }
    CmSignal* GetCurrent() const { return GetAt(m_nOffset); }
    CMatrix_ViewInformation* GetView() const;

private:
    // The scope data is no component: its pointers have no owner; both refer.
    CComponentPointer<CMatrix_ViewInformation> m_pView{nullptr, eeComponentPointer_Refer};
    CComponentPointerArray<CmSignal> m_arrSignals{nullptr, eeComponentPointer_Refer};
};

/// Target-from-view keys (32847): the view's targets.
class CPanel_ScopeData_RotateTargets : public CPanel_ScopeData_RotateSignal
{
    MV_DECLARE_DYNCREATE(CPanel_ScopeData_RotateTargets)

public:
    std::vector<CmSignal*> CollectSignals() const override;
};

/// Source-rotation keys (32848): the view's sources.
class CPanel_ScopeData_RotateSources : public CPanel_ScopeData_RotateSignal
{
    MV_DECLARE_DYNCREATE(CPanel_ScopeData_RotateSources)

public:
    std::vector<CmSignal*> CollectSignals() const override;
};
