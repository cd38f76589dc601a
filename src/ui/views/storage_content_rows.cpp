/*
 * Turns a storage into a sorted list of display rows and carries edits on those rows back into it.
 * Show sets the storage and Fill reads its entries, under the read lock, into rows that point to
 * the stored objects. Delete and Choose take row indices, change the objects under the write lock
 * and then call Fill again. An index is therefore good only until the next fill or sort; to follow
 * an entry across one, keep its object and use Find.
 */
#include "ui/views/storage_content_rows.h"

#include <algorithm>

#include "core/read_write_lock.h"
#include "core/utility.h"
#include "model/signal.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"
#include "storage/stored_entries.h"
#include "storage/storage_template.h"

void CStorageContentRows::Show(CMatrix_Storage* storage)
{
    m_pStorage = storage;
    // Null does not count as a bin, so an empty view has the headings of a template.
    m_bBin = storage && !storage->IsFolder();
    Fill();
}

std::vector<std::string> CStorageContentRows::Headings() const
{
    if (m_bBin)
        return {"", "Storage Object"};
    return {"", "Name of object to store", "What to Store"};
}

void CStorageContentRows::Fill()
{
    m_Rows.clear();
    if (!m_pStorage)
        return;
    CxLockGuard lock(m_pStorage->GetLockSlot(), CxLockGuard::eLockRead);
    // The number is the place in the storage plus one: index 0 gives "0001", index 41 gives
    // "0042". It stays with the entry when the rows are sorted by name, and a null entry is
    // skipped but still uses up its number.
    const auto add = [this](int index, CMatrix_Component* object) {
        SRow row;
        row.index = index;
        row.object = object;
        row.number = FormatPrintf("%04d", index + 1);
        row.description = object->GetDescription();
        m_Rows.push_back(std::move(row));
    };
    if (auto* bin = AsBin(m_pStorage))
    {
        for (int i = 0; i < bin->GetStoreEntryCount(); ++i)
            if (CMatrix_Store* entry = bin->GetStoreEntry(i))
                add(i, entry);
    }
    else
    {
        const CMatrix_StorageTemplate& entries = m_pStorage->GetTemplate();
        for (int i = 0; i < entries.GetSize(); ++i)
            if (CMatrix_StorageTemplateEntry* entry = entries[i])
            {
                add(i, entry);
                SRow& row = m_Rows.back();
                entry->GetValueStrings(row.choices);
                row.choice = ChoiceText(row.choices, entry->GetCaptureKind());
            }
    }
    Sort();
}

int CStorageContentRows::Find(const CMatrix_Component* object) const
{
    for (size_t i = 0; i < m_Rows.size(); ++i)
        if (m_Rows[i].object == object)
            return static_cast<int>(i);
    return -1;
}

// Only the first two columns sort; other clicks change nothing. Clicking the name column while
// sorted by number gives ascending names, and a second click gives descending ones.
void CStorageContentRows::ClickHeader(int column)
{
    if (column != kNumberColumn && column != kNameColumn)
        return;
    m_bAscending = column == m_SortColumn ? !m_bAscending : true;
    m_SortColumn = column;
    Sort();
}

void CStorageContentRows::Sort()
{
    const auto text = [this](const SRow& row) -> const std::string& {
        return m_SortColumn == kNumberColumn ? row.number : row.description;
    };
    // Rows with equal text keep their previous order in both directions. The comparison must stay
    // strict, since std::stable_sort requires that equal rows compare false both ways.
    std::stable_sort(m_Rows.begin(), m_Rows.end(), [&](const SRow& a, const SRow& b) {
        const int order = CompareNatural(text(a), text(b), true);
        return m_bAscending ? order < 0 : order > 0;
    });
}

