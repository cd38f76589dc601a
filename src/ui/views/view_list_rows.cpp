/*
 * Keeps the sorted rows behind the views list and carries dialog values into the model. Fill
 * collects view pointers from the matrix and orders them by the stored column and direction, which
 * Sort and ClickColumn change. CreateView and ApplyFields alter views under the engine write lock
 * but leave the rows alone, so a new or renamed view shows up in place only after another Fill.
 */
#include "ui/views/view_list_rows.h"

#include <algorithm>

#include "core/read_write_lock.h"
#include "core/utility.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/view_information.h"

void CViewListRows::Fill(CMatrix& root)
{
    m_Rows.clear();
    for (CMatrix_Component* element : root.GetViews())
        if (auto* view = dynamic_cast<CMatrix_ViewInformation*>(element))
            m_Rows.push_back(view);
    // Reuses the stored order, so a refill keeps the chosen direction; with the picture column
    // chosen, the rows stay in view list order.
    Sort(m_SortColumn, m_Ascending);
}

void CViewListRows::Sort(int column, bool ascending)
{
    m_SortColumn = column;
    m_Ascending = ascending;
    if (column != kNameColumn)
        return;
    std::stable_sort(m_Rows.begin(), m_Rows.end(), [ascending](const auto* a, const auto* b) {
        const int result = CompareNatural(a->GetName(), b->GetName(), true);
        return ascending ? result < 0 : result > 0;
    });
}

void CViewListRows::ClickColumn(int column)
{
    // From the initial state a click on the name column gives descending; a click on column 0 and
    // then on the name gives ascending again.
    Sort(column, column == m_SortColumn ? !m_Ascending : true);
}

void CViewListRows::Remove(const CMatrix_ViewInformation* view)
{
    std::erase(m_Rows, view);
}

SViewFields SViewFields::Of(CMatrix_ViewInformation& view)
{
    SViewFields fields;
    fields.name = view.GetName();
    fields.comment = view.GetSecondName();
    fields.inputs = view.GetSourceCount();
    fields.outputs = view.GetTargetCount();
    fields.fixedSize = view.IsMasterView() || view.GetLayer() != nullptr;
    return fields;
}

CMatrix_ViewInformation* CViewListRows::CreateView(CMatrix& root, const SViewFields& fields)
{
    // Limits whatever the caller passes: 0 becomes 1 and 2000000 becomes 999999.
    const auto size = [](int32_t value) { return std::clamp(value, SViewFields::kMinSize, SViewFields::kMaxSize); };
    // Registered with the configuration's commissioner (taken from its master view).
    CMatrix_ViewInformation* master = root.GetViewInformation(-1);
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
    auto* view = new CMatrix_ViewInformation(master, size(fields.inputs), size(fields.outputs));
    view->SetName(fields.name);
    view->SetSecondName(fields.comment);
    root.GetViews().AddTail(view);
    return view;
}

void CViewListRows::ApplyFields(CMatrix_ViewInformation& view, const SViewFields& fields)
{
    const auto size = [](int32_t value) { return std::clamp(value, SViewFields::kMinSize, SViewFields::kMaxSize); };
    // Asked of the view itself, so a caller passing fixedSize as false cannot resize a fixed view.
    const bool fixed = SViewFields::Of(view).fixedSize;
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
    view.SetName(fields.name);
    view.SetSecondName(fields.comment);
    if (fixed)
        return;
    view.GetSourceEdge().SetHeaderCount(size(fields.inputs));
    view.GetTargetEdge().SetHeaderCount(size(fields.outputs));
}