// Removes the entries at the given indices and returns whether at least one went. Indices out of
// range are ignored, and if none is valid, neither the lock nor the rows are touched.
bool CStorageContentRows::Delete(const std::vector<int>& rows)
{
    if (!m_pStorage)
        return false;
    // The objects first: the rows' indices are gone once the first one is removed.
    std::vector<CMatrix_Component*> objects;
    for (int row : rows)
        if (row >= 0 && row < static_cast<int>(m_Rows.size()))
            objects.push_back(m_Rows[static_cast<size_t>(row)].object);
    if (objects.empty())
        return false;
    bool removed = false;
    {
        CxLockGuard lock(m_pStorage->GetLockSlot(), CxLockGuard::eLockWrite);
        if (auto* bin = AsBin(m_pStorage))
        {
            for (CMatrix_Component* object : objects)
                if (auto* entry = dynamic_cast<CMatrix_Store*>(object); entry && bin->RemoveStoreEntry(entry))
                {
                    entry->Delete();
                    removed = true;
                }
            if (removed)
                bin->StampSaved();
        }
        else
        {
            for (CMatrix_Component* object : objects)
                if (m_pStorage->GetTemplate().RemoveComponent(object))
                {
                    object->Delete();
                    removed = true;
                }
            m_pStorage->UpdateTemplateFlag();
            if (removed)
                m_pStorage->SetModified(m_pStorage);
        }
    }
    // The inner block has ended, so the write lock is released before Fill asks for the read lock.
    // Refilling also drops the rows' pointers to the deleted objects.
    Fill();
    return removed;
}

// Sets the capture kind of the given template rows; bins refuse. The indices stay valid during the
// loop because the rows are refilled only after it.
bool CStorageContentRows::Choose(const std::vector<int>& rows, int32_t value)
{
    if (!m_pStorage || m_bBin)
        return false;
    bool chosen = false;
    {
        CxLockGuard lock(m_pStorage->GetLockSlot(), CxLockGuard::eLockWrite);
        for (int row : rows)
            if (row >= 0 && row < static_cast<int>(m_Rows.size()))
                if (auto* entry = dynamic_cast<CMatrix_StorageTemplateEntry*>(m_Rows[static_cast<size_t>(row)].object))
                {
                    entry->SetCaptureKind(value);
                    chosen = true;
                }
        if (chosen)
            m_pStorage->SetModified(m_pStorage);
    }
    Fill();
    return chosen;
}

// The first choice with the value supplies the text. Without a match, two or more choices give "<
// select >", while one or none gives "< none >".
std::string CStorageContentRows::ChoiceText(const std::vector<SValueString>& choices, int32_t value)
{
    for (const SValueString& choice : choices)
        if (choice.value == value)
            return choice.text;
    return choices.size() > 1 ? "< select >" : "< none >";
}

std::string CStorageContentRows::ToolTipHtml(const std::string& title, const std::string& text)
{
    std::string html = "This field contains a <b>" + title + "</b>.<br><hr color=#000080><br>" + text;
    // Moves a space that follows a closing bold tag inside the tag: "<b>Gain</b> x" becomes
    // "<b>Gain </b>x". Both strings have five characters, so the search goes on right behind the
    // replacement.
    for (size_t at = html.find("</b> "); at != std::string::npos; at = html.find("</b> ", at + 5))
        html.replace(at, 5, " </b>");
    return html;
}

// Compares the stored source with the target's direct, upstream and resolved sources; one match is
// enough. Objects that are not stored signals, or lack a target or source, give false.
bool CStorageContentRows::IsConnectedNow(const CMatrix_Component* object)
{
    const auto* connect = dynamic_cast<const CMatrix_StoreSignal*>(object);
    CmSignal* target = connect ? connect->GetTarget() : nullptr;
    CmSignal* stored = connect ? connect->GetSource() : nullptr;
    if (!target || !stored)
        return false;
    CmSignal* current = target->GetSource();
    CmSignal* upstream = target->GetUpstreamSource();
    CmSignal* resolved = target->GetUpstreamSourceResolved();
    // A concealed source is replaced by the source it resolves to. If stored source A is concealed
    // and resolves to B, the row counts as connected when the target's resolved source is B.
    if (stored->IsConcealed() && stored != resolved && stored != current)
        stored = stored->GetUpstreamSourceResolved();
    // The lookup above can yield null. Without the null test it would match a target that has no
    // source at present.
    return stored && (stored == current || stored == upstream || stored == resolved);
}
